#pragma once

#include <memory>

#include "device/UsbLibrary.h"

namespace pindrel {

// The USB library for real devices, on libusb-1.0. Devices are matched by the vendor and
// product IDs of the device ID string and numbered by bus, then address; a board is named by
// its bus and port path, with its address as a check, and a link's pipes go to that board or
// fail once it has left. "\MCHP_EPn" opens bulk endpoint n (OUT for direction 0, IN for
// direction 1) on the device's vendor-specific interface. The device stays open and that
// interface claimed while any pipe of it is open, and a quarter of a second beyond, so that an
// upload does not open the device for every exchange; a device that was unplugged meanwhile is
// noticed at the next open. The bus is scanned at detection and when a board is not found.
std::unique_ptr<UsbLibrary> makeLibUsbLibrary();

} // namespace pindrel
