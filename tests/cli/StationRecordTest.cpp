// The station's records: written to the disk before they are shown, appended and never
// rewritten, and serial numbers that are stored before they are handed out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>

#include "cli/Console.h"
#include "cli/JsonOutput.h"
#include "cli/SerialStore.h"
#include "cli/StationLog.h"
#include "cli/StationRecorder.h"
#include "cli/StationScreen.h"
#include "report/Error.h"
#include "support/TempDir.h"

using namespace pindrel;
using namespace pindrel::cli;
using pindrel::test::TempDir;
using ::testing::HasSubstr;

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void writeAll(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Both ends of the recorder write into one list, so the order shows.
struct Events {
    std::vector<std::string> list;
};

class FakeWriter : public RecordWriter {
  public:
    explicit FakeWriter(Events& events) : m_events(events) {}
    void write(const nlohmann::json& record) override
    {
        if (fail)
            throw HexFileError("cannot append to log.jsonl: No space left on device");
        m_events.list.push_back("log " + record["port"].get<std::string>());
    }
    bool fail = false;

  private:
    Events& m_events;
};

class FakeView : public StationView {
  public:
    explicit FakeView(Events& events) : m_events(events) {}
    void started(const std::string&) override {}
    void progress(const std::string&, StationPhase, int) override {}
    void finished(const StationResult& result, std::string_view name) override
    {
        m_events.list.push_back("show " + result.port + " " + std::string(name));
    }

  private:
    Events& m_events;
};

StationResult resultAt(const std::string& port, StationOutcome outcome)
{
    StationResult r;
    r.port = port;
    r.outcome = outcome;
    return r;
}

} // namespace

TEST(StationRecorder, ShowsAResultOnlyOnceTheLogHasIt)
{
    Events events;
    FakeWriter writer(events);
    FakeView view(events);
    StationRecorder recorder(writer, view, nullptr, StationFacts{}, [] { return 130; });
    recorder.result(resultAt("1-1", StationOutcome::Ok));
    recorder.result(resultAt("1-2", StationOutcome::Removed));
    EXPECT_EQ(events.list, (std::vector<std::string>{"log 1-1", "show 1-1 ok", "log 1-2", "show 1-2 removed"}));

    writer.fail = true;
    EXPECT_THROW(recorder.result(resultAt("1-3", StationOutcome::Ok)), HexFileError);
    EXPECT_EQ(events.list.size(), 4u) << "a result the log does not hold is not shown";
    EXPECT_EQ(recorder.passed(), 1u);
    EXPECT_EQ(recorder.failed(), 1u);
}

// The worst result is the one with the highest exit code; a board stopped by a signal has the
// process's own code.
TEST(StationRecorder, TheExitCodeIsTheHighestOfTheResults)
{
    struct Case {
        std::vector<StationOutcome> outcomes;
        int worst;
    };
    using O = StationOutcome;
    for (const Case& c : {Case{{}, 0}, Case{{O::Ok, O::Ok}, 0}, Case{{O::Ok, O::FlashError}, 1},
                          Case{{O::NoBootloader, O::FlashError}, 3}, Case{{O::Removed, O::NoBootloader}, 5},
                          Case{{O::TransferFailed, O::Ok}, 5}, Case{{O::Interrupted, O::Removed}, 143}}) {
        Events events;
        FakeWriter writer(events);
        FakeView view(events);
        StationRecorder recorder(writer, view, nullptr, StationFacts{}, [] { return 143; });
        for (const O outcome : c.outcomes)
            recorder.result(resultAt("1-1", outcome));
        EXPECT_EQ(recorder.worstExitCode(), c.worst) << c.outcomes.size();
    }
}

