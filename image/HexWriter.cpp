/*
 * Turns segments of bytes into Intel HEX text and puts that text in place of a file.
 * formatIntelHex cuts each segment into records and adds them to one string through appendRecord,
 * which also works out each checksum. The text is complete in memory before replaceFile gets it.
 */
#include "image/HexWriter.h"

#include <algorithm>
#include <cstdio>

#include "image/HexRecords.h"

namespace pindrel {

namespace {

void appendRecord(std::string& text, std::uint16_t offset, std::uint8_t type, std::span<const std::uint8_t> data)
{
    // Fits one byte: the callers here pass at most kHexRecordSize bytes.
    const auto length = static_cast<std::uint8_t>(data.size());
    unsigned sum = length + (offset >> 8) + (offset & 0xFFu) + type;
    char field[16];
    std::snprintf(field, sizeof field, ":%02X%04X%02X", length, offset, type);
    text += field;
    for (const std::uint8_t byte : data) {
        std::snprintf(field, sizeof field, "%02X", byte);
        text += field;
        sum += byte;
    }
    // The checksum makes all bytes of the record add up to zero.
    std::snprintf(field, sizeof field, "%02X\r\n", (0x100u - (sum & 0xFFu)) & 0xFFu);
    // The end record sums to 1, so its checksum is FF and the line reads :00000001FF. The outer
    // mask gives 00 when the sum's low byte is zero.
    text += field;
}

} // namespace

std::string formatIntelHex(std::span<const HexSegment> segments)
{
    std::string text;
    // The reader starts with an upper word of zero, so low addresses need no type 04 record.
    std::uint16_t upper = 0;
    for (const HexSegment& segment : segments) {
        std::size_t done = 0;
        while (done < segment.bytes.size()) {
            const std::uint32_t address = segment.address + static_cast<std::uint32_t>(done);
            const auto addressUpper = static_cast<std::uint16_t>(address >> 16);
            if (addressUpper != upper) {
                upper = addressUpper;
                const std::uint8_t word[2] = {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)};
                appendRecord(text, 0, kHexUpper, word);
            }
            // At address 0x1234 the first record takes up to 12 bytes, to 0x1240, and later ones
            // up to 16. As 0x10000 is a multiple of 16, no record runs into another upper word.
            const std::size_t toBoundary = kHexRecordSize - address % kHexRecordSize;
            const std::size_t length = std::min(toBoundary, segment.bytes.size() - done);
            appendRecord(text, static_cast<std::uint16_t>(address & 0xFFFF), kHexData,
                         segment.bytes.subspan(done, length));
            done += length;
        }
    }
    appendRecord(text, 0, kHexEnd, {});
    return text;
}

void writeIntelHexFile(const std::string& path, std::span<const HexSegment> segments, const FileCalls& calls)
{
    replaceFile(path, formatIntelHex(segments), calls);
}

} // namespace pindrel
