#pragma once

#include <cstdint>

namespace pindrel {

// Bootloader command codes (byte 0 of a request).
inline constexpr std::uint8_t CmdReadVersion = 0;
inline constexpr std::uint8_t CmdReadFlash = 1;
inline constexpr std::uint8_t CmdWriteFlash = 2;
inline constexpr std::uint8_t CmdEraseFlash = 3;
inline constexpr std::uint8_t CmdWriteEeprom = 5;
inline constexpr std::uint8_t CmdReset = 255;

// Request layout: command, length, address low, high, upper, then data.
inline constexpr std::size_t kCommandByte = 0;
inline constexpr std::size_t kLengthByte = 1;
inline constexpr std::size_t kAddressLowByte = 2;
inline constexpr std::size_t kAddressHighByte = 3;
inline constexpr std::size_t kAddressUpperByte = 4;
inline constexpr std::size_t kDataByte = 5;
inline constexpr std::size_t kHeaderSize = 5;

// Version reply: byte 0 echoes CmdReadVersion, byte 2 is the version, byte 3 must be 1.
inline constexpr std::uint8_t kVersionReplyLength = 4;
inline constexpr std::size_t kVersionByte = 2;
inline constexpr std::size_t kVersionMarkByte = 3;
inline constexpr std::uint8_t kVersionMark = 1;

inline constexpr std::uint8_t kChunkSize = 16;  // bytes per write or read request
inline constexpr std::uint32_t kBlockSize = 64; // bytes cleared by one erase request

inline constexpr std::uint8_t kEepromMarkAddress = 0xFE; // completion mark: two zero bytes
inline constexpr std::uint8_t kEepromMarked = 0x00;
inline constexpr std::uint8_t kEepromErased = 0xFF; // what an erased EEPROM cell holds: no mark

// Fills the three address bytes of a request, low byte first.
template <typename Buffer> void setRequestAddress(Buffer& buffer, std::int32_t address)
{
    const auto a = static_cast<std::uint32_t>(address);
    buffer[kAddressLowByte] = static_cast<std::uint8_t>(a & 0xFF);
    buffer[kAddressHighByte] = static_cast<std::uint8_t>((a >> 8) & 0xFF);
    buffer[kAddressUpperByte] = static_cast<std::uint8_t>((a >> 16) & 0xFF);
}

template <typename Buffer> std::uint32_t requestAddress(const Buffer& buffer)
{
    return static_cast<std::uint32_t>(buffer[kAddressLowByte]) |
           static_cast<std::uint32_t>(buffer[kAddressHighByte]) << 8 |
           static_cast<std::uint32_t>(buffer[kAddressUpperByte]) << 16;
}

} // namespace pindrel
