// SIGINT, SIGTERM and SIGHUP during a flash against the simulated board in real time: the run stops
// after the exchange in flight, says so, saves the simulated memory and writes no mark; a
// second signal ends it at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include "CliRunner.h"
#include "image/HexLoader.h"
#include "image/Pic.h"

extern char** environ;

using namespace pindrel;
using namespace pindrel::test;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::vector<std::string> kRealTimeFlash{"--sim-timing", "realtime", "--sim-memory",
                                              "board.hex",    "flash",    kProgram};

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

namespace {

struct StartCase {
    const char* name;
    friend void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
    std::vector<std::string> args;
};

class CliSignalAtStart : public ::testing::TestWithParam<StartCase> {};

} // namespace

// A SIGINT sent before the tool could have set up anything: started with SIGINT blocked, the
// tool has it waiting from its first instruction on. It is a stop all the same (not ignored,
// not the default action's death): the process exits with the signal's code, and a device
// command touches no board.
TEST_P(CliSignalAtStart, EndsWithTheSignalsCode)
{
    TempDir dir;
    std::vector<std::string> all{PINDREL_CLI_PATH};
    all.insert(all.end(), GetParam().args.begin(), GetParam().args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &blocked);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, ".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::kill(pid, SIGINT);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        ASSERT_EQ(errno, EINTR);

    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT) << readText(dir.file(".stdout"));
    if (std::filesystem::exists(dir.file("board.hex"))) {
        const auto memory = readHexImage(dir.file("board.hex"));
        EXPECT_FALSE(memory->Eeprom[0xFE] == 0 && memory->Eeprom[0xFF] == 0) << "no completion mark at 0xF000FE";
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, CliSignalAtStart,
                         ::testing::Values(StartCase{"Flash", {"--sim-memory", "board.hex", "flash", kProgram}},
                                           StartCase{"NoDevice", {"--version"}}),
                         [](const auto& param) { return std::string(param.param.name); });
