#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/Transport.h"

namespace pindrel::libusb {

// What the libusb backend makes of the bus and tells the user, kept apart from libusb itself so
// it can be tested without a bus.

struct Candidate {
    std::uint8_t bus = 0;
    std::uint8_t address = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

// Indices of the candidates that match, by bus and then address, so that instance N names the
// same device whatever order the system listed them in.
std::vector<std::size_t> matchesInOrder(std::span<const Candidate> candidates, const UsbDeviceId& id);

// The board's name: bus and port path as Linux names it ("1-4.2"); it stays while the board
// stays in its port, unlike the address.
std::string boardName(std::uint8_t bus, std::span<const std::uint8_t> ports);

// "bus:address", as instanceLocation reports it.
std::string locationText(std::uint8_t bus, std::uint8_t address);
// The device node whose permissions decide whether the device can be opened.
std::string deviceNodePath(std::uint8_t bus, std::uint8_t address);

inline constexpr char kUdevRuleName[] = "70-pindrel.rules";

// The sentence the user sees when a counted device cannot be opened for lack of permission:
// where the udev rule comes from and how to put it in place, or, when it is in place
// (foundRule), how to make udev apply it.
std::string permissionHint(std::uint8_t bus, std::uint8_t address, const std::string& installRulesDir,
                           const std::optional<std::string>& foundRule);
// ... when another program holds the device.
std::string busyHint(std::uint8_t bus, std::uint8_t address);
// ... and when the device carries the IDs but not the bootloader's endpoint.
std::string missingEndpointHint(std::uint8_t bus, std::uint8_t address, const UsbDeviceId& id,
                                std::uint8_t endpointAddress);

} // namespace pindrel::libusb
