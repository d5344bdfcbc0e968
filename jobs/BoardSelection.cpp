/*
 * Looks at the bus once and narrows the list of boards found to those the user asked for.
 * selectBoards numbers the whole list first, so an instance is a place among all attached boards,
 * even when one board remains. The helpers decide whether a given name reads as an index or a bus
 * address.
 */
#include "jobs/BoardSelection.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>

#include "wire/UsbIds.h"

namespace pindrel {

namespace {

std::optional<std::uint32_t> number(std::string_view text)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits that fit 32 bits: "3" gives 3, while "3a", "-1" and
    // "4294967296" give nothing.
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

BoardSelection selectBoards(UsbLibrary& usb, const BoardChoice& choice)
{
    const std::vector<AttachedBoard> attached = usb.attachedBoards(DeviceIdString);
    BoardSelection selection;
    selection.attached = attached.size();
    for (std::uint32_t i = 0; i < attached.size(); ++i)
        selection.boards.push_back({i, attached[i]});
    if (choice.all)
        return selection;
    if (!choice.device) {
        selection.boards.resize(std::min<std::size_t>(selection.boards.size(), 1));
        return selection;
    }

    const std::string& name = *choice.device;
    const auto index = number(name);
    // An index wins over a bus address, and that over a board name: "2" picks instance 2 even if
    // some board is named "2".
    const auto wanted = index ? std::nullopt : busAddress(name);
    for (const SelectedBoard& b : selection.boards) {
        const bool named = index    ? b.instance == *index
                           : wanted ? b.attached.location && busAddress(*b.attached.location) == wanted
                                    : b.attached.board.name == name;
        if (named) {
            // b refers into this same vector: the braces copy it before the old elements go, and
            // the loop must end here because its iterators are no longer valid.
            selection.boards = {b};
            return selection;
        }
    }
    selection.boards.clear();
    selection.namedMissing = true;
    return selection;
}

} // namespace pindrel
