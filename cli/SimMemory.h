#pragma once

#include <cstddef>
#include <string>

#include "cli/FileReplace.h"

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
// such file. Throws HexFileError when it cannot be read, or when it holds data the model's
// chip cannot hold (cells holding 0xFF are what an erased chip holds and do not count).
bool loadSimMemory(BootloaderModel& model, const std::string& path);

// Replaces the file only once the new one is complete. Throws HexFileError when it cannot.
void saveSimMemory(const BootloaderModel& model, const std::string& path, const FileCalls& calls = FileCalls::system());

// Throws HexFileError when the file could not be saved at the end of the run: its folder is
// missing or not writable, or the file itself is not.
void checkSimMemoryWritable(const std::string& path);

// Whether two paths name the same file, by identity (device and inode) when both exist,
// otherwise by their resolved absolute paths.
bool sameFile(const std::string& a, const std::string& b);

} // namespace pindrel::cli
