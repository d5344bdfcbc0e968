#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pindrel {

struct TPIC;
struct Target;

// How a serial number is laid into program memory: a 16- or 32-bit little-endian word, or
// decimal ASCII digits padded with zeros to a fixed width.
struct SerialFormat {
    enum class Kind { U16Le, U32Le, Ascii };
    Kind kind = Kind::U16Le;
    std::size_t width = 2; // bytes in program memory

    // As the command line spells it: "u16le", "u32le", "ascii:8".
    std::string text() const;
};

// The longest ASCII serial: 20 digits hold every 64-bit number.
inline constexpr std::size_t kMaxAsciiSerialWidth = 20;

// Reads "u16le", "u32le" or "ascii:WIDTH" (1 to 20). Throws std::invalid_argument.
SerialFormat parseSerialFormat(std::string_view text);

// The bytes of the number in the format; nothing when it does not fit.
std::optional<std::vector<std::uint8_t>> encodeSerial(const SerialFormat& format, std::uint64_t number);

// The number the bytes hold in the format, as encodeSerial writes it; nothing for anything else
// (blank cells, a stray byte, digits not padded as the format pads them).
std::optional<std::uint64_t> decodeSerial(const SerialFormat& format, const std::vector<std::uint8_t>& bytes);

// Why the serial's cells at address cannot take a serial in this image for this target: outside
// 0x800..the target's end, or not blank (0xFF) in the file; empty when they can.
std::string serialPlacementProblem(const TPIC& image, const Target& target, std::uint32_t address,
                                   const SerialFormat& format);

// Puts the bytes into the image's program memory from address on.
void patchSerial(TPIC& image, std::uint32_t address, const std::vector<std::uint8_t>& bytes);

} // namespace pindrel
