#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/Targets.h"

#include "cli/CliCommand.h"
#include "cli/ExitCode.h"
#include "device/sim/SimFaults.h"
#include "device/sim/SimPlan.h"
#include "device/sim/SimTiming.h"

namespace pindrel::cli {

// What the command line asked for: the options several commands share, and the named command's
// own.
struct CliOptions {
    const CliCommand* command = nullptr;
    std::string file;                     // FILE of info, flash and verify; OUT.hex of read
    std::string target{kTargets[0].name}; // as given to --target
    const Target* targetChip = nullptr;   // the row --target names; the parser sets it

    bool simulate = false;
    const Target* simChip = nullptr; // which chip the simulated devices are; the parser sets it
    std::string simMemory;
    std::vector<SimFault> simFaults;
    std::size_t simDevices = 1;
    SimTiming::Mode simTiming = SimTiming::Mode::Off;
    double simAttachAfter = 0;         // seconds until the simulated boards appear
    std::vector<SimPlanEvent> simPlan; // when the boards come and go; empty: all at once

    std::vector<std::string> devices;  // every --device, in the line's order
    std::optional<std::string> device; // the one board picked: an index from `list`, BUS-PORT or
                                       // BUS:ADDRESS; unset for a command that takes ports
    bool all = false;
    bool verbose = false;
    bool quiet = false;
    std::optional<double> waitSeconds; // --wait: poll this long for a bootloader
    bool json = false;

    std::unique_ptr<CommandOptions> commandOptions; // the command's own, as its addOptions made them

    bool is(std::string_view commandName) const;
    // The command's own options as the type it made; std::bad_cast for any other.
    template <class Own> Own& own() { return dynamic_cast<Own&>(*commandOptions); }
    template <class Own> const Own& own() const { return dynamic_cast<const Own&>(*commandOptions); }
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
