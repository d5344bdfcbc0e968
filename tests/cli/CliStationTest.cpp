// `pindrel-cli station` against simulated boards plugged in and pulled out on a schedule
// (--sim-plan): which boards it flashes, what its log says, how it stops, and that its log and
// serial numbers survive a kill.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "CliRunner.h"
#include "image/HexLoader.h"
#include "image/Pic.h"

using namespace pindrel::test;
using ::testing::HasSubstr;
using Json = nlohmann::json;

namespace {

const std::string kLog = "pindrel-station.jsonl";
// program.hex holds data at 0x1000; 0x2000 is blank.
const std::vector<std::string> kSerials{"--serial-at", "0x2000", "--serial-start", "1000"};

std::vector<Json> records(const std::string& text, std::string* torn = nullptr)
{
    std::vector<Json> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (Json::accept(line))
            out.push_back(Json::parse(line));
        else if (torn && lines.eof())
            *torn = line;
        else
            ADD_FAILURE() << "not a record: " << line;
    }
    return out;
}

// "1-1 ok" per record, in the log's order.
std::vector<std::string> results(const std::vector<Json>& log)
{
    std::vector<std::string> out;
    for (const Json& r : log)
        out.push_back(r["port"].get<std::string>() + " " + r["result"].get<std::string>());
    return out;
}

std::vector<std::string> args(std::vector<std::string> front, const std::vector<std::string>& back)
{
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

struct ScheduleCase {
    const char* name;
    std::vector<std::string> simulation; // --sim-plan and the faults
    const char* count;
    std::vector<std::string> expected; // "port result", in order; boards flashed together sorted
    int exitCode;
    friend void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.name; }
};

class CliStationSchedule : public ::testing::TestWithParam<ScheduleCase> {};

} // namespace

