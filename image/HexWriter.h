#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/FileReplace.h"

namespace pindrel {

// Bytes at consecutive addresses, starting at `address`.
struct HexSegment {
    std::uint32_t address = 0;
    std::span<const std::uint8_t> bytes;
};

inline constexpr std::size_t kHexRecordSize = 16; // data bytes per record

// Intel HEX text for the segments, in their order: a type 04 record whenever the upper
// address word changes, data records of up to 16 bytes that never cross a 16-byte boundary,
// and the end record. Lines end in CR LF, as PIC tools write them.
std::string formatIntelHex(std::span<const HexSegment> segments);

// Replaces the file with formatIntelHex through replaceFile, so that a failed write leaves the
// old file as it was. Throws FileAccessError naming the file, the step and the reason.
void writeIntelHexFile(const std::string& path, std::span<const HexSegment> segments,
                       const FileCalls& calls = FileCalls::system());

} // namespace pindrel