TEST(StationRecorder, ARecordCarriesEveryField)
{
    Events events;
    FakeWriter writer(events);
    FakeView view(events);
    StationRecorder recorder(writer, view, nullptr, StationFacts{"bench", "/x/fw.hex", "ab12", "2455", true},
                             [] { return 130; });
    StationResult r = resultAt("1-4.2", StationOutcome::FlashError);
    r.failure = "Flash-Error: 1 byte differs";
    r.bootloaderVersion = 2;
    r.serial = 1001;
    r.seconds = 1.5;
    r.exchanges = 40;
    r.bytesWritten = 512;
    const nlohmann::json record = recorder.recordFor(r);
    EXPECT_EQ(record["host"], "bench");
    EXPECT_EQ(record["port"], "1-4.2");
    EXPECT_EQ(record["bootloaderVersion"], 2);
    EXPECT_EQ(record["file"], "/x/fw.hex");
    EXPECT_EQ(record["fileSha256"], "ab12");
    EXPECT_EQ(record["target"], "2455");
    EXPECT_EQ(record["mode"], "fast");
    EXPECT_EQ(record["serial"], 1001);
    EXPECT_EQ(record["result"], "flash-error");
    EXPECT_EQ(record["failure"], "Flash-Error: 1 byte differs");
    EXPECT_EQ(record["exitCode"], 1);
    EXPECT_EQ(record["seconds"], 1.5);
    EXPECT_EQ(record["exchanges"], 40);
    EXPECT_EQ(record["bytesWritten"], 512);
    const std::string time = record["time"];
    EXPECT_EQ(time.size(), 24u) << time;
    EXPECT_EQ(time.back(), 'Z') << time;
    EXPECT_EQ(time[10], 'T') << time;
}

TEST(StationLog, FindsATornLastLine)
{
    struct Case {
        const char* name;
        std::string text;
        bool torn;
    };
    for (const Case& c : {Case{"Empty", "", false}, Case{"Whole", "{\"a\":1}\n{\"b\":2}\n", false},
                          Case{"NoNewline", "{\"a\":1}\n{\"b\":", true}, Case{"NotJson", "{\"a\":1}\n{\"b\":2\n", true},
                          Case{"WholeButNoNewline", "{\"a\":1}", true}}) {
        TempDir dir;
        writeAll(dir.file("log.jsonl"), c.text);
        EXPECT_EQ(tornLastLine(dir.file("log.jsonl")).has_value(), c.torn) << c.name;
    }
    TempDir dir;
    EXPECT_FALSE(tornLastLine(dir.file("missing.jsonl"))) << "a missing log is a new one";
}

// Earlier lines stay byte for byte; a torn line is left and the next record starts on its own.
TEST(StationLog, AppendsAfterWhatIsThereOnALineOfItsOwn)
{
    TempDir dir;
    const std::string path = dir.file("log.jsonl");
    writeAll(path, "{\"a\":1}\n{\"b\":");
    {
        StationLog log(path);
        EXPECT_TRUE(log.tornLastLine());
        log.write({{"c", 3}});
        log.write({{"d", 4}});
    }
    EXPECT_EQ(readAll(path), "{\"a\":1}\n{\"b\":\n{\"c\":3}\n{\"d\":4}\n");
    StationLog again(path);
    EXPECT_FALSE(again.tornLastLine());
    again.write({{"e", 5}});
    EXPECT_EQ(readAll(path), "{\"a\":1}\n{\"b\":\n{\"c\":3}\n{\"d\":4}\n{\"e\":5}\n");
}

namespace {

std::string written(std::FILE* file)
{
    std::fflush(file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;)
        text += static_cast<char>(c);
    return text;
}

} // namespace

namespace {

SerialSeries series(std::uint64_t start, std::uint64_t step = 1, const char* format = "u16le",
                    std::uint32_t address = 0x2000)
{
    return SerialSeries{start, step, parseSerialFormat(format), address};
}

// The next number the state holds.
std::uint64_t storedNext(const std::string& state)
{
    return nlohmann::json::parse(readAll(state))["next"].get<std::uint64_t>();
}

} // namespace

// Each number is on the disk before it is handed out; a new store goes on after it.
TEST(SerialStore, NeverHandsOutANumberTwice)
{
    TempDir dir;
    const std::string log = dir.file("log.jsonl");
    const std::string state = serialStatePath(log);
    EXPECT_EQ(state, std::filesystem::weakly_canonical(log).string() + ".serial-state");
    {
        SerialStore store(log, series(100, 5));
        EXPECT_EQ(store.take(), 100u);
        EXPECT_EQ(storedNext(state), 105u);
        EXPECT_EQ(store.take(), 105u);
        EXPECT_THROW(SerialStore(log, series(100, 5)), HexFileError) << "one station at a time";
    }
    {
        SerialStore restarted(log, series(100, 5));
        EXPECT_EQ(restarted.take(), 110u) << "the state wins over a lower start";
    }
    SerialStore jumped(log, series(500, 5));
    EXPECT_EQ(jumped.take(), 500u) << "a higher start wins over the state";
}

