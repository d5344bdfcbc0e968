#include "image/HexLoader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "image/Pic.h"
#include "report/Error.h"
#include "report/Frontend.h"
#include "report/Log.h"

namespace pindrel {

namespace {

constexpr int kLoadErrorPanel = 1;
constexpr char kLoadErrorText[] = "!! file load ERROR !!";

constexpr std::uint8_t kTypeData = 0;
constexpr std::uint8_t kTypeEnd = 1;
constexpr std::uint8_t kTypeSegment = 2;
constexpr std::uint8_t kTypeUpper = 4;

// Target addresses are signed 32-bit; a byte beyond this has no address at all.
constexpr std::uint64_t kHighestAddress = 0x7FFFFFFF;

// What the reader hands back instead of a character.
constexpr int kEndOfLine = -2;
constexpr int kEndOfFile = -3;
// The old DOS end-of-file mark; editors of that time left it behind the last line.
constexpr int kEndOfFileMark = 0x1A;

std::string systemMessage(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

std::string hexText(std::uint64_t value, int digits)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        text += kDigits[(value >> shift) & 0xF];
    return "0x" + text;
}

// Printable characters as themselves, the rest by their code, so the message shows what an
// editor would not.
std::string shownCharacter(int c)
{
    if (c > 0x20 && c < 0x7F)
        return std::string("'") + static_cast<char>(c) + "'";
    return hexText(static_cast<std::uint64_t>(c), 2);
}

bool isMissing(int error)
{
    return error == ENOENT || error == ENOTDIR;
}

// Stores value in cell; true when the cell already held another value.
template <typename Cell> bool replaces(Cell& cell, Cell blank, std::uint8_t value)
{
    const bool other = cell != blank && cell != value;
    cell = value;
    return other;
}

} // namespace

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::unique_ptr<TPIC> readHexImage(const std::string& path)
{
    auto image = std::make_unique<TPIC>();
    LineLog log;
    NullStatusBar status;
    NullMessageBox box;
    HexLoader loader(*image, log, status, box);
    loader.HexFileName = path;
    loader.LoadFile();
    if (!loader.FileLoaded)
        throw HexFileError("cannot open the HEX file " + path);
    return image;
}

std::string fileNamePart(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

// Binary mode, so that CR LF, LF and CR all end a line on every system.
class HexLoader::Reader {
  public:
    Reader(FileHandle file, std::string name) : m_name(std::move(name)), m_file(std::move(file)) {}

    // Reads the record mark, which may be any character, and starts the record's checksum.
    void startRecord()
    {
        m_sum = 0;
        expect("record mark");
        const int c = get();
        if (c == kEndOfFile) {
            const std::uint64_t lines = m_column > 0 ? m_line : m_line - 1;
            throw HexFileError(
                m_name + ": no end-of-file record; " +
                (lines == 0 ? std::string("the file is empty") : "the file ends after line " + std::to_string(lines)));
        }
        if (c == kEndOfLine)
            endsEarly(c);
    }

    // Names what the next digits belong to, for the errors.
    void expect(const char* part, std::size_t index = 0, std::size_t count = 0)
    {
        m_part = part;
        m_index = index;
        m_count = count;
    }

    int digit()
    {
        const int c = get();
        if (c == kEndOfLine || c == kEndOfFile)
            endsEarly(c);
        const int value = HexDigitValue(static_cast<char>(c));
        if (value < 0)
            fail(", column " + std::to_string(m_column) + ": " + shownCharacter(c) + " is not a hexadecimal digit");
        return value;
    }

    void addToSum(std::uint8_t byte) { m_sum = static_cast<std::uint8_t>(m_sum + byte); }
    // The checksum byte that brings the sum of the record's bytes to 0 modulo 256.
    std::uint8_t neededChecksum() const { return static_cast<std::uint8_t>(0x100 - m_sum); }

    // Only blanks may follow a record's checksum: a second record on the same line would
    // otherwise be dropped without a word.
    void endLine()
    {
        for (;;) {
            const int c = get();
            if (c == kEndOfFile)
                return;
            if (c == kEndOfLine) {
                ++m_line;
                m_column = 0;
                return;
            }
            if (c != ' ' && c != '\t')
                fail(", column " + std::to_string(m_column) + ": " + shownCharacter(c) +
                     " follows the record's checksum; a line holds one record");
        }
    }

    // Nothing after the end-of-file record is parsed, so nothing there can be an error; a line
    // whose first character but blanks is a record mark is counted, as a second file appended
    // to the first would give. The rest of the end record's own line counts as such a line.
    std::uint64_t countRecordLines()
    {
        std::uint64_t count = 0;
        bool lineStart = true;
        for (int c = get(); c != kEndOfFile; c = get()) {
            if (c == kEndOfLine) {
                lineStart = true;
                continue;
            }
            if (lineStart && c == ':')
                ++count;
            if (c != ' ' && c != '\t')
                lineStart = false;
        }
        return count;
    }

    [[noreturn]] void fail(const std::string& what) const
    {
        throw HexFileError(m_name + ", line " + std::to_string(m_line) + what);
    }

  private:
    // The next character of the current line, kEndOfLine at CR, LF or CR LF, kEndOfFile at
    // the end of the file or at the end-of-file mark. Nothing is read past that end.
    int get()
    {
        if (m_ended)
            return kEndOfFile;
        const int c = std::getc(m_file.get());
        if (c == EOF) {
            checkRead();
            m_ended = true;
            return kEndOfFile;
        }
        if (c == kEndOfFileMark) {
            m_ended = true;
            return kEndOfFile;
        }
        if (c == '\r') {
            const int next = std::getc(m_file.get());
            if (next == EOF)
                checkRead();
            else if (next != '\n')
                std::ungetc(next, m_file.get());
            return kEndOfLine;
        }
        if (c == '\n')
            return kEndOfLine;
        ++m_column;
        return c;
    }

    void checkRead() const
    {
        if (std::ferror(m_file.get()))
            fail(": the file could not be read (" + systemMessage(errno) + ")");
    }

    [[noreturn]] void endsEarly(int c) const
    {
        std::string part = m_part;
        if (m_count > 0)
            part += " " + std::to_string(m_index) + " of " + std::to_string(m_count);
        fail(std::string(": the ") + (c == kEndOfLine ? "line" : "file") + " ends at column " +
             std::to_string(m_column + 1) + ", before the " + part);
    }

    std::string m_name;
    HexLoader::FileHandle m_file;
    bool m_ended = false;
    std::uint64_t m_line = 1;
    std::uint64_t m_column = 0;
    std::uint8_t m_sum = 0;
    const char* m_part = "";
    std::size_t m_index = 0;
    std::size_t m_count = 0;
};

HexLoader::HexLoader(TPIC& image, Log& log, StatusBar& status, MessageWindow& messageBox)
    : m_image(image), m_log(log), m_status(status), m_messageBox(messageBox)
{
}

namespace {

// Opens the file for reading if it is a regular file. A FIFO is opened without waiting for a
// writer, and refused like a directory: neither is a file to load. On failure the handle is
// empty and error holds errno, or EINVAL with `what` saying what the path is instead.
std::FILE* openRegularFile(const std::string& path, int& error, [[maybe_unused]] std::string& what)
{
#ifdef _WIN32
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        error = EISDIR;
        return nullptr;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    error = file ? 0 : errno;
    return file;
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    if (!known || !S_ISREG(info.st_mode)) {
        error = !known ? errno : S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        if (known && S_ISFIFO(info.st_mode))
            what = "it is a FIFO, not a regular file";
        else if (known && !S_ISDIR(info.st_mode))
            what = "it is not a regular file";
        ::close(fd);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    std::FILE* file = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!file) {
        error = errno;
        ::close(fd);
    }
    return file;
#endif
}

} // namespace

void HexLoader::LoadFile()
{
    if (HexFileName.empty())
        return;
    int error = 0;
    std::string what;
    m_opened.reset(openRegularFile(HexFileName, error, what));
    if (!m_opened) {
        FileLoaded = false;
        m_status.setPanelText(kLoadErrorPanel, kLoadErrorText);
        if (!isMissing(error)) {
            throw HexFileError("HEX-file " + HexFileName +
                               " cannot be read: " + (what.empty() ? systemMessage(error) : what));
        }
        m_messageBox.showMessage("HEX-File  " + HexFileName + "  nicht gefunden");
        m_log.LogError("HEX-file  " + fileNamePart(HexFileName) + " don't exists");
        return;
    }
    EraseTPIC(m_image);
    FileLoaded = true;
    OpenHexfile16();
    m_status.setPanelText(kLoadErrorPanel, "");
}

void HexLoader::OpenHexfile16()
{
    MaxFlashAddress = 0;
    MaxEepromOffset = -1;
    HasConfigData = false;
    m_notes.clear();
    {
        FileHandle file = std::move(m_opened);
        if (!file) {
            int error = 0;
            std::string what;
            file.reset(openRegularFile(HexFileName, error, what));
            if (!file)
                throw HexFileError(fileNamePart(HexFileName) + ": the file could not be opened (" +
                                   (what.empty() ? systemMessage(error) : what) + ")");
        }
        Reader in(std::move(file), fileNamePart(HexFileName));
        readRecords(in);
    }
    writeReport();
}

void HexLoader::readRecords(Reader& in)
{
    std::uint32_t upperWord = 0;
    std::uint32_t segmentWord = 0;
    std::array<std::uint8_t, 255> data{};
    for (;;) {
        in.startRecord();
        in.expect("length byte");
        const std::uint8_t length = ReadHexByte(in);
        in.expect("offset");
        const std::uint16_t offset = ReadHexWord(in);
        in.expect("record type");
        const std::uint8_t type = ReadHexByte(in);

        // Types 2 and 4 carry their word whatever the length byte says.
        std::size_t first = 0;
        std::uint16_t word = 0;
        if (type == kTypeSegment || type == kTypeUpper) {
            in.expect(type == kTypeSegment ? "segment word" : "upper word");
            word = ReadHexWord(in);
            first = 2;
        }
        for (std::size_t i = first; i < length; ++i) {
            in.expect("data byte", i + 1, length);
            data[i] = ReadHexByte(in);
        }
        // Nothing of a record is used before its checksum holds, so a corrupt file is never
        // flashed and then verified against its own corruption.
        const std::uint8_t needed = in.neededChecksum();
        in.expect("checksum");
        const std::uint8_t checksum = ReadHexByte(in);
        if (checksum != needed)
            in.fail(": checksum is " + hexText(checksum, 2) + ", the record's bytes need " + hexText(needed, 2));

        switch (type) {
        case kTypeData:
            for (std::size_t i = 0; i < length; ++i) {
                const std::uint64_t address =
                    std::uint64_t{upperWord} * 0x10000 + std::uint64_t{segmentWord} * 16 + offset + i;
                if (address > kHighestAddress)
                    in.fail(": data byte " + std::to_string(i + 1) + " of " + std::to_string(length) +
                            " lies at address " + hexText(address, 8) + ", beyond the highest address " +
                            hexText(kHighestAddress, 8));
                storeByte(static_cast<std::uint32_t>(address), data[i]);
            }
            break;
        case kTypeEnd:
            m_notes.recordsAfterEnd(in.countRecordLines());
            return;
        case kTypeSegment:
            segmentWord = word;
            break;
        case kTypeUpper:
            upperWord = word;
            break;
        default:
            m_log.LogError("error in HEX-file, type: " + std::to_string(type));
            break;
        }
        in.endLine();
    }
}

std::uint8_t HexLoader::ReadHexByte(Reader& in)
{
    const int high = in.digit();
    const int low = in.digit();
    const auto value = static_cast<std::uint8_t>(high * 16 + low);
    in.addToSum(value);
    return value;
}

std::uint16_t HexLoader::ReadHexWord(Reader& in)
{
    const std::uint8_t high = ReadHexByte(in);
    const std::uint8_t low = ReadHexByte(in);
    return static_cast<std::uint16_t>(high * 0x100 + low);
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
        m_notes.dropped(address);
        if (address <= kProgramSpaceEnd && value != 0xFF)
            m_image.programBeyondWindow = std::max<std::int64_t>(m_image.programBeyondWindow, address);
    }
    if (other)
        m_notes.replaced(address);
}

void HexLoader::writeReport()
{
    m_log.add("-- HEX-file loaded");
    m_log.add("-- " + std::to_string(MaxFlashAddress / 1024 + 1) + " k FLASH needed");
    m_log.add("-- " + std::to_string(MaxEepromOffset + 1) + " Byte EEPROM needed");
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
    if (m_image.programBeyondWindow >= 0)
        return false;
    return std::all_of(m_image.Flash.begin() + FlashLimit + 1, m_image.Flash.end(),
                       [](std::int32_t cell) { return cell == kFlashBlank || cell == 0xFF; });
}

} // namespace pindrel
