#pragma once

#include <memory>

#include "device/Transport.h"

namespace pindrel {

// Real devices on libusb-1.0. Devices are matched by vendor and product ID and listed by bus,
// then address; a board is named by its bus and port path, with its address as a check, and its
// pipes go to that board or fail once it has left. Endpoint n opens bulk endpoint n on the
// device's vendor-specific interface. The device stays open and that interface claimed while
// any pipe of it is open, and a quarter of a second beyond, so that an upload does not open the
// device for every exchange; a device that was unplugged meanwhile is noticed at the next open.
// The bus is scanned when boards are listed and when a board is not found.
std::unique_ptr<Transport> makeLibUsbTransport();

} // namespace pindrel