TEST(SerialStore, StopsWhereTheFormatEnds)
{
    TempDir dir;
    const std::string log = dir.file("s");
    SerialStore store(log, series(65535));
    EXPECT_EQ(store.take(), 65535u) << "the format's last number is a number";
    EXPECT_THROW(store.take(), SerialsExhaustedError);
    EXPECT_EQ(storedNext(serialStatePath(log)), 65536u) << "the state is not moved back";

    const std::string bad = serialStatePath(dir.file("bad"));
    writeAll(bad, "12a\n");
    EXPECT_THROW(SerialStore(dir.file("bad"), series(1)), HexFileError);
    EXPECT_EQ(readAll(bad), "12a\n");
}

// Links and FIFOs: not on Windows, which gives symbolic links to administrators only.
#ifndef _WIN32

// Every name of one log is one state and one lock: the numbers go on through a symbolic link
// or another spelling; a hard link, which would find a state of its own, is refused.
TEST(SerialStore, OneStateForEveryNameOfALog)
{
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<std::string(const TempDir&)> otherName; // made while the first station runs
        bool refused;
    };
    for (const Case& c : {Case{"SymbolicLink",
                               [](const TempDir& d) {
                                   fs::create_symlink("log.jsonl", d.file("link.jsonl"));
                                   return d.file("link.jsonl");
                               },
                               false},
                          Case{"LinkedFolder",
                               [](const TempDir& d) {
                                   fs::create_directory_symlink(d.path(), d.file("here"));
                                   return d.file("here/log.jsonl");
                               },
                               false},
                          Case{"DotDot",
                               [](const TempDir& d) {
                                   fs::create_directory(d.file("sub"));
                                   return d.file("sub/../log.jsonl");
                               },
                               false},
                          Case{"HardLink",
                               [](const TempDir& d) {
                                   fs::create_hard_link(d.file("log.jsonl"), d.file("hard.jsonl"));
                                   return d.file("hard.jsonl");
                               },
                               true}}) {
        TempDir dir;
        writeAll(dir.file("log.jsonl"), "");
        std::string other;
        {
            SerialStore first(dir.file("log.jsonl"), series(1000));
            other = c.otherName(dir);
            EXPECT_THROW(SerialStore(other, series(1000)), HexFileError) << c.name << ": locked under every name";
            EXPECT_EQ(first.take(), 1000u);
        }
        if (c.refused) {
            try {
                SerialStore(other, series(1000));
                ADD_FAILURE() << c.name;
            } catch (const HexFileError& e) {
                EXPECT_THAT(e.what(), HasSubstr("has 2 names (hard links)")) << c.name;
            }
            continue;
        }
        SerialStore second(other, series(1000));
        EXPECT_EQ(second.take(), 1001u) << c.name;
    }
}

#endif

// The state keeps its series: a run that asks for another one is refused, naming the state;
// the same series goes on, a start past the numbers begins anew there.
TEST(SerialStore, GoesOnOnlyWithItsOwnSeries)
{
    struct Case {
        const char* name;
        SerialSeries asked;
        std::optional<std::uint64_t> next; // none: refused
    };
    for (const Case& c :
         {Case{"Same", series(1000), 1001}, Case{"StartAtTheNext", series(1001), 1001},
          Case{"StartPastTheNext", series(5000), 5000}, Case{"OtherStep", series(1000, 2), {}},
          Case{"OtherFormat", series(1000, 1, "u32le"), {}}, Case{"OtherAddress", series(1000, 1, "u16le", 0x3000), {}},
          Case{"StartWithinTheNumbers", series(500), {}}}) {
        TempDir dir;
        const std::string log = dir.file("log.jsonl");
        SerialStore(log, series(1000)).take();
        try {
            SerialStore store(log, c.asked);
            EXPECT_EQ(store.next(), c.next) << c.name;
            EXPECT_EQ(storedNext(serialStatePath(log)), c.next) << c.name << ": the state says where it goes on";
        } catch (const SerialSeriesError& e) {
            EXPECT_FALSE(c.next) << c.name << ": " << e.what();
            EXPECT_THAT(e.what(), HasSubstr(serialStatePath(log))) << c.name;
            EXPECT_EQ(storedNext(serialStatePath(log)), 1001u) << c.name << ": left as it was";
        }
    }
}

