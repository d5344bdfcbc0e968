/*
 * Checks how findRegionRanges turns the filled cells of an image into address ranges, region by
 * region. Each test starts from an erased image, fills chosen cells and compares the inclusive
 * ranges reported at the region's base address.
 */
#include <gtest/gtest.h>

#include <memory>

#include "image/Pic.h"
#include "image/Regions.h"

using namespace pindrel;

namespace {

std::unique_ptr<TPIC> blankImage()
{
    auto image = std::make_unique<TPIC>();
    // The erase puts the blank mark in the cells. That mark is neither 0 nor 0xFF, as both count
    // as filled below.
    EraseTPIC(*image);
    return image;
}

// The reference points into the list passed in, so that list must outlive it. An unknown name
// throws, so a misspelled region cannot pass for an empty one.
const std::vector<AddressRange>& rangesOf(const std::vector<RegionRanges>& regions, std::string_view name)
{
    for (const RegionRanges& r : regions)
        if (r.name == name)
            return r.ranges;
    throw std::out_of_range(std::string(name));
}

} // namespace

TEST(Regions, ABlankImageHasNoRangesInItsFourRegions)
{
    const auto regions = findRegionRanges(*blankImage());
    ASSERT_EQ(regions.size(), 4u);
    EXPECT_EQ(regions[0].name, "Flash");
    EXPECT_EQ(regions[1].name, "Id");
    EXPECT_EQ(regions[2].name, "Config");
    EXPECT_EQ(regions[3].name, "Eeprom");
    for (const RegionRanges& r : regions)
        EXPECT_TRUE(r.ranges.empty()) << r.name;
}

TEST(Regions, FilledCellsMakeRangesAtTheirHexAddresses)
{
    auto image = blankImage();
    for (std::size_t a = 0x800; a < 0x810; ++a)
        image->Flash[a] = 0xFF; // from the file, so not blank
    // Cell 0x810 stays blank, so 0x811 starts a range of its own with equal ends.
    image->Flash[0x811] = 0;
    image->Flash[0x1FFFF] = 7;
    image->Id[7] = 1;
    image->Config[0] = 2;
    image->Config[1] = 3;
    image->Config[13] = 4;
    image->Config[14] = 5; // past the window: no file reaches it
    image->Eeprom[0xFF] = 6;
    image->Eeprom[0x400] = 7; // past the window as well

    const auto regions = findRegionRanges(*image);
    EXPECT_EQ(rangesOf(regions, "Flash"),
              (std::vector<AddressRange>{{0x800, 0x80F}, {0x811, 0x811}, {0x1FFFF, 0x1FFFF}}));
    EXPECT_EQ(rangesOf(regions, "Id"), (std::vector<AddressRange>{{0x200007, 0x200007}}));
    EXPECT_EQ(rangesOf(regions, "Config"), (std::vector<AddressRange>{{0x300000, 0x300001}, {0x30000D, 0x30000D}}));
    EXPECT_EQ(rangesOf(regions, "Eeprom"), (std::vector<AddressRange>{{0xF000FF, 0xF000FF}}));
    // Both ends belong to the range: 0x80F - 0x800 + 1 is 16.
    EXPECT_EQ(rangesOf(regions, "Flash")[0].size(), 16u);
}