TEST_P(CliStationSchedule, FlashesEachBoardOnceAndLogsIt)
{
    TempDir dir;
    const ScheduleCase& c = GetParam();
    const CliRun r = runCli(args(c.simulation, {"--json", "station", kProgram, "--count", c.count}), dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;

    const std::vector<Json> log = records(readText(dir.file(kLog)));
    std::vector<std::string> got = results(log);
    std::vector<std::string> expected = c.expected;
    // Boards flashed together end in any order; one after another, in theirs.
    if (std::string(c.name).find("Together") != std::string::npos || std::string(c.name) == "EightAtOnce") {
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(records(r.out), log) << "--json writes the log's records to standard output too";
    for (const Json& record : log) {
        EXPECT_EQ(record["mode"], "full");
        EXPECT_EQ(record["target"], "2550");
        EXPECT_EQ(record["fileSha256"].get<std::string>().size(), 64u);
        EXPECT_EQ(record["exitCode"] == 0, record["result"] == "ok") << record;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Station, CliStationSchedule,
    ::testing::Values(
        // 1-1 stays on the bus while 1-2 comes and goes: flashed once.
        ScheduleCase{"OneAfterAnotherAndTheFirstStays",
                     {"--sim-plan", "attach@0:1-1,attach@1.2:1-2"},
                     "2",
                     {"1-1 ok", "1-2 ok"},
                     0},
        ScheduleCase{"SeveralTogether",
                     {"--sim-plan", "attach@0:1-1,attach@0:1-2,attach@0:1-3"},
                     "3",
                     {"1-1 ok", "1-2 ok", "1-3 ok"},
                     0},
        ScheduleCase{"RemovedDuringItsFlashAndPluggedBack",
                     {"--sim-plan", "attach@0:1-1,detach@0.8:1-1,attach@1.0:1-1", "--sim-fault", "unplug@200:1-1"},
                     "2",
                     {"1-1 removed", "1-1 ok"},
                     5},
        ScheduleCase{"OneFailsTogether",
                     {"--sim-plan", "attach@0:1-1,attach@0:1-2", "--sim-fault", "stuck@0x1004:1-2"},
                     "2",
                     {"1-1 ok", "1-2 flash-error"},
                     1},
        ScheduleCase{"TheWorstFailureTogether",
                     {"--sim-plan", "attach@0:1-1,attach@0:1-2", "--sim-fault", "stuck@0x1004:1-2", "--sim-fault",
                      "bad-version:1-1"},
                     "2",
                     {"1-1 no-bootloader", "1-2 flash-error"},
                     3},
        ScheduleCase{"EightAtOnce",
                     {"--sim-plan",
                      "attach@0:1-1,attach@0:1-2,attach@0:1-3,attach@0:1-4,attach@0:1-5,attach@0:1-6,attach@0:1-7,"
                      "attach@0:1-8"},
                     "8",
                     {"1-1 ok", "1-2 ok", "1-3 ok", "1-4 ok", "1-5 ok", "1-6 ok", "1-7 ok", "1-8 ok"},
                     0}),
    [](const auto& param) { return std::string(param.param.name); });

// A removed board's record says so in words.
TEST(CliStation, ARemovedBoardIsLoggedAsRemovedDuringFlashing)
{
    TempDir dir;
    const CliRun r = runCli({"--sim-plan", "attach@0:1-1", "--sim-fault", "unplug@50:1-1", "station", kProgram,
                             "--count", "1", "--log", "line.jsonl"},
                            dir.path());
    EXPECT_EQ(r.exitCode, 5) << r.err;
    const std::vector<Json> log = records(readText(dir.file("line.jsonl")));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["failure"], "removed during flashing");
    EXPECT_EQ(log[0]["exitCode"], 5);
    EXPECT_THAT(r.out, HasSubstr("1-1: removed: removed during flashing"));
}

// Killed in the middle: every record before the kill parses (a torn last one is reported at
// the next start), and the restarted station hands out no number twice.
TEST(CliStation, AKillLeavesARecordOfWholeLinesAndNoSerialTwice)
{
    TempDir dir;
    std::string plan;
    for (int i = 1; i <= 12; ++i)
        plan += (plan.empty() ? "" : ",") + std::string("attach@") + std::to_string(0.25 * (i - 1)) + ":1-" +
                std::to_string(i);
    RunningCli cli = startCli(args({"--sim-plan", plan, "station", kProgram}, kSerials), dir.path());
    ASSERT_TRUE(waitForOutput(cli, "passed 3,")) << cli.outSoFar;
    ::kill(cli.pid, SIGKILL);
    const CliRun killed = finishCli(cli);
    EXPECT_EQ(killed.exitCode, 128 + SIGKILL);

    std::string torn;
    const std::vector<Json> before = records(readText(dir.file(kLog)), &torn);
    EXPECT_GE(before.size(), 3u);

    const CliRun again = runCli(
        args({"--sim-plan", "attach@0:1-1,attach@0:1-2", "station", kProgram, "--count", "2"}, kSerials), dir.path());
    EXPECT_EQ(again.exitCode, 0) << again.err;
    if (!torn.empty()) {
        EXPECT_THAT(again.err, HasSubstr("its last line has no end"));
    }
    std::string tornAfter;
    const std::vector<Json> all = records(readText(dir.file(kLog)), &tornAfter);
    EXPECT_EQ(tornAfter, "") << "the restart's records start on a line of their own";
    ASSERT_EQ(all.size(), before.size() + 2);
    std::set<std::uint64_t> serials;
    for (const Json& record : all) {
        ASSERT_TRUE(record["serial"].is_number()) << record;
        EXPECT_TRUE(serials.insert(record["serial"].get<std::uint64_t>()).second) << "twice: " << record;
    }
}

// A file ledger named by --ledger numbers on across stations with logs of their own, through
// any name of it, and no state is made beside their logs.
TEST(CliStation, AFileLedgerGoesOnAcrossLogsAndNames)
{
    TempDir dir;
    std::filesystem::create_symlink("line.serials", dir.file("link.serials"));
    std::vector<std::uint64_t> serials;
    for (const auto& [log, ledger] : {std::pair{"a.jsonl", "line.serials"}, std::pair{"b.jsonl", "link.serials"}}) {
        const CliRun r = runCli(args({"--sim-plan", "attach@0:1-1,attach@0:1-2", "station", kProgram, "--count", "2",
                                      "--log", log, "--ledger", ledger},
                                     kSerials),
                                dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::uint64_t> got;
        for (const Json& record : records(readText(dir.file(log))))
            got.push_back(record["serial"].get<std::uint64_t>());
        std::sort(got.begin(), got.end());
        serials.insert(serials.end(), got.begin(), got.end());
        EXPECT_FALSE(std::filesystem::exists(dir.file(std::string(log) + ".serial-state")));
    }
    EXPECT_EQ(serials, (std::vector<std::uint64_t>{1000, 1001, 1002, 1003}));
}

TEST(CliStation, ATornLastLineIsReportedAndLeftAsItIs)
{
    TempDir dir;
    const std::string earlier = "{\"port\":\"1-1\",\"result\":\"ok\"}\n{\"port\":\"1-2\",\"res";
    std::ofstream(dir.file(kLog), std::ios::binary) << earlier;
    const CliRun r = runCli({"--sim-plan", "attach@0:1-1", "station", kProgram, "--count", "1"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr(kLog + ": its last line has no end"));
    const std::string text = readText(dir.file(kLog));
    ASSERT_EQ(text.rfind(earlier + "\n", 0), 0u) << text;
    const std::string added = text.substr(earlier.size() + 1);
    ASSERT_TRUE(added.ends_with("\n"));
    EXPECT_EQ(Json::parse(added)["port"], "1-1");
}

// What must hold before the first board: the serial's cells blank in the file, and a number
// that fits the format; later, a number that no longer fits stops the station.
TEST(CliStation, SerialNumbersNeedBlankCellsAndRoom)
{
    TempDir dir;
    const CliRun taken =
        runCli({"--sim-plan", "attach@0:1-1", "station", kProgram, "--serial-at", "0x1000", "--serial-start", "1"},
               dir.path());
    EXPECT_EQ(taken.exitCode, 2);
    EXPECT_THAT(taken.err, HasSubstr("--serial-at 0x1000: the file holds 0x20 at 0x1000"));
    EXPECT_FALSE(std::filesystem::exists(dir.file(kLog))) << "refused before anything";

    const CliRun full = runCli({"--sim-plan", "attach@0:1-1,attach@1.0:1-2", "station", kProgram, "--serial-at",
                                "0x2000", "--serial-start", "65535"},
                               dir.path());
    EXPECT_EQ(full.exitCode, 2) << full.err;
    EXPECT_THAT(full.err, HasSubstr("serial number 65536 does not fit u16le: the station takes no more boards"));
    const std::vector<Json> log = records(readText(dir.file(kLog)));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["serial"], 65535);
}

struct StopCase {
    const char* name;
    int signals;
    const char* result;
    std::vector<int> exitCodes; // the first signal's code when a signal decides it
    const char* note;
    bool marked; // the completion mark written
    friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class CliStationStop : public ::testing::TestWithParam<StopCase> {};

// One signal lets the board in flight finish; a second stops it after the exchange in flight.
// Either way the board has its record.
TEST_P(CliStationStop, StopsTakingBoardsAndRecordsTheOneInFlight)
{
    TempDir dir;
    const StopCase& c = GetParam();
    // --fast: a few seconds in real time rather than ten.
    RunningCli cli = startCli({"--sim-timing", "realtime", "--sim-memory", "board.hex", "--sim-plan",
                               "attach@0:1-1,attach@3:1-2", "station", kProgram, "--fast"},
                              dir.path());
    ASSERT_TRUE(waitForOutput(cli, "1-1: flashing\n")) << cli.outSoFar;
    // Two different signals, as two of one kind may reach the process as one; either may come
    // first.
    ::kill(cli.pid, SIGINT);
    if (c.signals > 1)
        ::kill(cli.pid, SIGTERM);
    const CliRun r = finishCli(cli);
    EXPECT_THAT(c.exitCodes, ::testing::Contains(r.exitCode)) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.note));
    const std::vector<Json> log = records(readText(dir.file(kLog)));
    ASSERT_EQ(log.size(), 1u) << "1-2 came after the stop";
    EXPECT_EQ(log[0]["port"], "1-1");
    EXPECT_EQ(log[0]["result"], c.result);
    EXPECT_EQ(log[0]["exitCode"], r.exitCode);
    const auto memory = pindrel::readHexImage(dir.file("board.hex"));
    EXPECT_EQ(memory->Eeprom[0xFE] == 0 && memory->Eeprom[0xFF] == 0, c.marked) << "the completion mark at 0xF000FE";
}

INSTANTIATE_TEST_SUITE_P(
    Station, CliStationStop,
    ::testing::Values(StopCase{"OneSignal", 1, "ok", {0}, "## stopped by SIGINT: the boards in flight finished", true},
                      StopCase{"TwoSignals",
                               2,
                               "interrupted",
                               {130, 143},
                               ": the boards in flight were stopped after their exchange in flight",
                               false}),
    [](const auto& param) { return std::string(param.param.name); });

namespace {

struct ThirdSignalCase {
    const char* name;
    int gapMs; // between the second signal and the third; 0: all three arrive together
    friend void PrintTo(const ThirdSignalCase& c, std::ostream* os) { *os << c.name; }
};

class CliStationThirdSignal : public ::testing::TestWithParam<ThirdSignalCase> {};

// Whether the process has ended (not reaped yet) within the bound; only a guard against a hang.
bool endsWithin(pid_t pid, std::chrono::seconds bound)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

struct RefusalCase {
    const char* name;
    std::function<void(const TempDir&)> setup;
    std::vector<std::string> options; // after FILE
    int exitCode;
    const char* reason; // part of standard error
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class CliStationRefusal : public ::testing::TestWithParam<RefusalCase> {};

void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

// Three signals while 32 boards are in flight: the process ends, and every board that started
// has its one record, with its serial number, whatever the gap before the third.
TEST_P(CliStationThirdSignal, EndsOnlyOnceEveryBoardStartedHasItsRecord)
{
    constexpr int kBoards = 32;
    TempDir dir;
    const ThirdSignalCase& c = GetParam();
    RunningCli cli = startCli(
        args({"--sim-devices", std::to_string(kBoards), "--sim-timing", "realtime", "station", kProgram, "--fast"},
             kSerials),
        dir.path());
    for (int i = 1; i <= kBoards; ++i)
        ASSERT_TRUE(waitForOutput(cli, "1-" + std::to_string(i) + ": flashing\n")) << cli.outSoFar;
    // Every board has taken its number once the state holds the one after the last.
    const std::string afterLast = std::to_string(1000 + kBoards);
    for (int tries = 0; readText(dir.file(kLog + ".serial-state")).find(afterLast) == std::string::npos; ++tries) {
        ASSERT_LT(tries, 1000) << "the boards never all took their numbers";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // Held stopped, the tool gets the first two (the third too, with no gap) at once. Three
    // kinds, as two of one kind may reach it as one.
    ::kill(cli.pid, SIGSTOP);
    int status = 0;
    ASSERT_EQ(::waitpid(cli.pid, &status, WUNTRACED), cli.pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    ::kill(cli.pid, SIGINT);
    ::kill(cli.pid, SIGTERM);
    if (c.gapMs == 0)
        ::kill(cli.pid, SIGHUP);
    ::kill(cli.pid, SIGCONT);
    if (c.gapMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMs));
        ::kill(cli.pid, SIGHUP);
    }
    if (!endsWithin(cli.pid, std::chrono::seconds(30))) {
        ADD_FAILURE() << "still running long after the third signal";
        ::kill(cli.pid, SIGKILL);
    }
    const CliRun r = finishCli(cli);

    EXPECT_THAT(r.exitCode, ::testing::AnyOf(128 + SIGHUP, 128 + SIGINT, 128 + SIGTERM)) << r.out << r.err;
    std::string torn;
    const std::vector<Json> log = records(readText(dir.file(kLog)), &torn);
    EXPECT_EQ(torn, "") << "a record cut in half";
    std::map<std::string, int> perPort;
    std::set<std::uint64_t> serials;
    for (const Json& record : log) {
        ++perPort[record["port"].get<std::string>()];
        ASSERT_TRUE(record["serial"].is_number()) << record;
        EXPECT_TRUE(serials.insert(record["serial"].get<std::uint64_t>()).second) << "twice: " << record;
        if (record["result"] == "interrupted") {
            // The code of the signal that began the stop, which the process ends with too;
            // unless the station had ended before the third came, and its default action did.
            EXPECT_THAT(record["exitCode"].get<int>(), ::testing::AnyOf(128 + SIGHUP, 128 + SIGINT, 128 + SIGTERM))
                << record;
            EXPECT_THAT(r.exitCode, ::testing::AnyOf(record["exitCode"].get<int>(), 128 + SIGHUP)) << record;
        }
    }
    for (int i = 1; i <= kBoards; ++i)
        EXPECT_EQ(perPort["1-" + std::to_string(i)], 1) << "records of 1-" << i;
    EXPECT_EQ(log.size(), static_cast<std::size_t>(kBoards));
}

INSTANTIATE_TEST_SUITE_P(Station, CliStationThirdSignal,
                         ::testing::Values(ThirdSignalCase{"AllTogether", 0}, ThirdSignalCase{"After5ms", 5},
                                           ThirdSignalCase{"After50ms", 50}),
                         [](const auto& param) { return std::string(param.param.name); });

// What the station cannot keep its word on is refused before the first board: a board comes
// at once, and is neither flashed nor numbered.
TEST_P(CliStationRefusal, BeforeAnyBoard)
{
    TempDir dir;
    const RefusalCase& c = GetParam();
    c.setup(dir);
    const CliRun r =
        runCli(args({"--sim-plan", "attach@0:1-1", "--sim-memory", "board.hex", "station", kProgram, "--count", "1"},
                    c.options),
               dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.reason));
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("1-1: flashing")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("board.hex"))) << "no board was even looked at";
}

INSTANTIATE_TEST_SUITE_P(
    Station, CliStationRefusal,
    ::testing::Values(
        RefusalCase{"LogIsAFifo",
                    [](const TempDir& d) { ::mkfifo(d.file("fifo").c_str(), 0600); },
                    {"--log", "fifo"},
                    4,
                    "--log fifo: it is a FIFO, not a regular file"},
        RefusalCase{"LogIsADevice",
                    [](const TempDir&) {},
                    {"--log", "/dev/null"},
                    4,
                    "--log /dev/null: it is a character device, not a regular file"},
        RefusalCase{"LogIsTheFirmware", [](const TempDir&) {}, {"--log", kProgram}, 4, "it is the firmware file"},
        RefusalCase{"LogIsItsSerialState",
                    [](const TempDir& d) { std::filesystem::create_symlink(kLog, d.file(kLog + ".serial-state")); },
                    kSerials, 4, ".serial-state: it is the log pindrel-station.jsonl"},
        RefusalCase{"LogIsTheSimulatedMemory",
                    [](const TempDir&) {},
                    {"--log", "board.hex"},
                    4,
                    "--log board.hex: it is the --sim-memory file"},
        RefusalCase{"LogLeadsToTheSimulatedMemory",
                    [](const TempDir& d) { std::filesystem::create_symlink("board.hex", d.file("log.jsonl")); },
                    {"--log", "log.jsonl"},
                    4,
                    "--log log.jsonl: it is the --sim-memory file board.hex"},
        RefusalCase{"LogWithTwoNames",
                    [](const TempDir& d) {
                        writeFile(d.file("a.jsonl"), "");
                        std::filesystem::create_hard_link(d.file("a.jsonl"), d.file("b.jsonl"));
                    },
                    args({"--log", "b.jsonl"}, kSerials), 4, "has 2 names (hard links)"},
        RefusalCase{"SerialsExhausted", [](const TempDir& d) { writeFile(d.file(kLog + ".serial-state"), "65536\n"); },
                    kSerials, 2, "the next serial number 65536 does not fit u16le"},
        RefusalCase{"AnotherSeries",
                    [](const TempDir& d) {
                        writeFile(d.file(kLog + ".serial-state"),
                                  R"({"address":8192,"format":"u16le","next":1002,"start":1000,"step":2})");
                    },
                    kSerials, 2, "holds the series from 1000, step 2, u16le at 0x2000, next 1002"},
        RefusalCase{"AFileLedgerOfAnotherSeries",
                    [](const TempDir& d) {
                        writeFile(d.file("line.serials"),
                                  R"({"address":8192,"format":"u16le","next":1002,"start":1000,"step":2})"
                                  "\n");
                    },
                    args(kSerials, {"--ledger", "line.serials"}), 2,
                    "line.serials holds the series from 1000, step 2, u16le at 0x2000, next 1002"},
        RefusalCase{"AFileLedgerThatIsTheLog", [](const TempDir&) {}, args(kSerials, {"--ledger", kLog}), 4,
                    "it is the log pindrel-station.jsonl"},
        RefusalCase{"LedgerBlockWithAFile", [](const TempDir&) {},
                    args(kSerials, {"--ledger", "line.serials", "--ledger-block", "4"}), 2,
                    "--ledger-block: only with a PostgreSQL --ledger"},
        RefusalCase{
            "LedgerWithoutAt", [](const TempDir&) {}, {"--ledger", "line.serials"}, 2, "--ledger requires --serial-at"},
        RefusalCase{"APasswordInTheLedger", [](const TempDir&) {},
                    args(kSerials, {"--ledger", "postgresql://pindrel:secret@localhost/line3"}), 2,
                    "the connection string holds a password"},
        RefusalCase{"AStepWithNoSecondNumber", [](const TempDir&) {},
                    args(kSerials, {"--serial-step", "18446744073709551615"}), 2,
                    "--serial-step 18446744073709551615 does not fit u16le"},
        RefusalCase{
            "StepWithoutAt", [](const TempDir&) {}, {"--serial-step", "2"}, 2, "--serial-step requires --serial-at"},
        RefusalCase{"FormatWithoutAt",
                    [](const TempDir&) {},
                    {"--serial-format", "u32le"},
                    2,
                    "--serial-format requires --serial-at"},
        RefusalCase{"HexadecimalStart",
                    [](const TempDir&) {},
                    {"--serial-at", "0x2000", "--serial-start", "0x10"},
                    2,
                    "--serial-start: '0x10' is not a whole number"},
        RefusalCase{"HexadecimalCount",
                    [](const TempDir&) {},
                    {"--count", "0x1"},
                    2,
                    "--count: '0x1' is not a whole number from 1"}),
    [](const auto& param) { return std::string(param.param.name); });

// Two names of one log, one after the other: one series of numbers, none twice.
TEST(CliStation, EveryNameOfALogGoesOnWithItsNumbers)
{
    TempDir dir;
    std::filesystem::create_symlink(kLog, dir.file("link.jsonl"));
    for (const char* log : {kLog.c_str(), "link.jsonl"}) {
        const CliRun r =
            runCli(args({"--sim-plan", "attach@0:1-1", "station", kProgram, "--count", "1", "--log", log}, kSerials),
                   dir.path());
        EXPECT_EQ(r.exitCode, 0) << log << r.err;
    }
    const std::vector<Json> log = records(readText(dir.file(kLog)));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["serial"], 1000);
    EXPECT_EQ(log[1]["serial"], 1001);
}

