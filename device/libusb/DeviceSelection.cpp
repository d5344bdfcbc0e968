#include "device/libusb/DeviceSelection.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace pindrel::libusb {

namespace {

constexpr std::string_view kEndpointPrefix = "\\MCHP_EP";
constexpr std::uint8_t kMaxEndpointNumber = 15;
constexpr std::uint8_t kDirectionIn = 0x80;

std::optional<std::uint16_t> parseHexWord(std::string_view digits)
{
    if (digits.size() != 4)
        return std::nullopt;
    std::uint16_t value = 0;
    for (const char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        value = static_cast<std::uint16_t>(value * 16 + digit);
    }
    return value;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
           });
}

} // namespace

std::optional<DeviceId> parseDeviceId(const char* text)
{
    if (!text)
        return std::nullopt;
    std::optional<std::uint16_t> vendor;
    std::optional<std::uint16_t> product;
    std::string_view rest(text);
    while (true) {
        const std::size_t amp = rest.find('&');
        const std::string_view part = rest.substr(0, amp);
        std::optional<std::uint16_t>* slot = nullptr;
        if (startsWithNoCase(part, "vid_"))
            slot = &vendor;
        else if (startsWithNoCase(part, "pid_"))
            slot = &product;
        if (!slot || slot->has_value())
            return std::nullopt;
        *slot = parseHexWord(part.substr(4));
        if (!slot->has_value())
            return std::nullopt;
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    if (!vendor || !product)
        return std::nullopt;
    return DeviceId{*vendor, *product};
}

std::optional<std::uint8_t> parseEndpointName(const char* text)
{
    if (!text)
        return std::nullopt;
    std::string_view name(text);
    if (!name.starts_with(kEndpointPrefix))
        return std::nullopt;
    name.remove_prefix(kEndpointPrefix.size());
    if (name.empty() || name.size() > 2 || name.front() == '0')
        return std::nullopt;
    unsigned number = 0;
    for (const char c : name) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number > kMaxEndpointNumber)
        return std::nullopt;
    return static_cast<std::uint8_t>(number);
}

std::optional<std::uint8_t> endpointAddress(std::uint8_t endpointNumber, std::uint32_t direction)
{
    if (endpointNumber == 0 || endpointNumber > kMaxEndpointNumber)
        return std::nullopt;
    if (direction == 0)
        return endpointNumber;
    if (direction == 1)
        return static_cast<std::uint8_t>(endpointNumber | kDirectionIn);
    return std::nullopt;
}

std::vector<std::size_t> matchesInOrder(std::span<const Candidate> candidates, const DeviceId& id)
{
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i].vendorId == id.vendorId && candidates[i].productId == id.productId)
            found.push_back(i);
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

std::string missingEndpointHint(std::uint8_t bus, std::uint8_t address, const DeviceId& id,
                                std::uint8_t endpointAddress)
{
    char text[160];
    std::snprintf(text, sizeof text,
                  "The device %04X:%04X at %s has no bulk endpoint 0x%02X on a vendor-specific interface; it is "
                  "not the bootloader this program talks to.",
                  unsigned{id.vendorId}, unsigned{id.productId}, locationText(bus, address).c_str(),
                  unsigned{endpointAddress});
    return text;
}

} // namespace pindrel::libusb
