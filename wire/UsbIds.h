#pragma once

#include <cstdint>

namespace pindrel {

// How the bootloader shows itself on the bus: vendor 0x04D8, product 0xFF0B, one pair of bulk
// endpoints numbered 1. The text forms are what the device link passes to the USB library.
inline constexpr std::uint16_t kBootloaderVendorId = 0x04D8;
inline constexpr std::uint16_t kBootloaderProductId = 0xFF0B;
inline constexpr std::uint8_t kBootloaderEndpoint = 1;
inline constexpr char DeviceIdString[] = "vid_04d8&pid_ff0b";
inline constexpr char EndpointName[] = "\\MCHP_EP1";

} // namespace pindrel
