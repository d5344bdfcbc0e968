// --json when the run fails as a whole: a bad command line or a bad FILE gives exactly one
// object of one shape, whatever the number of boards, beside its one error line; a signal's
// stop carries the process's own exit code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "CliRunner.h"

using namespace pindrel::test;
using ::testing::HasSubstr;

namespace {

std::vector<nlohmann::json> jsonLines(const std::string& out)
{
    std::vector<nlohmann::json> objects;
    std::istringstream lines(out);
    // With exceptions off, a line that is not JSON becomes a discarded value and still counts, so
    // stray text on standard output makes the callers' count fail.
    for (std::string line; std::getline(lines, line);)
        objects.push_back(nlohmann::json::parse(line, nullptr, false));
    return objects;
}

std::set<std::string> keysOf(const nlohmann::json& object)
{
    std::set<std::string> keys;
    for (const auto& item : object.items())
        keys.insert(item.key());
    return keys;
}

// Counts the prefix and not the lines, so other log text on standard error does not matter.
std::size_t errorLines(const std::string& err)
{
    std::size_t count = 0;
    for (auto at = err.find("pindrel-cli: error: "); at != std::string::npos;
         at = err.find("pindrel-cli: error: ", at + 1))
        ++count;
    return count;
}

// Compared as a whole set, so a key added to or dropped from the tool's error object must be
// changed here as well.
const std::set<std::string> kRunKeys{"command", "device", "identity", "result", "error", "exitCode", "seconds"};

struct RunErrorCase {
    const char* name;
    // gtest finds this friend through the argument's type and prints the case by its name; without
    // it the raw bytes of the struct would be shown.
    friend void PrintTo(const RunErrorCase& c, std::ostream* os) { *os << c.name; }
    std::vector<std::string> args; // after --json; PROGRAM is the test program
    const char* command;           // null: the line named none
    const char* result;
    int exitCode;
    const char* errorPart;
    const char* file; // the "file" the object names; null: none
};

class CliJsonRunError : public ::testing::TestWithParam<RunErrorCase> {};

} // namespace

TEST_P(CliJsonRunError, IsOneObjectBesideOneErrorLine)
{
    TempDir dir;
    std::ofstream(dir.file("bad.hex")) << ":10080000ZZ\n";
    // A well-formed file with the single byte 0x01 at address 0x0000: 01 + 00 + 00 + 00 + 01 is
    // 0x02, and the checksum 0xFE brings the sum to 0x100. So the run fails for what the file
    // holds and not for its form.
    std::ofstream(dir.file("low.hex")) << ":0100000001FE\n:00000001FF\n"; // only the bootloader's memory
    std::filesystem::create_directory(dir.path() / "folder.hex");
    const RunErrorCase& c = GetParam();
    std::vector<std::string> args{"--json"};
    for (const std::string& a : c.args)
        args.push_back(a == "PROGRAM" ? kProgram : a);
    const CliRun r = runCli(args, dir.path());

    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    const auto objects = jsonLines(r.out);
    ASSERT_EQ(objects.size(), 1u) << r.out;
    const nlohmann::json& o = objects.front();
    std::set<std::string> keys = kRunKeys;
    // The "file" key is absent, not null, when the error is not about a file.
    if (c.file)
        keys.insert("file");
    EXPECT_EQ(keysOf(o), keys) << o;
    // Without a known command the key is still there and holds null.
    EXPECT_EQ(o["command"], c.command ? nlohmann::json(c.command) : nlohmann::json(nullptr));
    // Even with two boards the error belongs to neither of them, so no device or identity is
    // given.
    EXPECT_EQ(o["device"], nullptr);
    EXPECT_EQ(o["identity"], nullptr);
    EXPECT_EQ(o["result"], c.result);
    EXPECT_EQ(o["exitCode"], c.exitCode);
    if (c.file) {
        EXPECT_EQ(o["file"], std::string(c.file) == "PROGRAM" ? kProgram : c.file);
    }
    // Has to end the test on failure, as turning a value that is no string into std::string would
    // throw.
    ASSERT_TRUE(o["error"].is_string());
    const std::string error = o["error"];
    EXPECT_THAT(error, HasSubstr(c.errorPart));
    // The line break in the pattern shows that the whole message matches and not just its
    // beginning.
    EXPECT_THAT(r.err, HasSubstr("pindrel-cli: error: " + error + "\n")) << "the same text as the error line";
    EXPECT_EQ(errorLines(r.err), 1u) << r.err;
}

