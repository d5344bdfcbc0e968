#include "device/sim/SimMemory.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include "device/sim/BootloaderModel.h"
#include "image/HexLoader.h"
#include "image/HexRecords.h"
#include "image/HexWriter.h"
#include "image/Pic.h"
#include "platform/FileTarget.h"
#include "report/Error.h"
#include "report/HexText.h"

namespace pindrel {

namespace {

// A cell the model has no room for; 0xFF is an erased cell and holds nothing.
template <typename Cells, typename IsData>
void refuseBeyond(const Cells& cells, std::size_t room, std::uint32_t windowStart, IsData isData,
                  const std::string& path, const char* what)
{
    for (std::size_t a = room; a < cells.size(); ++a)
        if (isData(cells[a]))
            throw HexFileError("the simulated memory file " + path + " holds " + what + " at " +
                               hexText(windowStart + a, 6) + ", which the simulated chip cannot hold");
}

// The end-of-file mark some old tools put after the last line; nothing after it is read.
constexpr char kEndOfFileMark = '\x1A';

// The data bytes of a file the HEX loader has already taken, those the chip has no cell for,
// at the addresses the loader gives them; the loader keeps nothing outside its windows.
OutsideBytes bytesOutside(const std::string& path, const BootloaderModel& model)
{
    std::ifstream file(path, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(file), {});
    text.erase(std::min(text.find(kEndOfFileMark), text.size()));
    const auto held = [&model](std::uint64_t address) {
        return address < model.flash().size() ||
               (address >= kEepromWindowStart && address - kEepromWindowStart < model.eeprom().size());
    };

    OutsideBytes outside;
    std::uint64_t upperWord = 0;
    std::uint64_t segmentWord = 0;
    for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
        end = std::min(text.find_first_of("\r\n", start), text.size());
        // Any record mark, then pairs of digits: length, offset, type, data, checksum. CR LF
        // leaves an empty line between the two, and the loader lets no other through.
        const std::size_t pairs = (end - start) / 2;
        const auto byte = [&](std::size_t i) {
            return static_cast<std::uint8_t>(HexDigitValue(text[start + 1 + 2 * i]) * 16 +
                                             HexDigitValue(text[start + 2 + 2 * i]));
        };
        if (pairs < 5)
            continue;
        const std::size_t length = byte(0);
        const std::uint32_t offset = byte(1) * 0x100u + byte(2);
        const std::uint8_t type = byte(3);
        if (type == 1)
            break;
        if (type == 0 && pairs >= 5 + length) {
            for (std::size_t i = 0; i < length; ++i) {
                const std::uint64_t address = upperWord * 0x10000 + segmentWord * 16 + offset + i;
                if (!held(address))
                    outside[static_cast<std::uint32_t>(address)] = byte(4 + i);
            }
        } else if (type == 2 && pairs >= 7) {
            segmentWord = byte(4) * 0x100u + byte(5);
        } else if (type == 4 && pairs >= 7) {
            upperWord = byte(4) * 0x100u + byte(5);
        }
    }
    return outside;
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
    return path.substr(0, path.size() - name.size()) + stem + p.extension().string();
}

bool loadSimMemory(BootloaderModel& model, const std::string& path, OutsideBytes* outside)
{
    if (!std::filesystem::exists(path))
        return false;
    // The loader's report and boxes are for firmware files; this one is the tool's own.
    const auto image = readHexImage(path);

    const auto flashData = [](std::int32_t cell) { return cell != kFlashBlank && flashByte(cell) != 0xFF; };
    const auto cellData = [](std::uint16_t cell) { return cell != kCellBlank && cell != 0xFF; };
    auto& flash = model.flash();
    auto& eeprom = model.eeprom();
    refuseBeyond(image->Flash, flash.size(), kFlashWindowStart, flashData, path, "program data");
    refuseBeyond(image->Eeprom, eeprom.size(), kEepromWindowStart, cellData, path, "EEPROM data");
    refuseBeyond(image->Id, 0, kIdWindowStart, cellData, path, "ID data");
    refuseBeyond(image->Config, 0, kConfigWindowStart, cellData, path, "configuration data");

    for (std::size_t a = 0; a < flash.size(); ++a)
        if (image->Flash[a] != kFlashBlank)
            flash[a] = flashByte(image->Flash[a]);
    for (std::size_t a = 0; a < eeprom.size(); ++a)
        if (image->Eeprom[a] != kCellBlank)
            eeprom[a] = static_cast<std::uint8_t>(image->Eeprom[a]);
    if (outside)
        *outside = bytesOutside(path, model);
    return true;
}

void saveSimMemory(const BootloaderModel& model, const std::string& path, const OutsideBytes& outside,
                   const FileCalls& calls)
{
    // The outside bytes in runs of consecutive addresses, each one segment.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> runs;
    for (const auto& [address, value] : outside) {
        if (runs.empty() || std::uint64_t{runs.back().first} + runs.back().second.size() != address)
            runs.emplace_back(address, std::vector<std::uint8_t>{});
        runs.back().second.push_back(value);
    }
    std::vector<HexSegment> segments{
        HexSegment{kFlashWindowStart, model.flash()},
        HexSegment{kEepromWindowStart, model.eeprom()},
    };
    for (const auto& [address, bytes] : runs)
        segments.push_back(HexSegment{address, bytes});
    std::sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) { return a.address < b.address; });
    writeIntelHexFile(path, segments, calls);
}

void checkSimMemoryWritable(const std::string& path)
{
    if (const WriteTarget target = checkedWriteTarget(path); !target.problem.empty())
        throw FileAccessError("cannot write the simulated memory file " + path + ": " + target.problem +
                              "; nothing was sent");
}

std::filesystem::path simMemoryLockPath(const std::string& path)
{
    std::filesystem::path lock = writeTarget(path).file;
    lock += ".lock";
    return lock;
}

SimMemoryFile::SimMemoryFile(std::string path) : m_path(std::move(path))
{
    checkSimMemoryWritable(m_path);
    const std::filesystem::path lockPath = simMemoryLockPath(m_path);
    m_lock = FileLock::tryLock(lockPath);
    if (!m_lock)
        throw FileAccessError("the simulated memory file " + m_path + " is in use by another run, which holds " +
                              lockPath.string() + "; nothing was sent");
}

void SimMemoryFile::load(BootloaderModel& model)
{
    loadSimMemory(model, m_path, &m_outside);
}

void SimMemoryFile::save(const BootloaderModel& model) const
{
    saveSimMemory(model, m_path, m_outside);
}

} // namespace pindrel
