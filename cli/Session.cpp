#include "cli/Session.h"

#include <charconv>
#include <optional>
#include <string_view>

#include "device/DeviceLink.h"

namespace pindrel::cli {

namespace {

std::optional<std::uint32_t> number(std::string_view text)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "1:5" and "001:005" name the same device.
std::optional<std::pair<std::uint32_t, std::uint32_t>> busAddress(std::string_view text)
{
    const auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const auto bus = number(text.substr(0, colon));
    const auto address = number(text.substr(colon + 1));
    if (!bus || !address)
        return std::nullopt;
    return std::pair{*bus, *address};
}

} // namespace

Session::Session(const CliOptions& options, Console& console, JsonOutput* json)
    : m_options(options), m_console(console), m_json(json)
{
}

UsbLibrary& Session::usb()
{
    if (!m_backend) {
        m_backend = openBackend(m_options);
        m_usb = std::make_unique<InterruptibleUsb>(m_backend->usb());
    }
    return *m_usb;
}

void Session::finish()
{
    if (m_backend)
        m_backend->finish();
}

std::uint32_t Session::attachedCount()
{
    const std::int32_t count = usb()._MPUSBGetDeviceCount(DeviceIdString);
    return count > 0 ? static_cast<std::uint32_t>(count) : 0;
}

std::vector<std::uint32_t> Session::selectedInstances()
{
    if (m_options.all) {
        std::vector<std::uint32_t> all(attachedCount());
        for (std::uint32_t i = 0; i < all.size(); ++i)
            all[i] = i;
        return all;
    }
    if (!m_options.device)
        return {0};

    const std::string& selection = *m_options.device;
    const std::uint32_t count = attachedCount();
    if (const auto index = number(selection)) {
        if (*index < count)
            return {*index};
    } else if (const auto wanted = busAddress(selection)) {
        for (std::uint32_t i = 0; i < count; ++i) {
            const auto location = usb().instanceLocation(i);
            if (location && busAddress(*location) == wanted)
                return {i};
        }
    } else {
        for (std::uint32_t i = 0; i < count; ++i)
            if (boardNameOf(i) == selection)
                return {i};
    }
    throw NoSuchDeviceError("no device " + selection + " attached (" + std::to_string(count) +
                            " attached; see `pindrel-cli list`)");
}

std::string Session::boardNameOf(std::uint32_t instance)
{
    return usb().boardAt(instance, DeviceIdString).name;
}

std::string Session::locationOf(std::uint32_t instance)
{
    if (const auto location = usb().instanceLocation(instance))
        return *location;
    return "device " + std::to_string(instance);
}

} // namespace pindrel::cli