// A bare number is the earlier form of the state: taken with any series, and rewritten with it.
TEST(SerialStore, ReadsTheEarlierFormAndWritesTheNew)
{
    TempDir dir;
    const std::string log = dir.file("log.jsonl");
    writeAll(serialStatePath(log), "1005\n");
    SerialStore store(log, series(1000, 5, "ascii:8", 0x7FF0));
    EXPECT_EQ(store.next(), 1005u);
    EXPECT_EQ(
        nlohmann::json::parse(readAll(serialStatePath(log))),
        nlohmann::json({{"start", 1000}, {"step", 5}, {"format", "ascii:8"}, {"address", 0x7FF0}, {"next", 1005}}));
}

// What cannot number a board, or a second one, is refused before any, and a log made only for
// its lock goes again.
TEST(SerialStore, RefusesAtTheStartASeriesWithNoRoom)
{
    struct Case {
        const char* name;
        const char* state; // empty: none
        SerialSeries asked;
        const char* reason;
    };
    for (const Case& c :
         {Case{"Exhausted", "65536\n", series(1000), "the next serial number 65536 does not fit u16le"},
          Case{"ExhaustedInTheNewForm", R"({"address":8192,"format":"ascii:2","next":100,"start":90,"step":5})",
               series(90, 5, "ascii:2"), "the next serial number 100 does not fit ascii:2"},
          Case{"StepPastTheFormat", "", series(1, 18446744073709551615u),
               "--serial-step 18446744073709551615 does not fit u16le"},
          Case{"StepPastEveryNumber", "", series(1, 18446744073709551615u, "ascii:20"),
               "1 + 18446744073709551615 is past 18446744073709551615"}}) {
        TempDir dir;
        const std::string log = dir.file("log.jsonl");
        if (*c.state)
            writeAll(serialStatePath(log), c.state);
        try {
            SerialStore store(log, c.asked);
            ADD_FAILURE() << c.name << ": started at " << store.next();
        } catch (const CliError& e) {
            EXPECT_EQ(e.exitCode(), ExitCode::Usage) << c.name;
            EXPECT_THAT(e.what(), HasSubstr(c.reason)) << c.name;
        }
        EXPECT_FALSE(std::filesystem::exists(log)) << c.name;
        if (*c.state) {
            EXPECT_EQ(readAll(serialStatePath(log)), c.state) << c.name;
        }
    }
}

#ifndef _WIN32

// The files the station writes: a regular file or nothing yet, and by no name one of those it
// keeps.
TEST(StationFiles, TakesOnlyARegularFileThatIsNoneOfTheKeptOnes)
{
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<std::string(const TempDir&)> path;
        const char* problem; // empty: none
    };
    for (const Case& c :
         {Case{"New", [](const TempDir& d) { return d.file("new.jsonl"); }, ""},
          Case{"Regular", [](const TempDir& d) { return d.file("log.jsonl"); }, ""},
          Case{"Fifo",
               [](const TempDir& d) {
                   ::mkfifo(d.file("fifo").c_str(), 0600);
                   return d.file("fifo");
               },
               "it is a FIFO, not a regular file"},
          Case{"Device", [](const TempDir&) { return std::string("/dev/null"); }, "a character device"},
          Case{"Folder", [](const TempDir& d) { return d.path().string(); }, "a directory"},
          Case{"TheFirmware", [](const TempDir& d) { return d.file("fw.hex"); }, "it is the firmware file"},
          Case{"TheFirmwareHardLinked",
               [](const TempDir& d) {
                   fs::create_hard_link(d.file("fw.hex"), d.file("hard.jsonl"));
                   return d.file("hard.jsonl");
               },
               "it is the firmware file"},
          Case{"TheMemoryThroughALink",
               [](const TempDir& d) {
                   fs::create_symlink("board.hex", d.file("link.jsonl"));
                   return d.file("link.jsonl");
               },
               "it is the --sim-memory file"}}) {
        TempDir dir;
        writeAll(dir.file("log.jsonl"), "");
        writeAll(dir.file("fw.hex"), ":00000001FF\n");
        writeAll(dir.file("board.hex"), ":00000001FF\n");
        const std::vector<KeptFile> kept{{"the firmware file", dir.file("fw.hex")},
                                         {"the --sim-memory file", dir.file("board.hex")}};
        const std::string problem = stationFileProblem(c.path(dir), kept);
        if (*c.problem)
            EXPECT_THAT(problem, HasSubstr(c.problem)) << c.name;
        else
            EXPECT_EQ(problem, "") << c.name;
    }
}

