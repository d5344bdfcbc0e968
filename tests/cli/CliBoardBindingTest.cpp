// Several simulated boards, each holding a different marked program, and one of them leaving
// the bus during the detection: every result must name the board whose memory it describes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <map>
#include <sstream>

#include "CliRunner.h"
#include "image/HexLoader.h"
#include "image/HexWriter.h"
#include "image/Pic.h"

using namespace pindrel;
using namespace pindrel::test;

namespace {

// The simulator names its k-th board (from 0) "1-<k+1>" and seats it at address k + 2 of bus 1;
// --sim-memory keeps it in "board.hex", "board-1.hex", ...
std::string memoryFile(std::size_t k)
{
    return k == 0 ? "board.hex" : "board-" + std::to_string(k) + ".hex";
}
std::string nameOf(std::size_t k)
{
    return "1-" + std::to_string(k + 1);
}
std::string locationOf(std::size_t k)
{
    return "1:" + std::to_string(k + 2);
}

// An old program that tells the boards apart, with the completion mark.
std::uint8_t oldByte(std::size_t k)
{
    return static_cast<std::uint8_t>(0xA0 + k);
}
void seedBoard(const std::filesystem::path& dir, std::size_t k)
{
    // Fills 0x800..0x80F with the board's own byte, 0xA2 for board 2, and sets EEPROM bytes 0xFE
    // and 0xFF to 0. whatBoardHolds looks for exactly these places.
    std::array<std::uint8_t, 16> program;
    program.fill(oldByte(k));
    const std::array<std::uint8_t, 2> mark{0, 0};
    const std::array<HexSegment, 2> segments{HexSegment{0x800, program}, HexSegment{kEepromWindowStart + 0xFE, mark}};
    writeIntelHexFile((dir / memoryFile(k)).string(), segments);
}

enum class Holds { NewProgram, OldProgram, Other };

// Judges a board by its memory file alone, not by what the run reported. The mark is checked
// first, so a board with the right program but no mark counts as Other.
Holds whatBoardHolds(const std::filesystem::path& dir, std::size_t k, const TPIC& program)
{
    const auto memory = readHexImage((dir / memoryFile(k)).string());
    if (memory->Eeprom[0xFE] != 0 || memory->Eeprom[0xFF] != 0)
        return Holds::Other;
    bool isNew = true;
    // Only the low byte of each cell is compared, and the range runs to FlashLimit, so leftovers
    // behind a short program count as well.
    for (std::size_t a = 0x800; a <= static_cast<std::size_t>(FlashLimit); ++a)
        isNew = isNew && (memory->Flash[a] & 0xFF) == (program.Flash[a] & 0xFF);
    if (isNew)
        return Holds::NewProgram;
    bool isOld = (memory->Flash[0x800] & 0xFF) == oldByte(k);
    // The seed ends at 0x80F, so from 0x810 on an untouched board must still be blank; a single
    // programmed byte up there makes the answer Other.
    for (std::size_t a = 0x810; a <= static_cast<std::size_t>(FlashLimit); ++a)
        isOld = isOld && (memory->Flash[a] & 0xFF) == 0xFF;
    return isOld ? Holds::OldProgram : Holds::Other;
}

// Lines that do not start with a brace are passed over. The objects keep their order, which the
// list test relies on; a line that starts with a brace but is not JSON throws and fails the test.
std::vector<nlohmann::json> jsonObjects(const std::string& out)
{
    std::vector<nlohmann::json> objects;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.front() == '{')
            objects.push_back(nlohmann::json::parse(line));
    return objects;
}

// "device 1 (1:3): OK (exit 0)" -> instance 1 at 1:3.
std::map<int, std::string> resultLineLocations(const std::string& text)
{
    std::map<int, std::string> locations;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
        int instance = -1;
        char location[32] = {};
        // sscanf returns 2 as soon as both fields are read and says nothing about the text behind
        // them, hence the check of the last character. The width 31 leaves room for the closing
        // zero. A second line for the same instance replaces the first, so the map's size counts
        // distinct boards.
        if (std::sscanf(l.c_str(), "device %d (%31[^)]): ", &instance, location) == 2 && l.ends_with(")"))
            locations[instance] = location;
    }
    return locations;
}

struct BoardBinding : ::testing::TestWithParam<std::size_t> {
    TempDir dir;
};

