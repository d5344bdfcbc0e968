#pragma once

#include <cstdint>
#include <optional>

#include "device/Transport.h"

namespace pindrel {

// The names the device link passes to the six calls, read into a transport's terms.

// "vid_04d8&pid_ff0b": both parts, four hexadecimal digits each, in any case and either
// order; nothing else may follow. Anything else selects no device.
std::optional<UsbDeviceId> parseDeviceId(const char* text);

// "\MCHP_EP1": the endpoint number 1 to 15 behind the prefix.
std::optional<std::uint8_t> parseEndpointName(const char* text);

// Direction 0 (kWriteDirection) is the pipe that is written (bulk OUT), 1 the pipe that is read
// (bulk IN).
std::optional<PipeAddress> pipeAddress(std::uint8_t endpointNumber, std::uint32_t direction);

} // namespace pindrel