// Neither reading the log's last line nor opening it for appending waits for a FIFO's other end.
TEST(StationFiles, AFifoIsRefusedWithoutWaiting)
{
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_FALSE(tornLastLine(dir.file("fifo")));
    EXPECT_THROW(StationLog{dir.file("fifo")}, HexFileError);
    EXPECT_THROW(SerialStore(dir.file("fifo"), series(1)), HexFileError);
}

#endif

// A record the log cannot take is still shown: on --json's standard output and in the error.
TEST(StationRecorder, ARecordTheLogRefusesIsShownInTheError)
{
    Events events;
    FakeWriter writer(events);
    writer.fail = true;
    FakeView view(events);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    JsonOutput json(out);
    StationRecorder recorder(writer, view, &json, StationFacts{}, [] { return 130; });
    StationResult r = resultAt("1-1", StationOutcome::Ok);
    r.serial = 1000;
    try {
        recorder.result(r);
        ADD_FAILURE() << "no error";
    } catch (const HexFileError& e) {
        EXPECT_THAT(e.what(), HasSubstr("cannot append to log.jsonl: No space left on device"));
        EXPECT_THAT(e.what(), HasSubstr("\"serial\":1000"));
    }
    const std::string shown = written(out);
    std::fclose(out);
    ASSERT_TRUE(nlohmann::json::accept(shown)) << shown;
    EXPECT_EQ(nlohmann::json::parse(shown)["serial"], 1000);
}

// Elsewhere than on a terminal, each event is one plain line; on one, the same lines are drawn
// again in place; quiet shows nothing.
TEST(StationScreen, ShowsEachEventAsALineOrRedrawsInPlace)
{
    StationResult result = resultAt("1-1", StationOutcome::Ok);
    result.serial = 7;
    result.seconds = 1.0;
    struct Case {
        StationScreen::Mode mode;
        std::vector<std::string> shown; // in this order
        std::vector<std::string> notShown;
    };
    for (const Case& c :
         {Case{StationScreen::Mode::Lines,
               {"station: fw.hex\n", "1-1: flashing\n", "1-1: ok, serial 7, 1.0 s\n",
                "passed 1, failed 0, yield 100.0%, "},
               {"\033["}},
          Case{StationScreen::Mode::InPlace,
               {"\033[2F", "  1-1        writing       40%   last: -", "\033[3F",
                "  1-1        waiting             last: ok, serial 7, 1.0 s", "passed 1, failed 0, yield 100.0%"},
               {"1-1: flashing"}},
          Case{StationScreen::Mode::Quiet, {}, {"1-1", "passed"}}}) {
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        {
            Console console(out, out, false);
            StationScreen screen(console, c.mode, "station: fw.hex");
            screen.started("1-1");
            screen.progress("1-1", StationPhase::Writing, 40);
            screen.finished(result, "ok");
        }
        const std::string text = written(out);
        std::fclose(out);
        std::size_t from = 0;
        for (const std::string& s : c.shown) {
            const auto at = text.find(s, from);
            ASSERT_NE(at, std::string::npos) << static_cast<int>(c.mode) << ": " << s << " in\n" << text;
            from = at + s.size();
        }
        for (const std::string& s : c.notShown)
            EXPECT_EQ(text.find(s), std::string::npos) << static_cast<int>(c.mode) << ": " << s;
    }
}
