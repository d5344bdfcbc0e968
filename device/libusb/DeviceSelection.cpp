/*
 * Chooses and orders devices by plain numbers, and builds the names and sentences that describe
 * them to the user. The functions keep no state and touch neither libusb nor the file system, so
 * whatever they need to know, such as an installed rule's path, is passed in. The hints share
 * locationText, so a device is written the same way in each.
 */
#include "device/libusb/DeviceSelection.h"

#include <algorithm>
#include <cstdio>

namespace pindrel::libusb {

std::vector<std::size_t> matchesInOrder(std::span<const Candidate> candidates, const UsbDeviceId& id)
{
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i].vendorId == id.vendorId && candidates[i].productId == id.productId)
            found.push_back(i);
    // Bus decides first, address only within a bus: matching devices listed as 2:3, 1:9, 1:4 give
    // the indices 2, 1, 0.
    std::sort(found.begin(), found.end(), [&](std::size_t a, std::size_t b) {
        const Candidate& x = candidates[a];
        const Candidate& y = candidates[b];
        return x.bus != y.bus ? x.bus < y.bus : x.address < y.address;
    });
    return found;
}

std::string boardName(std::uint8_t bus, std::span<const std::uint8_t> ports)
{
    std::string name = std::to_string(bus) + "-";
    // A dot goes before each port but the first: bus 3 with ports 1, 2, 4 gives "3-1.2.4", and
    // with no ports "3-0".
    for (std::size_t i = 0; i < ports.size(); ++i)
        name += (i ? "." : "") + std::to_string(ports[i]);
    if (ports.empty())
        name += "0"; // the root hub itself
    return name;
}

std::string locationText(std::uint8_t bus, std::uint8_t address)
{
    return std::to_string(bus) + ":" + std::to_string(address);
}

std::string deviceNodePath(std::uint8_t bus, std::uint8_t address)
{
    // Both numbers are at most 255, so the path takes 20 characters plus the terminator; bus 1,
    // address 12 gives /dev/bus/usb/001/012.
    char path[32];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", unsigned{bus}, unsigned{address});
    return path;
}

std::string permissionHint(std::uint8_t bus, std::uint8_t address, const std::string& installRulesDir,
                           const std::optional<std::string>& foundRule)
{
    const std::string start = "No permission to open the bootloader at " + locationText(bus, address) + " (" +
                              deviceNodePath(bus, address) + ")";
    const std::string reload = "sudo udevadm control --reload-rules && sudo udevadm trigger";
    if (foundRule)
        return start + ", although the udev rule " + *foundRule + " is installed: run " + reload +
               ", plug the device in again and use it from a local desktop login, to which the rule gives access.";
    return start + ". Install the udev rule " + kUdevRuleName +
           ", which gives the desktop user access: " + "sudo cmake --install on the build puts it into " +
           installRulesDir + ", or from the source tree sudo cp " + "packaging/udev/" + kUdevRuleName +
           " /etc/udev/rules.d/; then run " + reload + " and plug the device in again.";
}

std::string busyHint(std::uint8_t bus, std::uint8_t address)
{
    return "The bootloader at " + locationText(bus, address) +
           " is in use by another program; close that program and try again.";
}

std::string missingEndpointHint(std::uint8_t bus, std::uint8_t address, const UsbDeviceId& id,
                                std::uint8_t endpointAddress)
{
    // With its widest numbers the sentence has 137 characters and fits; a longer wording may need
    // a larger array, since snprintf cuts off what does not fit.
    char text[160];
    std::snprintf(text, sizeof text,
                  "The device %04X:%04X at %s has no bulk endpoint 0x%02X on a vendor-specific interface; it is "
                  "not the bootloader this program talks to.",
                  unsigned{id.vendorId}, unsigned{id.productId}, locationText(bus, address).c_str(),
                  unsigned{endpointAddress});
    return text;
}

} // namespace pindrel::libusb
