/*
 * Starts the command-line tool as a child process and hands a test its exit code, standard output
 * and standard error. The blocking calls capture into files in the run's directory, or into a
 * pseudo-terminal for standard error, and return once the child has ended. startCli instead puts
 * standard output on a pipe that waitForOutput and finishCli drain through one shared RunningCli.
 * finishCli closes that run: it closes the pipe, reaps the child and removes the error file, so
 * nothing may use the RunningCli's descriptor or pid afterwards.
 */
#include "CliRunner.h"

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace pindrel::test {

namespace {

// The pointers lead into the strings of `args` itself, so the caller must keep that vector alive
// and unchanged until the spawn is done.
std::vector<char*> argvFor(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    return argv;
}

int waitFor(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    // A child killed by a signal maps to 128 plus its number, as in a shell: SIGINT is 2 and gives
    // 130. A tool that catches SIGINT and exits with 130 looks the same here.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Starts the tool in `directory` with the given descriptors for its standard output and error.
pid_t spawnCli(const std::vector<std::string>& args, const std::filesystem::path& directory, int outFd, int errFd)
{
    std::vector<std::string> all{PINDREL_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    auto argv = argvFor(all);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // dup2 leaves the new descriptor without close-on-exec, so the pipe end that startCli opens
    // with O_CLOEXEC still reaches the child as its standard output.
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    // Relative file names among the arguments, such as out.hex, therefore resolve inside the
    // test's own directory.
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno; `pid` means something only
    // when it returns 0.
    const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + all.front());
    return pid;
}

} // namespace

std::string readText(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        result.push_back(text.substr(start, end - start));
    // Only a last line without a line end is added here: "a\n\nb" gives "a", "" and "b", while
    // "a\n" gives just "a".
    if (start < text.size())
        result.push_back(text.substr(start));
    return result;
}

std::vector<std::string> names(const std::filesystem::path& folder)
{
    std::vector<std::string> result;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        result.push_back(entry.path().filename().string());
    // directory_iterator promises no order, so comparisons need the sort.
    std::sort(result.begin(), result.end());
    return result;
}

CliRun runCli(const std::vector<std::string>& args, const std::filesystem::path& directory)
{
    // The names are fixed, so two runs at the same time need different directories.
    const auto outPath = directory / ".stdout";
    const auto errPath = directory / ".stderr";
    const int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = spawnCli(args, directory, outFd, errFd);
    ::close(outFd);
    ::close(errFd);
    CliRun run;
    // The files are complete only once the child has ended, so the wait comes before reading them.
    run.exitCode = waitFor(pid);
    run.out = readText(outPath);
    run.err = readText(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return run;
}

RunningCli startCli(const std::vector<std::string>& args, const std::filesystem::path& directory)
{
    int pipeFds[2];
    // Close-on-exec keeps the child from inheriting the read end, and its spare copy of the write
    // end.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const int errFd = ::open((directory / ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    RunningCli run;
    run.pid = spawnCli(args, directory, pipeFds[1], errFd);
    run.out = pipeFds[0];
    run.directory = directory;
    ::close(pipeFds[1]);
    ::close(errFd);
    return run;
}

bool waitForOutput(RunningCli& run, const std::string& text)
{
    char buffer[4096];
    // The search covers all output so far, so a text split over two reads is found, and one that
    // came earlier returns without reading.
    while (run.outSoFar.find(text) == std::string::npos) {
        const ssize_t n = ::read(run.out, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        run.outSoFar.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

CliRun finishCli(RunningCli& run)
{
    char buffer[4096];
    // Draining comes before waitFor: a child with more output than the pipe holds would block in
    // its write and never end.
    for (ssize_t n; (n = ::read(run.out, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        run.outSoFar.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(run.out);
    CliRun result;
    result.exitCode = waitFor(run.pid);
    result.out = run.outSoFar;
    result.err = readText(run.directory / ".stderr");
    std::filesystem::remove(run.directory / ".stderr");
    return result;
}

std::optional<CliRun> runCliWithTerminal(const std::vector<std::string>& args, const std::filesystem::path& directory)
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return std::nullopt;
    const auto outPath = directory / ".stdout";
    const int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = spawnCli(args, directory, outFd, slave);
    ::close(outFd);
    ::close(slave);

    // Read until the tool's end closes the terminal's last writer (EIO on Linux), so it
    // never blocks on a full terminal buffer.
    CliRun run;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0)
            run.err.append(buffer, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    ::close(master);
    run.exitCode = waitFor(pid);
    run.out = readText(outPath);
    std::filesystem::remove(outPath);
    return run;
}

} // namespace pindrel::test
