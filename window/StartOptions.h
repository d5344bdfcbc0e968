#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/sim/SimBench.h"

namespace pindrel {

// What the command line of the window (`pindrel`, `pindrel.exe`) asks for.
struct StartOptions {
    enum class Backend { Usb, Simulated };

    Backend backend = Backend::Usb;
    // The flash size of the simulated device; 0 attaches none.
    std::uint32_t simulatedFlash = 0;
    // Testing and automation aid: the file the upload chooses without asking.
    std::string uploadFile;
    // The file the upload's file dialog offers first; empty when none was given.
    std::string file;
    bool showHelp = false;
    bool showVersion = false;
    std::string error; // empty when the command line was understood
};

// Whether the line asks for the station's window (--station before any "--"); then the
// arguments but --station are the tool's station options.
bool asksForStation(const std::vector<std::string>& arguments);
std::vector<std::string> withoutStation(const std::vector<std::string>& arguments);

// arguments in UTF-8 (native bytes for file names), without the program name.
StartOptions parseStartOptions(const std::vector<std::string>& arguments);

// The simulated bench the options ask for (one board of the chosen chip, or none attached);
// nothing when the window is to use USB.
std::optional<SimBenchSettings> simulatedBench(const StartOptions& options);

// The help, its usage line naming `program`.
std::string startOptionsHelp(std::string_view program);

// What the program answers before any window opens: the error on standard error (exit code
// 2), else the help or the version on standard output (0). None when the window is to open.
std::optional<int> answerBeforeWindow(const StartOptions& options, std::string_view program, std::string_view version);

} // namespace pindrel
