/*
 * Keeps a simulated chip's memory in a HEX file from one run to the next and checks the paths used
 * for it. loadSimMemory fills the model from an existing file, and saveSimMemory writes the same
 * two memories back. checkSimMemoryWritable changes nothing on the disk, so it can run before any
 * work whose result would have to be saved.
 */
#include "cli/SimMemory.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "device/sim/BootloaderModel.h"
#include "image/HexLoader.h"
#include "image/Pic.h"
#include "report/Error.h"

namespace pindrel::cli {

namespace {

std::string hexAddress(std::size_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%06zX", address);
    return text;
}

// A cell the model has no room for; 0xFF is an erased cell and holds nothing.
template <typename Cells, typename IsData>
void refuseBeyond(const Cells& cells, std::size_t room, std::uint32_t windowStart, IsData isData,
                  const std::string& path, const char* what)
{
    // Starts at the first cell past the model's memory. A room of 0 therefore checks the whole
    // window, and a room as large as the window checks nothing.
    for (std::size_t a = room; a < cells.size(); ++a)
        if (isData(cells[a]))
            throw HexFileError("the simulated memory file " + path + " holds " + what + " at " +
                               hexAddress(windowStart + a) + ", which the simulated chip cannot hold");
}

} // namespace

std::string simMemoryPath(const std::string& path, std::size_t device)
{
    if (device == 0)
        return path;
    // Only the file name changes: the folder keeps the user's own spelling and separators.
    std::filesystem::path p(path);
    const std::string name = p.filename().string();
    const std::string stem = p.stem().string() + "-" + std::to_string(device);
    // For "sim/board.hex" and device 1, the name's 9 characters are cut from the 13 of the path,
    // leaving "sim/", and "board-1" and ".hex" are put on.
    return path.substr(0, path.size() - name.size()) + stem + p.extension().string();
}

bool loadSimMemory(BootloaderModel& model, const std::string& path)
{
    if (!std::filesystem::exists(path))
        return false;
    // The loader's report and boxes are for firmware files; this one is the tool's own.
    const auto image = readHexImage(path);

    // A blank cell is ruled out before flashByte is asked for its byte.
    const auto flashData = [](std::int32_t cell) { return cell != kFlashBlank && flashByte(cell) != 0xFF; };
    const auto cellData = [](std::uint16_t cell) { return cell != kCellBlank && cell != 0xFF; };
    auto& flash = model.flash();
    auto& eeprom = model.eeprom();
    // All four checks come before the first cell is copied, so a refused file leaves the model as
    // it was.
    refuseBeyond(image->Flash, flash.size(), kFlashWindowStart, flashData, path, "program data");
    refuseBeyond(image->Eeprom, eeprom.size(), kEepromWindowStart, cellData, path, "EEPROM data");
    // The model takes no ID or configuration cells, so the room is 0 and a single data cell in
    // either window refuses the file.
    refuseBeyond(image->Id, 0, kIdWindowStart, cellData, path, "ID data");
    refuseBeyond(image->Config, 0, kConfigWindowStart, cellData, path, "configuration data");

    // Cells that are blank in the image are skipped and the model keeps what it holds there. The
    // index runs over the model's memory, so the image's window must be at least as long.
    for (std::size_t a = 0; a < flash.size(); ++a)
        if (image->Flash[a] != kFlashBlank)
            flash[a] = flashByte(image->Flash[a]);
    for (std::size_t a = 0; a < eeprom.size(); ++a)
        if (image->Eeprom[a] != kCellBlank)
            eeprom[a] = static_cast<std::uint8_t>(image->Eeprom[a]);
    return true;
}

void saveSimMemory(const BootloaderModel& model, const std::string& path, const FileCalls& calls)
{
    const std::array segments{
        HexSegment{kFlashWindowStart, model.flash()},
        HexSegment{kEepromWindowStart, model.eeprom()},
    };
    replaceHexFile(path, segments, calls);
}

void checkSimMemoryWritable(const std::string& path)
{
    std::error_code error;
    std::filesystem::path target(path);
    // For a link, the folder and file to check are those it points to. weakly_canonical also
    // accepts a target that does not exist yet.
    if (std::filesystem::is_symlink(target, error))
        target = std::filesystem::weakly_canonical(target, error);
    // A bare file name has an empty parent path, which access could not look up; "." stands for
    // the current folder.
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    // The new file is made beside the old one and renamed over it: the folder must take it.
    const auto refuse = [&](const std::string& what) {
        // The reason is read from errno, so this must be called right after the failed check,
        // before another call can change it.
        throw HexFileError("cannot write the simulated memory file " + path + ": " + what + ": " +
                           std::strerror(errno) + "; nothing was sent");
    };
#ifdef _WIN32
    // The C runtime knows no search permission, and refuses to be asked for it.
    constexpr int kFolderAccess = W_OK;
#else
    // Making or renaming an entry in a folder needs search permission on it as well as write
    // permission.
    constexpr int kFolderAccess = W_OK | X_OK;
#endif
    if (::access(folder.string().c_str(), kFolderAccess) != 0)
        refuse("its folder " + folder.string());
    // A file that does not exist yet is fine, since the save creates it; only an existing one must
    // be writable.
    if (::access(target.string().c_str(), F_OK) == 0 && ::access(target.string().c_str(), W_OK) != 0)
        refuse("the file");
    if (std::filesystem::is_directory(target, error)) {
        // is_directory does not report through errno, so the code that refuse prints is set by
        // hand.
        errno = EISDIR;
        refuse("the file");
    }
}

bool sameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    // equivalent needs files that exist. It also sees two hard links to one file as the same,
    // which comparing paths would miss.
    if (std::filesystem::exists(a, error) && std::filesystem::exists(b, error))
        return std::filesystem::equivalent(a, b, error);
    // absolute comes first so that a relative path with no existing part is still compared with
    // its folder. "a/../b.hex" and "b.hex" come out equal when a is not a link.
    return std::filesystem::weakly_canonical(std::filesystem::absolute(a), error) ==
           std::filesystem::weakly_canonical(std::filesystem::absolute(b), error);
}

} // namespace pindrel::cli
