#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace pindrel::test {

struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs pindrel-cli with the arguments in `directory`, standard output and error captured.
CliRun runCli(const std::vector<std::string>& args, const std::filesystem::path& directory);

// The same with standard error on a pseudo-terminal, so the progress bar shows; nothing when
// the system offers no pseudo-terminal.
std::optional<CliRun> runCliWithTerminal(const std::vector<std::string>& args, const std::filesystem::path& directory);

// A run still going, its standard output read through a pipe as it comes.
struct RunningCli {
    pid_t pid = -1;
    int out = -1;
    std::string outSoFar;
    std::filesystem::path directory;
};

RunningCli startCli(const std::vector<std::string>& args, const std::filesystem::path& directory);
// Reads standard output until the text has come; false when the tool ended first.
bool waitForOutput(RunningCli& run, const std::string& text);
// Waits for the end and collects the rest.
CliRun finishCli(RunningCli& run);

std::string readText(const std::filesystem::path& path);

} // namespace pindrel::test
