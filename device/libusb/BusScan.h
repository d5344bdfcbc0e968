#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "device/libusb/DeviceSelection.h"
#include "device/libusb/LibUsbCalls.h"

namespace pindrel::libusb {

// Finding devices on the bus and the bootloader's endpoints on them.

struct ScannedDevice {
    std::uint8_t bus = 0;
    std::vector<std::uint8_t> ports; // the port path from the root hub
    std::uint8_t address = 0;
    DeviceRef device;
};

// The devices that carry id, by bus and then address, so that instance N names the same device
// whatever order the system listed them in. A scan lists the whole bus: it is made at detection
// and when a board is not found, never for an exchange.
std::vector<ScannedDevice> scanBus(const std::shared_ptr<UsbContext>& context, const UsbDeviceId& id);

struct EndpointPlace {
    int interfaceNumber = -1;
    std::uint16_t maxPacketSize = 0;
};

// The bootloader's pipes live on its vendor-specific interface; an endpoint of the same
// address on any other interface is not ours.
std::optional<EndpointPlace> findBulkEndpoint(const libusb_config_descriptor& config, std::uint8_t address);

} // namespace pindrel::libusb
