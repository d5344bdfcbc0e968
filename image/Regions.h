#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace pindrel {

struct TPIC;

// Consecutive HEX-file addresses whose cells all came from the file.
struct AddressRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    std::uint32_t size() const { return last - first + 1; }
    friend bool operator==(const AddressRange&, const AddressRange&) = default;
};

struct RegionRanges {
    std::string_view name; // "Flash", "Id", "Config" or "Eeprom", as the image calls them
    std::vector<AddressRange> ranges;
};

// The filled ranges of each region of the image, in the order of their HEX addresses:
// Flash, Id, Config, Eeprom. A cell holding 0xFF from the file counts; a blank one does not.
std::vector<RegionRanges> findRegionRanges(const TPIC& image);

} // namespace pindrel