// A record the log cannot take after its board was flashed and numbered is still shown, on
// standard error and with --json on standard output, and the station stops. The log is kept
// from growing by the file size limit, which the tool inherits.
TEST(CliStation, ARecordTheLogCannotTakeIsStillShown)
{
    TempDir dir;
    std::string earlier;
    while (earlier.size() < 4000)
        earlier += R"({"port":"0-0","result":"ok"})"
                   "\n";
    writeFile(dir.file(kLog), earlier);
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    rlimit limited = was;
    limited.rlim_cur = earlier.size();
    const auto ignored = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const CliRun r = runCli(
        args({"--json", "--sim-plan", "attach@0:1-1", "station", kProgram, "--count", "1"}, kSerials), dir.path());
    ::setrlimit(RLIMIT_FSIZE, &was);
    ::signal(SIGXFSZ, ignored);
    EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
    EXPECT_EQ(readText(dir.file(kLog)), earlier);
    EXPECT_THAT(r.err, HasSubstr(R"("port":"1-1")"));
    EXPECT_THAT(r.err, HasSubstr(R"("serial":1000)"));
    bool shown = false;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (Json::accept(line) && Json::parse(line).value("port", "") == "1-1") {
            shown = true;
            EXPECT_EQ(Json::parse(line)["serial"], 1000) << line;
        }
    EXPECT_TRUE(shown) << r.out;
}

