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
// The text's lines, without their line ends.
std::vector<std::string> lines(const std::string& text);
// The names in a folder, sorted.
std::vector<std::string> names(const std::filesystem::path& folder);

// The firmware most tests flash.
inline const std::string kProgram = std::string(PINDREL_CLI_TEST_DATA) + "/program.hex";
// Logged right before the first erase of a flash.
inline const std::string kWritePassStarts = "start to flash the control PIC\n";

} // namespace pindrel::test
