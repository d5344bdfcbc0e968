// What scripts and test rigs rely on: --wait for a board that comes late, --json on standard
// output, and one error line on standard error for every failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "CliRunner.h"

using namespace pindrel::test;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The line end is part of the text, so a match means the whole line has arrived.
const std::string kWaiting = "waiting for the bootloader (04D8:FF0B)\u2026\n";

// Each search starts one character after the last match, so overlapping matches count too: "aa"
// occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Every line of standard output as JSON; a line that does not parse fails the test.
std::vector<nlohmann::json> jsonLines(const std::string& out)
{
    std::vector<nlohmann::json> objects;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // The last argument turns exceptions off: a line that is not JSON comes back as a
        // discarded value, which is_object() then rejects with the line in the message.
        nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
        EXPECT_TRUE(object.is_object()) << "not a JSON object: " << line;
        // Every object needs these six keys, even with no board attached; a key whose value is
        // null counts as present.
        for (const char* key : {"device", "identity", "command", "result", "exitCode", "seconds"})
            EXPECT_TRUE(object.contains(key)) << key << " missing in " << line;
        // A bad line is kept as well, so the callers' size checks count every line of output.
        objects.push_back(std::move(object));
    }
    return objects;
}

} // namespace

TEST(CliWait, GoesOnWhenTheBoardAppearsLate)
{
    TempDir dir;
    const CliRun r = runCli({"--sim-attach-after", "0.5", "--wait=20", "detect"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // The waiting line must appear once for the whole wait, not once for each look for the board.
    EXPECT_EQ(occurrences(r.out, kWaiting), 1u) << r.out;
    EXPECT_THAT(r.out, HasSubstr(kWaiting + "-- Bootloader, V. 2\n"));
    EXPECT_EQ(r.err, "");

    // This second run puts standard error on a terminal, where the spinner shows; the block is
    // left out when the system has no pseudo-terminal.
    if (const auto terminal = runCliWithTerminal({"--sim-attach-after", "0.5", "--wait=20", "detect"}, dir.path())) {
        EXPECT_EQ(terminal->exitCode, 0);
        EXPECT_THAT(terminal->err, HasSubstr("\r| waiting for the bootloader  0 s")) << "the spinner, on a terminal";
    }

    // The board would come after 30 s, but without --wait the tool gives up at once with exit code
    // 3.
    const CliRun without = runCli({"--sim-attach-after", "30", "detect"}, dir.path());
    EXPECT_EQ(without.exitCode, 3) << "without --wait the late board is not there yet";
}

TEST(CliWait, EndsWithThreeWhenNoBootloaderComes)
{
    TempDir dir;
    // The bad-version case has a board attached that still does not count as an answering
    // bootloader, so its wait runs out just as with no board at all. Even list, which otherwise
    // only reports, has to fail this way.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--sim-devices", "0", "--wait=0.3", "detect"},
          std::vector<std::string>{"--sim-fault", "bad-version", "--wait=0.3", "flash", kProgram},
          std::vector<std::string>{"--sim-devices", "0", "--wait=0.3", "list"}}) {
        const CliRun r = runCli(args, dir.path());
        EXPECT_EQ(r.exitCode, 3) << args.back();
        // The whole of standard error is compared, so a second error line would fail the test too.
        EXPECT_EQ(r.err, "pindrel-cli: error: no bootloader (04D8:FF0B) answered within 0.3 s\n") << args.back();
    }
}

