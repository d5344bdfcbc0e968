#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/Targets.h"

#include "cli/ExitCode.h"
#include "device/sim/SimFaults.h"
#include "device/sim/SimPlan.h"
#include "device/sim/SimTiming.h"

namespace pindrel::cli {

class CliCommand;

// The station's own options.
struct StationOptions {
    std::string log = "pindrel-station.jsonl";
    std::optional<std::size_t> count;    // stop after this many results
    std::optional<std::string> serialAt; // as given: decimal or 0x...
    std::optional<std::uint64_t> serialStart;
    std::uint64_t serialStep = 1;
    std::string serialFormat = "u16le";
    std::vector<std::string> ports; // --device: only these ports; empty: every port
};

struct CliOptions {
    const CliCommand* command = nullptr;
    std::string file;                     // FILE of info, flash and verify; OUT.hex of read
    std::string target{kTargets[0].name}; // as given to --target
    const Target* targetChip = nullptr;   // the row --target names; the parser sets it
    bool fast = false;                    // flash: rewrite only the blocks that differ

    bool simulate = false;
    const Target* simChip = nullptr; // which chip the simulated devices are; the parser sets it
    std::string simMemory;
    std::vector<SimFault> simFaults;
    std::size_t simDevices = 1;
    SimTiming::Mode simTiming = SimTiming::Mode::Off;
    double simAttachAfter = 0;         // seconds until the simulated boards appear
    std::vector<SimPlanEvent> simPlan; // when the boards come and go; empty: all at once

    std::optional<std::string> device; // index from `list`, BUS-PORT or BUS:ADDRESS; not for station
    bool all = false;
    bool verbose = false;
    bool quiet = false;
    std::optional<double> waitSeconds; // --wait: poll this long for a bootloader
    bool json = false;
    StationOptions station;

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
    // With --json, one object instead: {"help": text} or {"version": "2.0.0"}.
    std::string_view earlyExitKey;
    std::string earlyExitValue;
};

// Throws UsageError.
ParsedCommandLine parseCommandLine(int argc, const char* const* argv);

} // namespace pindrel::cli
