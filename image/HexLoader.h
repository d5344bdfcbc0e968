#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "image/LoadNotes.h"
#include "platform/RegularFile.h"

namespace pindrel {

struct HexRecord;
struct TPIC;
class Log;
class MessageWindow;
class StatusBar;

// Reads an Intel HEX file into a memory image and reports it to the log. A bad file
// abandons the load with a HexFileError naming the file, the line and what is wrong; the
// file is always closed before the error leaves the loader.
class HexLoader {
  public:
    HexLoader(TPIC& image, Log& log, StatusBar& status, MessageWindow& messageBox);

    // Opens HexFileName: when it does not exist the three reports (status panel 1, message
    // box, log line) and FileLoaded false; when it exists but is no readable regular file a
    // HexFileError with the reason; otherwise blanks the image and parses it with
    // OpenHexfile16. An empty HexFileName does nothing.
    void LoadFile();
    // Parses into the image LoadFile blanked: a cell that already holds a byte counts as given
    // by an earlier record of the same file.
    void OpenHexfile16();

    std::string HexFileName;
    bool FileLoaded = false;
    std::int32_t MaxFlashAddress = 0;
    std::int32_t MaxEepromOffset = -1;
    bool HasConfigData = false;

    TPIC& image() { return m_image; }

  private:
    // Stores a record's bytes, or notes what the record means for the rest of the file.
    void takeRecord(const HexRecord& record, const std::string& name);
    void storeByte(std::uint32_t address, std::uint8_t value);
    void writeReport();
    // True when past FlashLimit the file gives nothing but 0xFF, what blank FLASH holds.
    bool onlyBlankPastFlashLimit() const;

    TPIC& m_image;
    Log& m_log;
    StatusBar& m_status;
    MessageWindow& m_messageBox;
    // The file LoadFile opened, handed to the parse so that the file is opened once.
    FileHandle m_opened;
    LoadNotes m_notes;
};

// The file name part of a path, without its directory.
std::string fileNamePart(const std::string& path);

// Loads a HEX file into a new image without any report, for files the tools write
// themselves. Throws HexFileError when the file cannot be opened or parsed.
std::unique_ptr<TPIC> readHexImage(const std::string& path);

} // namespace pindrel
