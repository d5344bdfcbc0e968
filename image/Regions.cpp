/*
 * Finds which addresses of each memory region hold bytes, by scanning the image's cells for values
 * other than blank. findRegionRanges pairs each array with its address window and blank value, and
 * filledRanges walks the cells once, growing the last range or starting a new one.
 */
#include "image/Regions.h"

#include <algorithm>
#include <span>

#include "image/Pic.h"

namespace pindrel {

namespace {

template <typename Cell>
std::vector<AddressRange> filledRanges(std::span<const Cell> cells, std::uint32_t windowStart, std::uint32_t windowEnd,
                                       Cell blank)
{
    std::vector<AddressRange> ranges;
    // Cells past the window (Eeprom's upper half, the last Config cell) no file can reach.
    const std::size_t count = std::min<std::size_t>(cells.size(), windowEnd - windowStart + 1);
    for (std::size_t i = 0; i < count; ++i) {
        if (cells[i] == blank)
            continue;
        const auto address = windowStart + static_cast<std::uint32_t>(i);
        // Cells are visited in rising order, so an address can touch just the last range: with Id
        // cells 0, 1, 2 and 5 filled, the ranges are 0x200000..0x200002 and 0x200005..0x200005.
        if (!ranges.empty() && ranges.back().last + 1 == address)
            ranges.back().last = address;
        else
            ranges.push_back({address, address});
    }
    return ranges;
}

} // namespace

std::vector<RegionRanges> findRegionRanges(const TPIC& image)
{
    return {
        {"Flash", filledRanges<std::int32_t>(image.Flash, kFlashWindowStart, kFlashWindowEnd, kFlashBlank)},
        {"Id", filledRanges<std::uint16_t>(image.Id, kIdWindowStart, kIdWindowEnd, kCellBlank)},
        {"Config", filledRanges<std::uint16_t>(image.Config, kConfigWindowStart, kConfigWindowEnd, kCellBlank)},
        {"Eeprom", filledRanges<std::uint16_t>(image.Eeprom, kEepromWindowStart, kEepromWindowEnd, kCellBlank)},
    };
}

} // namespace pindrel
