#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace pindrel {

// Everything that tells the chips apart, one row each. A new chip is a new row: the window's
// choice, the command line's --target, the upload's end and the simulated chip read it here.
struct Target {
    std::string_view name;   // on the command line: --target 2550
    std::string_view label;  // the window's choice
    std::int32_t uploadEnd;  // the last program address written and compared
    std::uint32_t flashSize; // program memory of the simulated chip, in bytes
};

inline constexpr std::array<Target, 2> kTargets{{
    {"2550", "PIC18F2550 / 4555", 0x7FFF, 0x8000},
    {"2455", "PIC18F2455 / 4455", 0x5FFF, 0x6000},
}};

// The row at index; an index outside the table counts as the first row, as the window's
// target choice has always done.
constexpr const Target& targetAt(int index)
{
    return index >= 0 && static_cast<std::size_t>(index) < kTargets.size() ? kTargets[static_cast<std::size_t>(index)]
                                                                           : kTargets[0];
}

// The index of the row with this command-line name, or -1.
constexpr int targetIndexOf(std::string_view name)
{
    for (std::size_t i = 0; i < kTargets.size(); ++i)
        if (kTargets[i].name == name)
            return static_cast<int>(i);
    return -1;
}

} // namespace pindrel
