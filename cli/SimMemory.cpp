#include "cli/SimMemory.h"

#include <array>
#include <filesystem>
#include <memory>

#include "device/sim/BootloaderModel.h"
#include "image/HexLoader.h"
#include "image/HexWriter.h"
#include "image/Pic.h"
#include "report/Error.h"
#include "report/Frontend.h"
#include "report/Log.h"

namespace pindrel::cli {

std::string simMemoryPath(const std::string& path, std::size_t device)
{
    if (device == 0)
        return path;
    std::filesystem::path p(path);
    const std::string stem = p.stem().string() + "-" + std::to_string(device);
    return (p.parent_path() / (stem + p.extension().string())).string();
}

bool loadSimMemory(BootloaderModel& model, const std::string& path)
{
    if (!std::filesystem::exists(path))
        return false;
    // The loader's report and boxes are for firmware files; this one is the tool's own.
    const auto image = readHexImage(path);

    auto& flash = model.flash();
    for (std::size_t a = 0; a < flash.size() && a < image->Flash.size(); ++a)
        if (image->Flash[a] != kFlashBlank)
            flash[a] = flashByte(image->Flash[a]);
    auto& eeprom = model.eeprom();
    for (std::size_t a = 0; a < eeprom.size() && a < image->Eeprom.size(); ++a)
        if (image->Eeprom[a] != kCellBlank)
            eeprom[a] = static_cast<std::uint8_t>(image->Eeprom[a]);
    return true;
}

void saveSimMemory(const BootloaderModel& model, const std::string& path)
{
    const std::array segments{
        HexSegment{kFlashWindowStart, model.flash()},
        HexSegment{kEepromWindowStart, model.eeprom()},
    };
    writeIntelHexFile(path, segments);
}

} // namespace pindrel::cli
