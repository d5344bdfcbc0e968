#include "cli/Session.h"

#include <algorithm>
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
        m_usb = std::make_unique<CancellableUsb>(m_backend->usb(), cancelFlag());
    }
    return *m_usb;
}

void Session::finish()
{
    if (m_backend)
        m_backend->finish();
}

std::vector<SelectedBoard> Session::selectBoards()
{
    const std::vector<AttachedBoard> attached = usb().attachedBoards(DeviceIdString);
    std::vector<SelectedBoard> boards;
    for (std::uint32_t i = 0; i < attached.size(); ++i)
        boards.push_back({i, attached[i]});
    if (m_options.all)
        return boards;
    if (!m_options.device) {
        boards.resize(std::min<std::size_t>(boards.size(), 1));
        return boards;
    }

    const std::string& selection = *m_options.device;
    const auto index = number(selection);
    const auto wanted = index ? std::nullopt : busAddress(selection);
    for (const SelectedBoard& b : boards) {
        const bool named = index    ? b.instance == *index
                           : wanted ? b.attached.location && busAddress(*b.attached.location) == wanted
                                    : b.attached.board.name == selection;
        if (named)
            return {b};
    }
    throw NoSuchDeviceError("no device " + selection + " attached (" + std::to_string(boards.size()) +
                            " attached; see `pindrel-cli list`)");
}

} // namespace pindrel::cli
