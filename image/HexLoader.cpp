/*
 * Turns an Intel HEX file into a memory image and logs what it needs. LoadFile opens the file and
 * blanks the image, then OpenHexfile16 resets the running maxima and passes each checked record
 * through takeRecord to storeByte, which picks the memory by address. The closing report compares
 * the maxima with the chip's limits. Parsing relies on the image being blank, since a filled cell
 * is taken for a byte given earlier in the same file.
 */
#include "image/HexLoader.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "image/HexRecords.h"
#include "image/Pic.h"
#include "report/Error.h"
#include "report/Frontend.h"
#include "report/HexText.h"
#include "report/Log.h"

namespace pindrel {

namespace {

constexpr int kLoadErrorPanel = 1;
constexpr char kLoadErrorText[] = "!! file load ERROR !!";

// Target addresses are signed 32-bit; a byte beyond this has no address at all.
constexpr std::uint64_t kHighestAddress = 0x7FFFFFFF;

// Stores value in cell; true when the cell already held another value.
template <typename Cell> bool replaces(Cell& cell, Cell blank, std::uint8_t value)
{
    // Repeating the same byte is no conflict: 0x12 over 0x12 gives false, 0x34 over 0x12 gives
    // true. The later value is stored either way.
    const bool other = cell != blank && cell != value;
    cell = value;
    return other;
}

} // namespace

std::unique_ptr<TPIC> readHexImage(const std::string& path)
{
    auto image = std::make_unique<TPIC>();
    LineLog log;
    NullStatusBar status;
    NullMessageBox box;
    HexLoader loader(*image, log, status, box);
    loader.HexFileName = path;
    loader.LoadFile();
    // Reached for a missing file or an empty path, which LoadFile doesn't throw for; other open
    // failures have already thrown.
    if (!loader.FileLoaded)
        throw HexFileError("cannot open the HEX file " + path);
    return image;
}

std::string fileNamePart(const std::string& path)
{
    // The path is UTF-8; on Windows the narrow conversions would take it for the ANSI code page.
    const std::u8string name = std::filesystem::path(std::u8string(path.begin(), path.end())).filename().u8string();
    return std::string(name.begin(), name.end());
}

HexLoader::HexLoader(TPIC& image, Log& log, StatusBar& status, MessageWindow& messageBox)
    : m_image(image), m_log(log), m_status(status), m_messageBox(messageBox)
{
}

void HexLoader::LoadFile()
{
    if (HexFileName.empty())
        return;
    OpenedFile opened = openRegularFile(HexFileName);
    m_opened = std::move(opened.file);
    if (!m_opened) {
        FileLoaded = false;
        m_status.setPanelText(kLoadErrorPanel, kLoadErrorText);
        // Only a missing file gets the gentle reports below; one that exists but can't be read
        // throws after the panel text is set.
        if (!opened.missing)
            throw HexFileError("HEX-file " + HexFileName + " cannot be read: " + opened.reason);
        m_messageBox.showMessage("HEX-File  " + HexFileName + "  nicht gefunden");
        m_log.LogError("HEX-file  " + fileNamePart(HexFileName) + " don't exists");
        return;
    }
    // Blanked only once the file is open, so a failed open leaves the previous image in place. An
    // error in a later record leaves the bytes stored up to then.
    EraseTPIC(m_image);
    FileLoaded = true;
    OpenHexfile16();
    m_status.setPanelText(kLoadErrorPanel, "");
}

void HexLoader::OpenHexfile16()
{
    MaxFlashAddress = 0;
    // Starts at -1 because offset 0 is a real cell: without EEPROM data the report then says 0
    // bytes.
    MaxEepromOffset = -1;
    HasConfigData = false;
    m_notes.clear();
    {
        // Held in a local so that the file closes at the end of this block, before the report, and
        // also when a record throws.
        FileHandle file = std::move(m_opened);
        // Empty when the parse is called without LoadFile having handed over a file.
        if (!file) {
            OpenedFile opened = openRegularFile(HexFileName);
            if (!opened.file)
                throw HexFileError(fileNamePart(HexFileName) + ": the file could not be opened (" + opened.reason +
                                   ")");
            file = std::move(opened.file);
        }
        const std::string name = fileNamePart(HexFileName);
        m_notes.recordsAfterEnd(
            readHexRecords(file.get(), name, [&](const HexRecord& record) { takeRecord(record, name); }));
    }
    writeReport();
}

void HexLoader::takeRecord(const HexRecord& record, const std::string& name)
{
    switch (record.type) {
    case kHexData:
        for (std::size_t i = 0; i < record.data.size(); ++i) {
            // Added in 64 bits so that the sum can't wrap before the check. Two bytes at
            // 0x7FFFFFFF store the first and throw for "data byte 2 of 2".
            const std::uint64_t address = record.address + i;
            if (address > kHighestAddress)
                throw HexFileError(hexLinePlace(name, record.line) + ": data byte " + std::to_string(i + 1) + " of " +
                                   std::to_string(record.data.size()) + " lies at address " + hexText(address, 8) +
                                   ", beyond the highest address " + hexText(kHighestAddress, 8));
            storeByte(static_cast<std::uint32_t>(address), record.data[i]);
        }
        break;
    // Nothing to store: readHexRecords itself stops at the end record and works the segment and
    // upper words into later addresses.
    case kHexEnd:
    case kHexSegment:
    case kHexUpper:
        break;
    default:
        // An unknown type is logged and its bytes skipped; the load goes on.
        m_log.LogError("error in HEX-file, type: " + std::to_string(record.type));
        break;
    }
}

void HexLoader::storeByte(std::uint32_t address, std::uint8_t value)
{
    bool other = false;
    if (address <= kFlashWindowEnd) {
        other = replaces(m_image.Flash[address], kFlashBlank, value);
        MaxFlashAddress = std::max(MaxFlashAddress, static_cast<std::int32_t>(address));
    } else if (address >= kIdWindowStart && address <= kIdWindowEnd) {
        other = replaces(m_image.Id[address - kIdWindowStart], kCellBlank, value);
    } else if (address >= kConfigWindowStart && address <= kConfigWindowEnd) {
        other = replaces(m_image.Config[address - kConfigWindowStart], kCellBlank, value);
        HasConfigData = true;
    } else if (address >= kEepromWindowStart && address <= kEepromWindowEnd) {
        const std::uint32_t cell = address - kEepromWindowStart;
        other = replaces(m_image.Eeprom[cell], kCellBlank, value);
        MaxEepromOffset = std::max(MaxEepromOffset, static_cast<std::int32_t>(cell));
    } else {
        // The byte has no cell in the image, so it is only noted.
        m_notes.dropped(address);
        // 0xFF is left out because it matches blank FLASH; the highest other program address is
        // kept for onlyBlankPastFlashLimit.
        if (address <= kProgramSpaceEnd && value != 0xFF)
            m_image.programBeyondWindow = std::max<std::int64_t>(m_image.programBeyondWindow, address);
    }
    if (other)
        m_notes.replaced(address);
}

void HexLoader::writeReport()
{
    m_log.add("-- HEX-file loaded");
    // Rounds up to whole k: highest address 0x3FF gives 1, 0x400 gives 2.
    m_log.add("-- " + std::to_string(MaxFlashAddress / 1024 + 1) + " k FLASH needed");
    m_log.add("-- " + std::to_string(MaxEepromOffset + 1) + " Byte EEPROM needed");
    // The limit is the last address that fits, not a size. Exceeding it is logged and doesn't stop
    // the load.
    if (MaxFlashAddress > FlashLimit) {
        m_log.LogError("code don't fits into FLASH");
        if (onlyBlankPastFlashLimit())
            m_log.add("-- past " + hexText(FlashLimit, 4) +
                      " the file holds only 0xFF, which blank FLASH holds anyway");
    }
    if (MaxEepromOffset > EepromLimit)
        m_log.LogError("data don't fits into EEPROM");
    if (HasConfigData)
        m_log.add("-- HEX-file contains Config-data");
    m_notes.write(m_log);
    m_log.add("");
}

bool HexLoader::onlyBlankPastFlashLimit() const
{
    // Such a byte lies outside the Flash array, so the scan below could not see it.
    if (m_image.programBeyondWindow >= 0)
        return false;
    // Cells never given and cells given as 0xFF hold different values here, and both count as
    // blank.
    return std::all_of(m_image.Flash.begin() + FlashLimit + 1, m_image.Flash.end(),
                       [](std::int32_t cell) { return cell == kFlashBlank || cell == 0xFF; });
}

} // namespace pindrel