namespace {

struct PortsCase {
    const char* name;
    std::string plan;
    std::vector<std::string> devices; // the --device values
    const char* count;
    std::vector<std::string> expected; // "port result", sorted
    std::vector<bool> marked;          // board 1-k's completion mark, by k
    const char* heading;               // how the heading ends
    friend void PrintTo(const PortsCase& c, std::ostream* os) { *os << c.name; }
};

class CliStationPorts : public ::testing::TestWithParam<PortsCase> {};

} // namespace

// --device binds the station to ports: boards elsewhere are neither flashed nor counted, even
// when they come first.
TEST_P(CliStationPorts, FlashesOnlyTheNamedPorts)
{
    TempDir dir;
    const PortsCase& c = GetParam();
    std::vector<std::string> line{"--sim-memory", "board.hex", "--sim-plan", c.plan};
    for (const std::string& d : c.devices) {
        line.push_back("--device");
        line.push_back(d);
    }
    const CliRun r = runCli(args(line, {"station", kProgram, "--count", c.count}), dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> got = results(records(readText(dir.file(kLog))));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.expected);
    EXPECT_THAT(r.out, HasSubstr(", log " + kLog + c.heading + "\n"));
    for (std::size_t k = 0; k < c.marked.size(); ++k) {
        const std::string file = k == 0 ? "board.hex" : "board-" + std::to_string(k) + ".hex";
        const auto memory = pindrel::readHexImage(dir.file(file));
        EXPECT_EQ(memory->Eeprom[0xFE] == 0 && memory->Eeprom[0xFF] == 0, c.marked[k]) << "board 1-" << k + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(Station, CliStationPorts,
                         ::testing::Values(PortsCase{"OnePortWhileAnotherBoardCameFirst",
                                                     "attach@0:1-1,attach@0.5:1-2",
                                                     {"1-2"},
                                                     "1",
                                                     {"1-2 ok"},
                                                     {false, true},
                                                     ", port 1-2"},
                                           PortsCase{"TwoPortsOfThree",
                                                     "attach@0:1-1,attach@0:1-2,attach@0:1-3",
                                                     {"1-1", "1-3"},
                                                     "2",
                                                     {"1-1 ok", "1-3 ok"},
                                                     {true, false, true},
                                                     ", ports 1-1, 1-3"}),
                         [](const auto& param) { return std::string(param.param.name); });

// What a board does not get from the file is said once, before the first board, in the words
// flash uses for it.
TEST(CliStation, TheHeadingSaysWhatIsNotWrittenOnceInFlashsWords)
{
    TempDir dir;
    std::string text = readText(kProgram);
    text.insert(text.find('\n') + 1, ":0100000001FE\n"); // a byte below 0x800, the bootloader's
    std::ofstream(dir.file("low.hex")) << text;
    const auto notWritten = [](const std::string& out) {
        std::vector<std::string> found;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);)
            if (line.find("not written") != std::string::npos)
                found.push_back(line);
        return found;
    };
    const CliRun flash = runCli({"--simulate", "flash", "low.hex"}, dir.path());
    ASSERT_EQ(flash.exitCode, 0) << flash.err;
    const std::vector<std::string> flashLines = notWritten(flash.out);
    ASSERT_EQ(flashLines.size(), 4u) << flash.out; // below 0x800, ID, configuration, EEPROM

    const CliRun station =
        runCli({"--sim-plan", "attach@0:1-1,attach@0:1-2", "station", "low.hex", "--count", "2"}, dir.path());
    EXPECT_EQ(station.exitCode, 0) << station.err;
    EXPECT_EQ(notWritten(station.out), flashLines) << station.out;
    EXPECT_LT(station.out.find("\nstation: "), station.out.find(flashLines.front())) << "under the heading";
}
