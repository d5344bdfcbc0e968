#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/sim/SimulatedUsb.h"

namespace pindrel::cli {

enum class Command { List, Detect, Info, Flash, Verify, Read, Reset };

struct CliOptions {
    Command command = Command::Detect;
    std::string file;    // FILE of info, flash and verify; OUT.hex of read
    int targetIndex = 0; // the window's target item: 0 PIC18F2550, 1 PIC18F2455
    bool fast = false;   // flash: rewrite only the blocks that differ

    bool simulate = false;
    int simTargetIndex = 0; // which chip the simulated devices are
    std::string simMemory;
    std::vector<SimFault> simFaults;
    std::size_t simDevices = 1;
    SimTiming::Mode simTiming = SimTiming::Mode::Off;

    std::optional<std::string> device; // index from `list`, or BUS:ADDRESS
    bool all = false;
    bool verbose = false;
    bool quiet = false;
};

// A command line that cannot be run; the text is the one-line reason.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ParsedCommandLine {
    CliOptions options;
    // Set for --help and --version: print it and exit successfully.
    std::optional<std::string> earlyExitText;
};

// Throws UsageError.
ParsedCommandLine parseCommandLine(int argc, const char* const* argv);

} // namespace pindrel::cli