// The cases with --all and two boards show that a bad file is reported once and not once for each
// board. BadNumber and AllWithRead still name the command although the line is refused.
// UnreadableFile uses a folder with a file's name. FileDoesNotFit relies on the test program
// reaching past 0x5FFF, the last program address of the 2455. The text for a missing file is
// German because it must match the message just as the tool prints it.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CliJsonRunError,
    ::testing::Values(
        RunErrorCase{
            "BadNumber", {"--simulate", "--wait=abc", "detect"}, "detect", "usage error", 2, "--wait", nullptr},
        RunErrorCase{"UnknownCommand", {"frobnicate"}, nullptr, "usage error", 2, "unknown command", nullptr},
        RunErrorCase{"NoCommand", {"--simulate"}, nullptr, "usage error", 2, "no command given", nullptr},
        RunErrorCase{"AllWithRead", {"--all", "read", "out.hex"}, "read", "usage error", 2, "--all works", nullptr},
        RunErrorCase{"MemoryIsTheFirmware",
                     {"--sim-memory", "bad.hex", "flash", "bad.hex"},
                     "flash",
                     "usage error",
                     2,
                     "same file",
                     nullptr},
        RunErrorCase{"MissingFile",
                     {"--all", "--sim-devices", "2", "flash", "missing.hex"},
                     "flash",
                     "the file could not be loaded",
                     4,
                     "nicht gefunden",
                     "missing.hex"},
        RunErrorCase{"UnreadableFile",
                     {"--all", "--sim-devices", "2", "verify", "folder.hex"},
                     "verify",
                     "the file could not be loaded",
                     4,
                     "cannot be read",
                     "folder.hex"},
        RunErrorCase{"MalformedFile",
                     {"--all", "--sim-devices", "2", "flash", "bad.hex"},
                     "flash",
                     "the file could not be loaded",
                     4,
                     "line 1",
                     "bad.hex"},
        RunErrorCase{"FileDoesNotFit",
                     {"--all", "--sim-devices", "2", "flash", "PROGRAM", "--target", "2455"},
                     "flash",
                     "the file does not fit",
                     4,
                     "ends at 0x5FFF",
                     "PROGRAM"},
        RunErrorCase{"FileWithoutProgram",
                     {"--all", "--sim-devices", "2", "verify", "low.hex"},
                     "verify",
                     "no program data in the file",
                     4,
                     "holds no program data",
                     "low.hex"},
        RunErrorCase{"OneBoardMissingFile",
                     {"--simulate", "flash", "missing.hex"},
                     "flash",
                     "the file could not be loaded",
                     4,
                     "nicht gefunden",
                     "missing.hex"},
        RunErrorCase{"InfoMissingFile",
                     {"info", "missing.hex"},
                     "info",
                     "the file could not be loaded",
                     4,
                     "nicht gefunden",
                     "missing.hex"},
        RunErrorCase{
            "InfoMalformedFile", {"info", "bad.hex"}, "info", "the file could not be loaded", 4, "line 1", "bad.hex"}),
    [](const auto& param) { return std::string(param.param.name); });

namespace {

struct JsonStopCase {
    const char* name;
    friend void PrintTo(const JsonStopCase& c, std::ostream* os) { *os << c.name; }
    std::vector<std::string> args;
    const char* stopAfter; // on standard error, where --json puts the log
    int signal;
    int exitCode;
    // One for each simulated board, or one for the whole run if it is stopped while no board is
    // there.
    std::size_t objects;
};

class CliJsonStop : public ::testing::TestWithParam<JsonStopCase> {};

} // namespace

