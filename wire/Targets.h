#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pindrel {

// Everything that tells the chips apart, one row each. A new chip is a new row: the window's
// items, the command line's --target and its help, the upload's end, the loader's limits, the
// simulated chip and the test scripts' chip list read it here.
struct Target {
    std::string_view name;    // on the command line: --target 2550
    std::string_view label;   // the window's choice
    std::string_view part;    // in sentences: "PIC18F2550"
    std::int32_t uploadEnd;   // the last program address written and compared
    std::uint32_t eepromSize; // data EEPROM, in bytes
    std::uint32_t flashSize;  // program memory of the simulated chip, in bytes
};

inline constexpr auto kTargets = std::to_array<Target>({
    {"2550", "PIC18F2550 / 4555", "PIC18F2550", 0x7FFF, 256, 0x8000},
    {"2455", "PIC18F2455 / 4455", "PIC18F2455", 0x5FFF, 256, 0x6000},
});

// The window's target choice: the row at the item's index, and the first row for an index
// outside the table, as the window has always done. Only the window's radio item goes through
// here; every other caller names its target.
constexpr const Target& targetOfItem(int itemIndex)
{
    return itemIndex >= 0 && static_cast<std::size_t>(itemIndex) < kTargets.size()
               ? kTargets[static_cast<std::size_t>(itemIndex)]
               : kTargets[0];
}

// The row with this command-line name, or null.
constexpr const Target* findTarget(std::string_view name)
{
    for (const Target& t : kTargets)
        if (t.name == name)
            return &t;
    return nullptr;
}

// Highest addresses that fit some target: a file reaching past them fits none.
inline constexpr std::int32_t FlashLimit =
    std::max_element(kTargets.begin(), kTargets.end(), [](const Target& a, const Target& b) {
        return a.uploadEnd < b.uploadEnd;
    })->uploadEnd;
inline constexpr std::int32_t EepromLimit =
    static_cast<std::int32_t>(
        std::max_element(kTargets.begin(), kTargets.end(),
                         [](const Target& a, const Target& b) { return a.eepromSize < b.eepromSize; })
            ->eepromSize) -
    1;

// "PIC18F2550 and PIC18F2455", for the help texts.
inline std::string targetPartList()
{
    std::string text;
    for (std::size_t i = 0; i < kTargets.size(); ++i) {
        if (i > 0)
            text += i + 1 == kTargets.size() ? " and " : ", ";
        text += kTargets[i].part;
    }
    return text;
}

} // namespace pindrel