TEST(CliWait, CtrlCEndsTheWaitCleanly)
{
    TempDir dir;
    // The wait of 60 s is far longer than the test needs, so only the signal can end it early.
    RunningCli cli = startCli({"--sim-devices", "0", "--wait=60", "detect"}, dir.path());
    // Sending the signal only after this line makes sure it meets the wait itself and not the
    // tool's start.
    ASSERT_TRUE(waitForOutput(cli, kWaiting));
    ::kill(cli.pid, SIGINT);
    const CliRun r = finishCli(cli);
    EXPECT_EQ(r.exitCode, 130);
    // waitFor gives 130 for a tool killed by SIGINT as well, so it is this line that shows the
    // tool caught the signal and ended in order.
    EXPECT_EQ(r.err, "pindrel-cli: error: interrupted by SIGINT\n");

    // startCli truncates .stderr, so a waiting line found there comes from this run.
    RunningCli json = startCli({"--json", "--sim-devices", "0", "--wait=60", "detect"}, dir.path());
    // Under --json the waiting line goes to standard error, a file here.
    const auto waiting = [&] { return readText(dir.path() / ".stderr").find(kWaiting) != std::string::npos; };
    // A file offers nothing to block on, so it is polled: 3000 rounds of 10 ms allow about 30 s
    // before the assertion below fails.
    for (int i = 0; i < 3000 && !waiting(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(waiting());
    ::kill(json.pid, SIGINT);
    const CliRun jsonRun = finishCli(json);
    EXPECT_EQ(jsonRun.exitCode, 130);
    // at(0) throws when there is no object, which fails the test cleanly where plain indexing
    // would be undefined.
    EXPECT_EQ(jsonLines(jsonRun.out).at(0)["result"], "interrupted");
}

struct JsonCase {
    const char* name;
    // "PROGRAM" is replaced by the path in kProgram when the test runs. Options go before the
    // command and a file name comes last, because the test finds the command by its position from
    // the end.
    std::vector<std::string> args;
    int exitCode;
    std::vector<int> boardExitCodes; // one object per board, in this order
};

class CliJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(CliJson, StandardOutputIsOneObjectPerBoard)
{
    TempDir dir;
    const JsonCase& c = GetParam();
    std::vector<std::string> args{"--json"};
    for (const std::string& a : c.args)
        args.push_back(a == "PROGRAM" ? kProgram : a);
    const CliRun r = runCli(args, dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    const auto objects = jsonLines(r.out);
    // An assertion, so that a wrong number of objects stops here with the raw output instead of a
    // comparison of lists.
    ASSERT_EQ(objects.size(), c.boardExitCodes.size()) << r.out;
    std::vector<int> codes;
    for (const auto& o : objects)
        codes.push_back(o["exitCode"]);
    // Only a case that has --all as its first argument is sorted, and its expected codes must then
    // be listed in ascending order, as in {0, 0, 5}.
    if (c.args.front() == "--all")
        std::sort(codes.begin(), codes.end()); // parallel boards end in any order
    EXPECT_EQ(codes, c.boardExitCodes);
    // When the last argument is a file, the command is the one before it: {"--simulate", "flash",
    // "PROGRAM"} gives "flash". Otherwise the last argument is the command, as in "detect".
    for (const auto& o : objects)
        EXPECT_EQ(o["command"], c.args.back() == "PROGRAM" || c.args.back().ends_with(".hex")
                                    ? c.args[c.args.size() - 2]
                                    : c.args.back());
}

// With no board the tool still writes one object, carrying code 3. Verify has no flash before it
// and expects 1, the same code as a flash that ends with differences. In the last case one of
// three boards fails with 5, and that becomes the exit code of the whole run.
INSTANTIATE_TEST_SUITE_P(
    Commands, CliJson,
    ::testing::Values(JsonCase{"List", {"--sim-devices", "2", "list"}, 0, {0, 0}},
                      JsonCase{"ListNothing", {"--sim-devices", "0", "list"}, 3, {3}},
                      JsonCase{"Detect", {"--simulate", "detect"}, 0, {0}},
                      JsonCase{"DetectNoDevice", {"--sim-devices", "0", "detect"}, 3, {3}},
                      JsonCase{"Info", {"info", "PROGRAM"}, 0, {0}},
                      JsonCase{"InfoMissingFile", {"info", "missing.hex"}, 4, {4}},
                      JsonCase{"Flash", {"--simulate", "flash", "PROGRAM"}, 0, {0}},
                      JsonCase{"FlashWithDifferences", {"--sim-fault", "stuck@0x800", "flash", "PROGRAM"}, 1, {1}},
                      JsonCase{"Verify", {"--simulate", "verify", "PROGRAM"}, 1, {1}},
                      JsonCase{"Read", {"--simulate", "read", "out.hex"}, 0, {0}},
                      JsonCase{"Reset", {"--simulate", "reset"}, 0, {0}},
                      JsonCase{"NoSuchDevice", {"--sim-devices", "1", "--device", "5", "reset"}, 3, {3}},
                      JsonCase{"AllWithOneFailing",
                               {"--all", "--sim-devices", "3", "--sim-fault", "timeout@50", "flash", "PROGRAM"},
                               5,
                               {0, 0, 5}}),
    [](const auto& param) { return std::string(param.param.name); });

// GoogleTest registers the parameterised tests as Commands/CliJson, so this plain test can share
// the name without a fixture clash.
TEST(CliJson, AFailedFlashNamesItsFirstDifferencesAndTheLogGoesToStandardError)
{
    TempDir dir;
    const CliRun r = runCli({"--json", "--sim-fault", "stuck@0x800", "flash", kProgram}, dir.path());
    const auto objects = jsonLines(r.out);
    ASSERT_EQ(objects.size(), 1u) << r.out;
    const auto& o = objects.front();
    EXPECT_EQ(o["device"], 0);
    EXPECT_EQ(o["identity"], "1-1");
    EXPECT_EQ(o["location"], "1:2");
    EXPECT_EQ(o["result"], "Flash-Error");
    // The stuck address is the only one that differs: the file wants 0x10 there and the board
    // reads back 0xFF.
    EXPECT_EQ(o["differenceCount"], 1);
    ASSERT_EQ(o["differences"].size(), 1u);
    EXPECT_EQ(o["differences"][0]["address"], 0x800);
    EXPECT_EQ(o["differences"][0]["expected"], 0x10);
    EXPECT_EQ(o["differences"][0]["found"], 0xFF);
    // Under --json the log moves to standard error, which keeps standard output parseable line by
    // line.
    EXPECT_THAT(r.err, AllOf(HasSubstr("-- Bootloader, V. 2\n"), HasSubstr("\nFlash-Error\n")));

    const auto missing = jsonLines(runCli({"--json", "--simulate", "flash", "missing.hex"}, dir.path()).out);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0]["result"], "the file could not be loaded");
    // The program needs 32 K of flash, as the info report below confirms, which is more than this
    // target has.
    const auto tooLarge =
        jsonLines(runCli({"--json", "--simulate", "flash", kProgram, "--target", "2455"}, dir.path()).out);
    ASSERT_EQ(tooLarge.size(), 1u);
    EXPECT_EQ(tooLarge[0]["result"], "the file does not fit");
    // The folder no/such does not exist, so the failure is in writing the file, not in reading the
    // board.
    const auto unwritable = jsonLines(runCli({"--json", "--simulate", "read", "no/such/out.hex"}, dir.path()).out);
    ASSERT_EQ(unwritable.size(), 1u);
    EXPECT_THAT(unwritable[0]["error"].get<std::string>(), HasSubstr("cannot write no/such/out.hex"));

    const auto none = jsonLines(runCli({"--json", "--sim-devices", "0", "flash", kProgram}, dir.path()).out);
    ASSERT_EQ(none.size(), 1u);
    // With no board these keys are present but null, so a script can read them without first
    // testing for them.
    EXPECT_EQ(none[0]["device"], nullptr);
    EXPECT_EQ(none[0]["identity"], nullptr);
    EXPECT_EQ(none[0]["result"], "no device attached");

    const CliRun info = runCli({"--json", "info", kProgram}, dir.path());
    const auto report = jsonLines(info.out).at(0);
    EXPECT_EQ(report["report"]["flashKNeeded"], 32);
    EXPECT_EQ(report["report"]["eepromBytesNeeded"], 4);
    EXPECT_EQ(report["report"]["configData"], true);
    // `last` is inclusive: 0x1000 to 0x101F is 0x1F + 1 = 32 bytes.
    EXPECT_EQ(report["regions"]["Flash"][1], (nlohmann::json{{"first", 0x1000}, {"last", 0x101F}, {"bytes", 32}}));
    EXPECT_EQ(report["regions"]["Id"].size(), 1u);
}

TEST(CliErrors, NoDeviceAlsoSaysSoOnStandardError)
{
    TempDir dir;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--sim-devices", "0", "detect"},
                                                 std::vector<std::string>{"--sim-devices", "0", "flash", kProgram},
                                                 std::vector<std::string>{"--sim-devices", "0", "read", "out.hex"},
                                                 std::vector<std::string>{"--sim-devices", "0", "reset"}}) {
        const CliRun r = runCli(args, dir.path());
        // args[2] is the command in all four lists, while the last argument is sometimes a file
        // name.
        EXPECT_EQ(r.exitCode, 3) << args[2];
        EXPECT_EQ(r.err, "pindrel-cli: error: no device attached (no USB device 04D8:FF0B found)\n") << args[2];
        // Standard output keeps its own notice, and the error line must not show up there as well.
        EXPECT_THAT(r.out, AllOf(HasSubstr("##  NO device detected!\n"), Not(HasSubstr("error"))));
    }
}
