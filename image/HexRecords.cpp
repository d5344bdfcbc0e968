#include "image/HexRecords.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "report/Error.h"
#include "report/HexText.h"

namespace pindrel {

namespace {

// What the reader hands back instead of a character.
constexpr int kEndOfLine = -2;
constexpr int kEndOfFile = -3;
// The old DOS end-of-file mark; editors of that time left it behind the last line.
constexpr int kEndOfFileMark = 0x1A;

// Printable characters as themselves, the rest by their code, so the message shows what an
// editor would not.
std::string shownCharacter(int c)
{
    if (c > 0x20 && c < 0x7F)
        return std::string("'") + static_cast<char>(c) + "'";
    return hexText(static_cast<std::uint64_t>(c), 2);
}

// The open file with its line and column.
class Reader {
  public:
    Reader(std::FILE* file, const std::string& name) : m_name(name), m_file(file) {}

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

    // Two digits to a byte, which also counts towards the record's checksum.
    std::uint8_t byte()
    {
        const int high = digit();
        const int low = digit();
        const auto value = static_cast<std::uint8_t>(high * 16 + low);
        m_sum = static_cast<std::uint8_t>(m_sum + value);
        return value;
    }

    // Two bytes, the first one high.
    std::uint16_t word()
    {
        const std::uint8_t high = byte();
        const std::uint8_t low = byte();
        return static_cast<std::uint16_t>(high * 0x100 + low);
    }

    // The checksum byte that brings the sum of the record's bytes to 0 modulo 256.
    std::uint8_t neededChecksum() const { return static_cast<std::uint8_t>(0x100 - m_sum); }

    std::uint64_t line() const { return m_line; }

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

    [[noreturn]] void fail(const std::string& what) const { throw HexFileError(hexLinePlace(m_name, m_line) + what); }

  private:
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

    // The next character of the current line, kEndOfLine at CR, LF or CR LF, kEndOfFile at
    // the end of the file or at the end-of-file mark. Nothing is read past that end.
    int get()
    {
        if (m_ended)
            return kEndOfFile;
        const int c = std::getc(m_file);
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
            const int next = std::getc(m_file);
            if (next == EOF)
                checkRead();
            else if (next != '\n')
                std::ungetc(next, m_file);
            return kEndOfLine;
        }
        if (c == '\n')
            return kEndOfLine;
        ++m_column;
        return c;
    }

    void checkRead() const
    {
        if (std::ferror(m_file))
            fail(": the file could not be read (" + std::error_code(errno, std::generic_category()).message() + ")");
    }

    [[noreturn]] void endsEarly(int c) const
    {
        std::string part = m_part;
        if (m_count > 0)
            part += " " + std::to_string(m_index) + " of " + std::to_string(m_count);
        fail(std::string(": the ") + (c == kEndOfLine ? "line" : "file") + " ends at column " +
             std::to_string(m_column + 1) + ", before the " + part);
    }

    const std::string& m_name;
    std::FILE* m_file;
    bool m_ended = false;
    std::uint64_t m_line = 1;
    std::uint64_t m_column = 0;
    std::uint8_t m_sum = 0;
    const char* m_part = "";
    std::size_t m_index = 0;
    std::size_t m_count = 0;
};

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

std::string hexLinePlace(const std::string& name, std::uint64_t line)
{
    return name + ", line " + std::to_string(line);
}

std::uint64_t readHexRecords(std::FILE* file, const std::string& name,
                             const std::function<void(const HexRecord&)>& onRecord)
{
    Reader in(file, name);
    std::uint64_t upperWord = 0;
    std::uint64_t segmentWord = 0;
    std::array<std::uint8_t, 255> data{};
    for (;;) {
        in.startRecord();
        in.expect("length byte");
        const std::uint8_t length = in.byte();
        in.expect("offset");
        const std::uint16_t offset = in.word();
        in.expect("record type");
        const std::uint8_t type = in.byte();

        // Types 02 and 04 carry their word whatever the length byte says.
        std::size_t first = 0;
        if (type == kHexSegment || type == kHexUpper) {
            in.expect(type == kHexSegment ? "segment word" : "upper word");
            data[0] = in.byte();
            data[1] = in.byte();
            first = 2;
        }
        for (std::size_t i = first; i < length; ++i) {
            in.expect("data byte", i + 1, length);
            data[i] = in.byte();
        }
        // Nothing of a record is handed on before its checksum holds, so a corrupt file is
        // never flashed and then verified against its own corruption.
        const std::uint8_t needed = in.neededChecksum();
        in.expect("checksum");
        const std::uint8_t checksum = in.byte();
        if (checksum != needed)
            in.fail(": checksum is " + hexText(checksum, 2) + ", the record's bytes need " + hexText(needed, 2));

        const HexRecord record{type, upperWord * 0x10000 + segmentWord * 16 + offset,
                               std::span(data).first(std::max<std::size_t>(length, first)), in.line()};
        onRecord(record);
        if (type == kHexEnd)
            return in.countRecordLines();
        if (type == kHexSegment)
            segmentWord = data[0] * 0x100u + data[1];
        if (type == kHexUpper)
            upperWord = data[0] * 0x100u + data[1];
        in.endLine();
    }
}

} // namespace pindrel
