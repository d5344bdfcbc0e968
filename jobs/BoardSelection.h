#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/UsbLibrary.h"

namespace pindrel {

// A board of the run as the look at the bus found it: its place in that list (how the user
// picks it and how the result lines count it), who it is and where it sits.
struct SelectedBoard {
    std::uint32_t instance = 0;
    AttachedBoard attached;
};

// Which boards the user asked for: every attached one, the one a name picks (its index,
// BUS:ADDRESS or board name), otherwise the first, as the window uses.
struct BoardChoice {
    bool all = false;
    std::optional<std::string> device;
};

struct BoardSelection {
    std::vector<SelectedBoard> boards; // empty when nothing is attached or the named one is not
    std::size_t attached = 0;          // how many the look found
    bool namedMissing = false;         // the choice names a board that is not attached
};

// One look at the bus.
BoardSelection selectBoards(UsbLibrary& usb, const BoardChoice& choice);

} // namespace pindrel
