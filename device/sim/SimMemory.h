#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/FileLock.h"
#include "platform/FileReplace.h"

namespace pindrel {

class BootloaderModel;

// A simulated device's memory kept in an Intel HEX file between runs: program memory at its
// own addresses, the data EEPROM at 0xF00000 as PIC HEX files place it.

// The file of device k: the given one for the first device, "board-1.hex" beside
// "board.hex" for the second, and so on.
std::string simMemoryPath(const std::string& path, std::size_t device);

// The bytes of a memory file at addresses the simulated chip has no cell for, by address: a
// save writes them back as they were, so the file never loses what it held beyond the chip.
using OutsideBytes = std::map<std::uint32_t, std::uint8_t>;

// Fills the model from the file, and `outside` with the rest of it; false (the model stays a
// fresh device) when there is no such file. Throws HexFileError when it cannot be read, or
// when it holds data the model's chip cannot hold (cells holding 0xFF are what an erased chip
// holds and do not count).
bool loadSimMemory(BootloaderModel& model, const std::string& path, OutsideBytes* outside = nullptr);

// Replaces the file only once the new one is complete. Throws FileAccessError when it cannot.
void saveSimMemory(const BootloaderModel& model, const std::string& path, const OutsideBytes& outside = {},
                   const FileCalls& calls = FileCalls::system());

// Throws FileAccessError when the file could not be saved at the end of the run: it is no regular
// file, its folder is missing or not writable, or the file itself is not.
void checkSimMemoryWritable(const std::string& path);

// The lock file of a memory file, beside the file its symbolic links lead to: the file itself
// is replaced by a rename at every save, so a lock on it would not exclude the next run.
std::filesystem::path simMemoryLockPath(const std::string& path);

// One device's memory file for a run: checked and locked when opened, so that no other run
// uses it until this one has saved it.
class SimMemoryFile {
  public:
    // Throws FileAccessError when the file cannot be saved or another run holds it.
    explicit SimMemoryFile(std::string path);

    void load(BootloaderModel& model);
    void save(const BootloaderModel& model) const;

  private:
    std::string m_path;
    std::unique_ptr<FileLock> m_lock;
    OutsideBytes m_outside;
};

} // namespace pindrel
