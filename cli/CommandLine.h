#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "wire/Targets.h"
#include <vector>

#include "cli/ExitCode.h"
#include "device/sim/SimulatedUsb.h"

namespace pindrel::cli {

class CliCommand;

struct CliOptions {
    const CliCommand* command = nullptr;
    std::string file;                     // FILE of info, flash and verify; OUT.hex of read
    std::string target{kTargets[0].name}; // as given to --target
    int targetIndex = 0;                  // the window's target item: a row of kTargets
    bool fast = false;                    // flash: rewrite only the blocks that differ

    bool simulate = false;
    int simTargetIndex = 0; // which chip the simulated devices are
    std::string simMemory;
    std::vector<SimFault> simFaults;
    std::size_t simDevices = 1;
    SimTiming::Mode simTiming = SimTiming::Mode::Off;
    double simAttachAfter = 0; // seconds until the simulated boards appear

    std::optional<std::string> device; // index from `list`, or BUS:ADDRESS
    bool all = false;
    bool verbose = false;
    bool quiet = false;
    std::optional<double> waitSeconds; // --wait: poll this long for a bootloader
    bool json = false;

    bool is(std::string_view commandName) const;
};

// A command line that cannot be run; the text is the one-line reason.
class UsageError : public CliError {
  public:
    explicit UsageError(const std::string& what, std::string command = {})
        : CliError(ExitCode::Usage, what), m_command(std::move(command))
    {
    }
    // The command the line named, for the --json object; empty when it named none.
    const std::string& command() const { return m_command; }

  private:
    std::string m_command;
};

struct ParsedCommandLine {
    CliOptions options;
    // Set for --help and --version: print it and exit successfully.
    std::optional<std::string> earlyExitText;
};

// Throws UsageError.
ParsedCommandLine parseCommandLine(int argc, const char* const* argv);

} // namespace pindrel::cli
