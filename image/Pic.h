#pragma once

#include <array>
#include <cstdint>

#include "wire/Targets.h"

namespace pindrel {

// The model of the target's memories: every cell blank or holding one byte from the file.
struct TPIC {
    std::array<std::int32_t, 0x20000> Flash; // blank -1
    std::array<std::uint16_t, 0x800> Eeprom; // blank 0xFFFF
    std::array<std::uint16_t, 8> Id;         // blank 0xFFFF
    std::array<std::uint16_t, 15> Config;    // blank 0xFFFF

    // Highest address of program data other than 0xFF that lies past the Flash window, so
    // that no upload takes a file whose program it could not hold; -1 when there is none.
    std::int64_t programBeyondWindow = -1;
};

inline constexpr std::int32_t kFlashBlank = -1;
inline constexpr std::uint16_t kCellBlank = 0xFFFF;

// Where HEX-file addresses land. Every other address belongs to no region.
inline constexpr std::uint32_t kFlashWindowStart = 0x000000, kFlashWindowEnd = 0x01FFFF;
inline constexpr std::uint32_t kIdWindowStart = 0x200000, kIdWindowEnd = 0x200007;
inline constexpr std::uint32_t kConfigWindowStart = 0x300000, kConfigWindowEnd = 0x30000D;
inline constexpr std::uint32_t kEepromWindowStart = 0xF00000, kEepromWindowEnd = 0xF003FF;
// The PIC18's program address space: data up to here is program, wherever the image keeps it.
inline constexpr std::uint32_t kProgramSpaceEnd = 0x1FFFFF;

// The one image, in static storage.
extern TPIC PicImage;

// Blanks Flash, then Eeprom, Id and Config, and forgets program data past the window.
void EraseTPIC(TPIC& Image);

// The byte a Flash cell puts on the wire: its low 8 bits, so a blank cell goes out as 0xFF.
inline std::uint8_t flashByte(std::int32_t cell)
{
    return static_cast<std::uint8_t>(cell & 0xFF);
}

} // namespace pindrel
