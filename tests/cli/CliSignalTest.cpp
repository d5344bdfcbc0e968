// SIGINT, SIGTERM and SIGHUP during a flash against the simulated board in real time: the run stops
// after the exchange in flight, says so, saves the simulated memory and writes no mark; a
// second signal ends it at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <memory>

#include "CliRunner.h"
#include "image/HexLoader.h"
#include "image/Pic.h"

using namespace pindrel;
using namespace pindrel::test;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kProgram = std::string(PINDREL_CLI_TEST_DATA) + "/program.hex";
const std::vector<std::string> kRealTimeFlash{"--sim-timing", "realtime", "--sim-memory",
                                              "board.hex",    "flash",    kProgram};
// Logged right before the first erase.
const std::string kWritePassStarts = "start to flash the control PIC\n";

struct SignalCase {
    const char* name;
    int signal;
    int exitCode;
    const char* signalName;
};

class CliSignal : public ::testing::TestWithParam<SignalCase> {};

} // namespace

TEST_P(CliSignal, StopsAfterTheExchangeInFlightSavesTheMemoryAndWritesNoMark)
{
    TempDir dir;
    const SignalCase& c = GetParam();
    RunningCli cli = startCli(kRealTimeFlash, dir.path());
    ASSERT_TRUE(waitForOutput(cli, kWritePassStarts)) << cli.outSoFar;
    ::kill(cli.pid, c.signal);
    const CliRun r = finishCli(cli);

    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    const std::string line = std::string("\n## interrupted by ") + c.signalName +
                             ": stopped after the exchange in flight; the completion mark was not written\n";
    EXPECT_THAT(r.out, HasSubstr(line));
    EXPECT_THAT(r.out, Not(HasSubstr("\nOK\n")));
    EXPECT_EQ(r.err, std::string("pindrel-cli: error: interrupted by ") + c.signalName + "\n")
        << "the stop is not reported as a failed transfer";

    ASSERT_TRUE(std::filesystem::exists(dir.file("board.hex"))) << "the simulated memory was saved";
    const auto memory = readHexImage(dir.file("board.hex"));
    EXPECT_FALSE(memory->Eeprom[0xFE] == 0 && memory->Eeprom[0xFF] == 0) << "no completion mark at 0xF000FE";
}

INSTANTIATE_TEST_SUITE_P(Signals, CliSignal,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT, 130, "SIGINT"},
                                           SignalCase{"Terminate", SIGTERM, 143, "SIGTERM"},
                                           SignalCase{"HangUp", SIGHUP, 129, "SIGHUP"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(CliSignal, ASecondSignalEndsTheRunAtOnce)
{
    TempDir dir;
    RunningCli cli = startCli(kRealTimeFlash, dir.path());
    ASSERT_TRUE(waitForOutput(cli, kWritePassStarts)) << cli.outSoFar;
    // Held stopped, the tool receives both signals before it can finish the first one's stop.
    ::kill(cli.pid, SIGSTOP);
    int status = 0;
    ASSERT_EQ(::waitpid(cli.pid, &status, WUNTRACED), cli.pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    ::kill(cli.pid, SIGINT);
    ::kill(cli.pid, SIGTERM);
    ::kill(cli.pid, SIGCONT);
    const CliRun r = finishCli(cli);

    EXPECT_THAT(r.exitCode, AnyOf(130, 143));
    EXPECT_THAT(r.out, Not(HasSubstr("## interrupted"))) << "ended without the orderly stop";
    EXPECT_FALSE(std::filesystem::exists(dir.file("board.hex"))) << "ended before saving";
}
