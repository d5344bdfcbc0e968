#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "TempDir.h"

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

std::string readText(const std::filesystem::path& path);

} // namespace pindrel::test
