/*
 * Turns the link's text and number arguments into the typed values a Transport takes. Each parser
 * accepts the whole text or returns nothing, a null pointer included, so callers need a single
 * check and no half-read id gets through.
 */
#include "device/UsbNames.h"

#include <algorithm>
#include <string_view>

namespace pindrel {

namespace {

constexpr std::string_view kEndpointPrefix = "\\MCHP_EP";
constexpr std::uint8_t kMaxEndpointNumber = 15;
constexpr std::size_t kHexWordDigits = 4;

// Exactly four digits, so the value always fits 16 bits. "04d8" runs 0, 4, 77, 1240, which is
// 0x04d8.
std::optional<std::uint16_t> parseHexWord(std::string_view digits)
{
    if (digits.size() != kHexWordDigits)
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

std::optional<UsbDeviceId> parseDeviceId(const char* text)
{
    if (!text)
        return std::nullopt;
    std::optional<std::uint16_t> vendor;
    std::optional<std::uint16_t> product;
    std::string_view rest(text);
    while (true) {
        const std::size_t amp = rest.find('&');
        // Without a further '&', amp is npos and the part is all that remains.
        const std::string_view part = rest.substr(0, amp);
        std::optional<std::uint16_t>* slot = nullptr;
        if (startsWithNoCase(part, "vid_"))
            slot = &vendor;
        else if (startsWithNoCase(part, "pid_"))
            slot = &product;
        // Refuses an unknown part and a second vid_ or pid_. The two may come in either order, but
        // a trailing '&' leaves an empty part, which fails here.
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
    return UsbDeviceId{*vendor, *product};
}

std::optional<std::uint8_t> parseEndpointName(const char* text)
{
    if (!text)
        return std::nullopt;
    std::string_view name(text);
    // Case matters here, unlike in the device id.
    if (!name.starts_with(kEndpointPrefix))
        return std::nullopt;
    name.remove_prefix(kEndpointPrefix.size());
    // One or two digits without a leading zero, so each endpoint has one spelling: "1" passes,
    // "01" and "0" do not. "16" passes too and is stopped by the range check below.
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

// Checks the range itself, as the number need not come from parseEndpointName. A direction other
// than the two constants gives no address.
std::optional<PipeAddress> pipeAddress(std::uint8_t endpointNumber, std::uint32_t direction)
{
    if (endpointNumber == 0 || endpointNumber > kMaxEndpointNumber)
        return std::nullopt;
    if (direction == kWriteDirection)
        return PipeAddress{endpointNumber, PipeDirection::Out};
    if (direction == kReadDirection)
        return PipeAddress{endpointNumber, PipeDirection::In};
    return std::nullopt;
}

} // namespace pindrel
