// The station's screen drawn in place: never taller than the terminal, the ports in natural
// order, the busy and the recently failed ones shown first when not all fit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/Console.h"
#include "cli/StationScreen.h"

using namespace pindrel;
using namespace pindrel::cli;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

// What a console of the given rows wrote for each drawing of the block, one line per entry.
struct Drawn {
    std::vector<std::vector<std::string>> frames;
    std::vector<std::size_t> movesUp; // the rows each drawing went up before it
};

Drawn drawnOn(std::size_t rows, const std::function<void(StationScreen&)>& events)
{
    std::FILE* out = std::tmpfile();
    if (!out)
        throw std::runtime_error("no temporary file");
    {
        Console console(out, out, false, 100, rows);
        StationScreen screen(console, StationScreen::Mode::InPlace, "station: fw.hex");
        events(screen);
    }
    std::fflush(out);
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(out);

    Drawn drawn;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find("\033[J", at)) != std::string::npos; at = end + 3) {
        std::string frame = text.substr(at, end - at);
        std::size_t up = 0;
        if (frame.starts_with("\033[")) {
            const std::size_t f = frame.find('F');
            up = std::stoul(frame.substr(2, f - 2));
            frame.erase(0, f + 1);
        }
        drawn.movesUp.push_back(up);
        std::vector<std::string> lines;
        for (std::size_t from = 0, nl; (nl = frame.find('\n', from)) != std::string::npos; from = nl + 1) {
            std::string line = frame.substr(from, nl - from);
            if (line.starts_with("\r\033[K"))
                line.erase(0, 4);
            lines.push_back(line);
        }
        drawn.frames.push_back(lines);
    }
    return drawn;
}

StationResult resultFor(const std::string& port, StationOutcome outcome)
{
    StationResult result;
    result.port = port;
    result.outcome = outcome;
    if (outcome != StationOutcome::Ok)
        result.failure = "it went wrong";
    return result;
}

std::string portOf(const std::string& line)
{
    return line.substr(2, line.find(' ', 2) - 2);
}

struct FitCase {
    std::size_t ports;
    std::size_t rows;      // 0: not known, no bound
    std::size_t portLines; // in the last drawing
    std::size_t leftOut;   // counted on the "and N more ports" line
};

} // namespace

// Every drawing fits above the cursor's row, and goes up exactly as far as the one before
// reached: a block that scrolled the terminal would leave its top behind at every redraw.
TEST(StationScreen, NeverDrawsMoreRowsThanTheTerminalHas)
{
    for (const FitCase& c :
         {FitCase{32, 12, 8, 24}, FitCase{32, 40, 32, 0}, FitCase{32, 35, 32, 0}, FitCase{32, 34, 30, 2},
          FitCase{3, 24, 3, 0}, FitCase{10, 6, 2, 8}, FitCase{32, 4, 0, 32}, FitCase{32, 0, 32, 0}}) {
        SCOPED_TRACE(std::to_string(c.ports) + " ports on " + std::to_string(c.rows) + " rows");
        const Drawn drawn = drawnOn(c.rows, [&c](StationScreen& screen) {
            for (std::size_t i = 1; i <= c.ports; ++i)
                screen.started("1-" + std::to_string(i));
            for (std::size_t i = 1; i <= c.ports; ++i)
                screen.finished(resultFor("1-" + std::to_string(i), StationOutcome::Ok), "ok");
        });
        ASSERT_FALSE(drawn.frames.empty());
        for (std::size_t f = 0; f < drawn.frames.size(); ++f) {
            if (c.rows > 0) {
                ASSERT_LE(drawn.frames[f].size(), c.rows - 1) << "drawing " << f;
            }
            EXPECT_EQ(drawn.movesUp[f], f == 0 ? 0 : drawn.frames[f - 1].size()) << "drawing " << f;
        }
        const std::vector<std::string>& last = drawn.frames.back();
        EXPECT_EQ(last.front(), "station: fw.hex");
        EXPECT_THAT(last.back(), HasSubstr("passed " + std::to_string(c.ports) + ", failed 0"));
        std::size_t portLines = 0;
        for (const std::string& line : last)
            portLines += line.find("last: ok") != std::string::npos;
        EXPECT_EQ(portLines, c.portLines);
        const std::string more = c.leftOut == 0         ? "more port"
                                 : c.leftOut == c.ports ? "  " + std::to_string(c.ports) + " ports"
                                                        : "  and " + std::to_string(c.leftOut) + " more ports";
        const bool listed = std::find(last.begin(), last.end(), more) != last.end();
        EXPECT_EQ(listed, c.leftOut != 0) << more;
    }
}

// With room for a few: the boards being flashed, then the latest failures, then the latest
// results; shown in port order.
TEST(StationScreen, ShowsTheBusyAndTheRecentlyFailedPortsFirst)
{
    struct Case {
        std::size_t rows;
        std::vector<std::string> ports;
    };
    for (const Case& c : {Case{5, {"1-3"}}, Case{8, {"1-3", "1-9", "1-11", "1-12"}},
                          Case{10, {"1-1", "1-3", "1-4", "1-9", "1-11", "1-12"}}}) {
        const Drawn drawn = drawnOn(c.rows, [](StationScreen& screen) {
            for (int i = 1; i <= 12; ++i)
                screen.started("1-" + std::to_string(i));
            for (int i : {1, 2, 4, 5, 6, 7, 8, 10, 11, 12, 4}) { // 1-3 and 1-9 still busy
                const bool fails = i == 1 || i == 11 || i == 12;
                screen.finished(
                    resultFor("1-" + std::to_string(i), fails ? StationOutcome::FlashError : StationOutcome::Ok),
                    fails ? "flash-error" : "ok");
            }
        });
        const std::vector<std::string>& last = drawn.frames.back();
        ASSERT_EQ(last.size(), c.rows - 1);
        std::vector<std::string> ports;
        for (std::size_t i = 1; i + 2 < last.size(); ++i)
            ports.push_back(portOf(last[i]));
        EXPECT_EQ(ports, c.ports) << c.rows << " rows";
        EXPECT_EQ(last[last.size() - 2], "  and " + std::to_string(12 - c.ports.size()) + " more ports");
    }
}

// The order itself is the tally's (tests/jobs); the screen draws the ports in it.
TEST(StationScreen, DrawsPortsInNaturalOrder)
{
    const Drawn drawn = drawnOn(0, [](StationScreen& screen) {
        for (const char* port : {"1-10", "2-1", "1-2", "1-4.10", "1-4.2"})
            screen.started(port);
    });
    std::vector<std::string> ports;
    const std::vector<std::string>& last = drawn.frames.back();
    for (std::size_t i = 1; i + 1 < last.size(); ++i)
        ports.push_back(portOf(last[i]));
    EXPECT_THAT(ports, ElementsAreArray({"1-2", "1-4.2", "1-4.10", "1-10", "2-1"}));
}
