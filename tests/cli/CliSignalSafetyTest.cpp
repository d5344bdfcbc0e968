// Signals that must not leave damage behind: output to a reader that went away does not end
// an upload, and a second signal during the final save leaves no temporary file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "CliRunner.h"
#include "image/HexLoader.h"
#include "image/Pic.h"

extern char** environ;

using namespace pindrel;
using namespace pindrel::test;
using ::testing::AnyOf;

namespace {

int exitCodeOf(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The tool with its standard output, and with `errorToo` its standard error, on a pipe whose
// reader has already gone: every line it writes there meets a closed pipe.
int runIntoClosedPipe(const std::vector<std::string>& args, const std::filesystem::path& directory, bool errorToo)
{
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    ::close(fds[0]);
    std::vector<std::string> all{PINDREL_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (errorToo)
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (error != 0)
        throw std::runtime_error("cannot start " + all.front());
    return exitCodeOf(pid);
}

std::vector<std::string> temporaryFiles(const std::filesystem::path& directory, const std::string& target)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        if (entry.path().filename().string().starts_with("." + target + "."))
            names.push_back(entry.path().filename().string());
    return names;
}

struct PipeCase {
    const char* name;
    friend void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }
    std::vector<std::string> extra;
    bool errorToo;
};

class CliClosedPipe : public ::testing::TestWithParam<PipeCase> {};

} // namespace

TEST_P(CliClosedPipe, DoesNotEndTheUpload)
{
    TempDir dir;
    const PipeCase& c = GetParam();
    std::vector<std::string> args = c.extra;
    for (const std::string& a : {std::string("--sim-memory"), std::string("board.hex"), std::string("flash"), kProgram})
        args.push_back(a);
    EXPECT_EQ(runIntoClosedPipe(args, dir.path(), c.errorToo), 0) << "141 is death by SIGPIPE";

    ASSERT_TRUE(std::filesystem::exists(dir.file("board.hex"))) << "the simulated memory was saved";
    const auto memory = readHexImage(dir.file("board.hex"));
    const auto program = readHexImage(kProgram);
    for (std::size_t a = 0x800; a < 0x8000; ++a)
        if (program->Flash[a] != -1) {
            ASSERT_EQ(memory->Flash[a], program->Flash[a]) << "at " << a;
        }
    EXPECT_TRUE(memory->Eeprom[0xFE] == 0 && memory->Eeprom[0xFF] == 0) << "the completion mark was written";
}

INSTANTIATE_TEST_SUITE_P(Outputs, CliClosedPipe,
                         ::testing::Values(PipeCase{"Log", {}, false}, PipeCase{"LogAndErrors", {}, true},
                                           PipeCase{"Json", {"--json"}, true},
                                           PipeCase{"TwoBoards", {"--all", "--sim-devices", "2"}, true}),
                         [](const auto& param) { return std::string(param.param.name); });

// The save is caught in flight: the tool is stopped as soon as its temporary file appears, and
// while it is stopped and the file still there (not yet renamed) it gets two signals. A stop
// that came after the rename says nothing and is tried again.
TEST(CliSignalDuringSave, ASecondSignalRemovesTheTemporaryFile)
{
    constexpr int kTries = 20;
    constexpr int kCaughtEnough = 3;
    int caught = 0;
    for (int attempt = 0; attempt < kTries && caught < kCaughtEnough; ++attempt) {
        TempDir dir;
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
        RunningCli cli = startCli({"--sim-memory", "board.hex", "detect"}, dir.path());

        // The first file the tool creates that is the save's temporary one.
        std::string temporary;
        alignas(inotify_event) char buffer[4096];
        while (temporary.empty()) {
            pollfd ready{watch, POLLIN, 0};
            // Only a guard against a tool that never saves; no time is measured.
            if (::poll(&ready, 1, 10000) <= 0)
                break;
            const ssize_t n = ::read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && std::string(event->name).starts_with(".board.hex."))
                    temporary = event->name;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        ::close(watch);
        ASSERT_FALSE(temporary.empty()) << "the tool made no temporary file";

        ::kill(cli.pid, SIGSTOP);
        int status = 0;
        ASSERT_EQ(::waitpid(cli.pid, &status, WUNTRACED), cli.pid);
        if (!WIFSTOPPED(status)) { // it had ended already
            ::close(cli.out);
            EXPECT_EQ(temporaryFiles(dir.path(), "board.hex"), std::vector<std::string>{});
            continue;
        }
        const bool inFlight = std::filesystem::exists(dir.path() / temporary);
        ::kill(cli.pid, SIGINT);
        ::kill(cli.pid, SIGTERM);
        ::kill(cli.pid, SIGCONT);
        const CliRun r = finishCli(cli);

        EXPECT_EQ(temporaryFiles(dir.path(), "board.hex"), std::vector<std::string>{}) << "attempt " << attempt;
        if (inFlight) {
            ++caught;
            EXPECT_THAT(r.exitCode, AnyOf(130, 143)) << r.out << r.err;
            EXPECT_FALSE(std::filesystem::exists(dir.file("board.hex"))) << "ended before the rename";
        }
    }
    if (caught == 0)
        GTEST_SKIP() << "the save was never caught in flight in " << kTries << " attempts";
}
