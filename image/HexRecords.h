#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>

namespace pindrel {

// Intel HEX record types.
inline constexpr std::uint8_t kHexData = 0x00;
inline constexpr std::uint8_t kHexEnd = 0x01;
inline constexpr std::uint8_t kHexSegment = 0x02; // extended segment address: its word times 16
inline constexpr std::uint8_t kHexUpper = 0x04;   // extended linear address: its word times 0x10000

// One record whose checksum holds.
struct HexRecord {
    std::uint8_t type = kHexData;
    // Of the first data byte: the offset plus the words of the latest type 02 and 04 records.
    // Beyond 32 bits when both are high.
    std::uint64_t address = 0;
    // The bytes after the type; for types 02 and 04 at least their word, whatever the length.
    std::span<const std::uint8_t> data;
    std::uint64_t line = 0;
};

// '0'..'9', 'A'..'F', 'a'..'f' to 0..15; -1 for any other character.
int HexDigitValue(char c);

// How errors name a line of the file: "firmware.hex, line 3".
std::string hexLinePlace(const std::string& name, std::uint64_t line);

// Reads the records of an Intel HEX file up to its end-of-file record and hands each one,
// that record too, to onRecord before the next is read. CR LF, LF and CR all end a line.
// Throws HexFileError naming the file (`name`), the line and the column of what is wrong.
// Returns how many lines after the end record start with a record mark: they are not read.
std::uint64_t readHexRecords(std::FILE* file, const std::string& name,
                             const std::function<void(const HexRecord&)>& onRecord);

} // namespace pindrel
