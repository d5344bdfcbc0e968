#pragma once

#include <cstddef>
#include <string>

namespace pindrel {
class BootloaderModel;
}

namespace pindrel::cli {

// A simulated device's memory kept in an Intel HEX file between runs: program memory at its
// own addresses, the data EEPROM at 0xF00000 as PIC HEX files place it.

// The file of device k: the given one for the first device, "board-1.hex" beside
// "board.hex" for the second, and so on.
std::string simMemoryPath(const std::string& path, std::size_t device);

// Fills the model from the file; false (the model stays a fresh device) when there is no
// such file. Throws HexFileError when it cannot be read.
bool loadSimMemory(BootloaderModel& model, const std::string& path);

// Throws HexFileError when the file cannot be written.
void saveSimMemory(const BootloaderModel& model, const std::string& path);

} // namespace pindrel::cli