// Board e - 1 carries exchange e of the detection (one version request per board, in order)
// and leaves there. It must fail by itself and keep its old program; every other board gets
// the file and its mark, under its own name and place.
TEST_P(BoardBinding, EveryResultNamesTheBoardItWrote)
{
    const std::size_t boards = GetParam();
    const auto program = readHexImage(kProgram);
    for (const bool fast : {false, true})
        for (std::size_t exchange = 1; exchange <= boards; ++exchange) {
            SCOPED_TRACE("boards " + std::to_string(boards) + ", unplug@" + std::to_string(exchange) +
                         (fast ? ", --fast" : ""));
            // The memory files outlive a run, and the one before left the new program in them:
            // without a fresh seed a board that was never written would pass as NewProgram.
            for (std::size_t k = 0; k < boards; ++k)
                seedBoard(dir.path(), k);
            std::vector<std::string> args{
                "--json",       "--all",     "--sim-devices", std::to_string(boards),
                "--sim-memory", "board.hex", "--sim-fault",   "unplug@" + std::to_string(exchange),
                "flash",        kProgram};
            if (fast)
                args.push_back("--fast");
            const CliRun r = runCli(args, dir.path());
            // Exchange 2 belongs to board 1, which must then appear as "1-2" at "1:3", with its
            // memory in board-1.hex.
            const std::size_t gone = exchange - 1;
            EXPECT_EQ(r.exitCode, 3) << r.err;

            const auto objects = jsonObjects(r.out);
            ASSERT_EQ(objects.size(), boards) << r.out;
            const auto lines = resultLineLocations(r.err + r.out);
            ASSERT_EQ(lines.size(), boards) << r.err << r.out;
            for (const nlohmann::json& o : objects) {
                // The identity decides which board the object speaks of: "1-3" gives 3 - 1 = 2.
                // Location, device number, result line and memory file are then held against that
                // k, so a mix-up shows wherever one of them disagrees. A "1-0" would wrap round to
                // a huge k and stop at the next check.
                const std::size_t k = std::stoul(o.at("identity").get<std::string>().substr(2)) - 1;
                ASSERT_LT(k, boards) << o;
                EXPECT_EQ(o.at("identity"), nameOf(k)) << o;
                EXPECT_EQ(o.at("location"), locationOf(k)) << o;
                EXPECT_EQ(o.at("device"), k) << o;
                EXPECT_EQ(lines.at(static_cast<int>(k)), locationOf(k)) << "the result line of board " << k;
                const int code = o.at("exitCode");
                const Holds holds = whatBoardHolds(dir.path(), k, *program);
                if (k == gone) {
                    EXPECT_EQ(code, 3) << o;
                    EXPECT_EQ(o.at("result"), "board left the bus") << o;
                    // OldProgram includes the old mark, so this also shows that the mark was not
                    // left cleared on that board.
                    EXPECT_EQ(holds, Holds::OldProgram) << "the board that left was written";
                } else {
                    EXPECT_EQ(code, 0) << o;
                    EXPECT_EQ(holds, Holds::NewProgram) << "board " << k << " reported " << o.at("result");
                }
            }
        }
}

TEST_P(BoardBinding, ListGivesEachBoardItsOwnLine)
{
    const std::size_t boards = GetParam();
    for (std::size_t exchange = 1; exchange <= boards; ++exchange) {
        SCOPED_TRACE("boards " + std::to_string(boards) + ", unplug@" + std::to_string(exchange));
        const CliRun r = runCli({"--json", "--sim-devices", std::to_string(boards), "--sim-fault",
                                 "unplug@" + std::to_string(exchange), "list"},
                                dir.path());
        EXPECT_EQ(r.exitCode, 3) << "the highest of the boards' codes, as their objects carry them: " << r.err;
        const auto objects = jsonObjects(r.out);
        ASSERT_EQ(objects.size(), boards) << r.out;
        // Here the index is the expected board, so the objects must come in board order; the flash
        // test takes them in any order.
        for (std::size_t k = 0; k < boards; ++k) {
            const nlohmann::json& o = objects[k];
            EXPECT_EQ(o.at("device"), k) << o;
            EXPECT_EQ(o.at("identity"), nameOf(k)) << o;
            EXPECT_EQ(o.at("location"), locationOf(k)) << o;
            EXPECT_EQ(o.at("result"), k == exchange - 1 ? "board left the bus" : "OK") << o;
            EXPECT_EQ(o.at("exitCode"), k == exchange - 1 ? 3 : 0) << o;
        }
    }
}

// Range leaves out its end, so this runs with 3 to 8 boards, named 3Boards to 8Boards.
INSTANTIATE_TEST_SUITE_P(Simulated, BoardBinding, ::testing::Range<std::size_t>(3, 9),
                         [](const auto& p) { return std::to_string(p.param) + "Boards"; });

} // namespace