TEST_P(CliJsonStop, CarriesTheProcessesExitCode)
{
    TempDir dir;
    const JsonStopCase& c = GetParam();
    std::vector<std::string> args{"--json"};
    for (const std::string& a : c.args)
        args.push_back(a == "PROGRAM" ? kProgram : a);
    RunningCli cli = startCli(args, dir.path());
    // Standard error goes to .stderr in the test folder while the tool runs, so reading it again
    // and again shows how far the run has come.
    const auto reached = [&] { return readText(dir.path() / ".stderr").find(c.stopAfter) != std::string::npos; };
    // At most 3000 waits of 10 ms, about 30 seconds. A signal sent before the text is there would
    // stop the run in another phase and could change what it reports.
    for (int i = 0; i < 3000 && !reached(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(reached());
    ::kill(cli.pid, c.signal);
    const CliRun r = finishCli(cli);

    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    const auto objects = jsonLines(r.out);
    ASSERT_EQ(objects.size(), c.objects) << r.out;
    for (const auto& o : objects) {
        EXPECT_EQ(o["result"], "interrupted") << o;
        EXPECT_EQ(o["exitCode"], c.exitCode) << o;
    }
    if (c.objects > 1) {
        EXPECT_THAT(r.err, HasSubstr("): interrupted (exit " + std::to_string(c.exitCode) + ")\n"));
    }
}

// The exit code is 128 plus the signal's number: SIGHUP is 1 and gives 129, SIGTERM is 15 and
// gives 143. The realtime timing is there so that the flash is still going when the signal
// arrives. With no device and a wait of 60 seconds, longer than the polling above, Waiting does
// not run out by itself first.
INSTANTIATE_TEST_SUITE_P(
    Signals, CliJsonStop,
    ::testing::Values(
        JsonStopCase{"BoardsMidFlash",
                     {"--all", "--sim-devices", "2", "--sim-timing", "realtime", "flash", "PROGRAM"},
                     "start to flash the control PIC\n",
                     SIGHUP,
                     129,
                     2},
        JsonStopCase{
            "Waiting", {"--sim-devices", "0", "--wait=60", "detect"}, "waiting for the bootloader", SIGTERM, 143, 1}),
    [](const auto& param) { return std::string(param.param.name); });

namespace {

struct StationErrorCase {
    const char* name;
    friend void PrintTo(const StationErrorCase& c, std::ostream* os) { *os << c.name; }
    std::vector<std::string> args; // after --json; PROGRAM is the test program
    int exitCode;
    std::size_t records; // the boards' records before the error's object
    const char* errorPart;
};

class CliJsonStationError : public ::testing::TestWithParam<StationErrorCase> {};

} // namespace

// An error that ends the station is the run's error: after the boards' records, one object
// with the process's own exit code and the error line's text.
TEST_P(CliJsonStationError, EndsWithOneObjectCarryingTheProcessesCode)
{
    TempDir dir;
    const StationErrorCase& c = GetParam();
    std::vector<std::string> args{"--json"};
    for (const std::string& a : c.args)
        args.push_back(a == "PROGRAM" ? kProgram : a);
    const CliRun r = runCli(args, dir.path());

    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    const auto objects = jsonLines(r.out);
    // Has to end the test on failure, as the loop and back() below rely on this many objects.
    ASSERT_EQ(objects.size(), c.records + 1) << r.out;
    for (std::size_t i = 0; i < c.records; ++i)
        EXPECT_TRUE(objects[i].contains("port")) << "a board's record: " << objects[i];
    const nlohmann::json& o = objects.back();
    // The shared key set has no "file", so an error about the log gives its path only in the text.
    EXPECT_EQ(keysOf(o), kRunKeys) << o;
    EXPECT_EQ(o["command"], "station");
    EXPECT_EQ(o["device"], nullptr);
    EXPECT_EQ(o["result"], "error");
    EXPECT_EQ(o["exitCode"], c.exitCode);
    ASSERT_TRUE(o["error"].is_string());
    const std::string error = o["error"];
    EXPECT_THAT(error, HasSubstr(c.errorPart));
    EXPECT_THAT(r.err, HasSubstr("pindrel-cli: error: " + error + "\n")) << "the same text as the error line";
    EXPECT_EQ(errorLines(r.err), 1u) << r.err;
}

// In SerialNumbersRunOut the first board takes 65535, the largest number 16 bits can hold, and
// gives its record. The second, attached at 1.0 on port 1-2, would need 65536, which ends the
// station with exit code 2. In LogCannotBeWritten the first log entry already fails, so no record
// reaches standard output and the error is the only object.
INSTANTIATE_TEST_SUITE_P(
    Station, CliJsonStationError,
    ::testing::Values(StationErrorCase{"SerialNumbersRunOut",
                                       {"--sim-plan", "attach@0:1-1,attach@1.0:1-2", "station", "PROGRAM",
                                        "--serial-at", "0x2000", "--serial-start", "65535"},
                                       2,
                                       1,
                                       "serial number 65536 does not fit u16le"},
                      // A log that takes no byte: the first record cannot be written.
                      StationErrorCase{"LogCannotBeWritten",
                                       {"--sim-plan", "attach@0:1-1", "station", "PROGRAM", "--log", "/dev/full"},
                                       4,
                                       0,
                                       "/dev/full"}),
    [](const auto& param) { return std::string(param.param.name); });

namespace {

struct EarlyExitCase {
    const char* name;
    friend void PrintTo(const EarlyExitCase& c, std::ostream* os) { *os << c.name; }
    std::vector<std::string> args; // without --json
    const char* key;
};

class CliJsonEarlyExit : public ::testing::TestWithParam<EarlyExitCase> {};

} // namespace

// --json keeps standard output to JSON for --help and --version too: one object holding the
// text (the version alone, without the program's name), exit 0.
TEST_P(CliJsonEarlyExit, IsOneObjectHoldingTheText)
{
    TempDir dir;
    const EarlyExitCase& c = GetParam();
    // The run without --json supplies the text that the object must hold, so no version or help
    // text is written down here.
    const CliRun plain = runCli(c.args, dir.path());
    std::vector<std::string> args = c.args;
    // Goes in front because it is given before the command: CommandHelp becomes --json station
    // --help.
    args.insert(args.begin(), "--json");
    const CliRun r = runCli(args, dir.path());

    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto objects = jsonLines(r.out);
    ASSERT_EQ(objects.size(), 1u) << r.out;
    const nlohmann::json& o = objects.front();
    EXPECT_EQ(keysOf(o), std::set<std::string>{c.key}) << o;
    ASSERT_TRUE(o[c.key].is_string()) << o;
    const std::string text = o[c.key];
    // The version needs the program's name and a line break put back to equal the plain output.
    // The help text is compared as it stands, its last line break included.
    EXPECT_EQ(std::string(c.key) == "version" ? "pindrel-cli " + text + "\n" : text, plain.out);
}

INSTANTIATE_TEST_SUITE_P(EarlyExits, CliJsonEarlyExit,
                         ::testing::Values(EarlyExitCase{"Version", {"--version"}, "version"},
                                           EarlyExitCase{"Help", {"--help"}, "help"},
                                           EarlyExitCase{"CommandHelp", {"station", "--help"}, "help"}),
                         [](const auto& param) { return std::string(param.param.name); });
