#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pindrel::win {

// What the command line of pindrel.exe asks for; the same options as the Qt window's.
struct StartOptions {
    bool simulate = false;
    // The flash size of the simulated device; 0 attaches none.
    std::uint32_t simulatedFlash = 0;
    std::string uploadFile; // testing and automation aid: the upload takes it without asking
    std::string file;       // offered first by the upload's file dialog
    bool showHelp = false;
    bool showVersion = false;
    std::string error; // empty when the command line was understood
};

// arguments in UTF-8, without the program name.
StartOptions parseStartOptions(const std::vector<std::string>& arguments);
std::string startOptionsHelp();

} // namespace pindrel::win
