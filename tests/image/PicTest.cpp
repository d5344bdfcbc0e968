/*
 * Pins down what blank means for the device image and what a flash cell sends. Blank flash is -1
 * and blank cells elsewhere are 0xFFFF, both outside the range of a byte, so an unwritten cell
 * differs from a written 0xFF.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "image/Pic.h"

using namespace pindrel;

namespace {

template <typename Cells, typename Value> bool allAre(const Cells& cells, Value value)
{
    return std::all_of(cells.begin(), cells.end(), [value](auto cell) { return cell == value; });
}

} // namespace

TEST(EraseTPIC, BlanksEveryCellOfEveryRegion)
{
    // Filled with values that are not blank first, so a cell the erase skips would show.
    auto image = std::make_unique<TPIC>();
    image->Flash.fill(0x12);
    image->Eeprom.fill(0x34);
    image->Id.fill(0x56);
    image->Config.fill(0x78);

    EraseTPIC(*image);

    EXPECT_EQ(image->Flash[0], -1);
    EXPECT_EQ(image->Flash[0x1FFFF], -1);
    EXPECT_EQ(image->Eeprom[0x7FF], 0xFFFF);
    EXPECT_EQ(image->Id[7], 0xFFFF);
    EXPECT_EQ(image->Config[14], 0xFFFF);
    EXPECT_TRUE(allAre(image->Flash, kFlashBlank));
    EXPECT_TRUE(allAre(image->Eeprom, kCellBlank));
    EXPECT_TRUE(allAre(image->Id, kCellBlank));
    EXPECT_TRUE(allAre(image->Config, kCellBlank));
}

// Before any file is loaded the image holds no byte that a file could have put there.
TEST(PicImage, IsBlankAtStart)
{
    // Holds only while no test run earlier in the same process has changed this global image.
    EXPECT_TRUE(allAre(PicImage.Flash, kFlashBlank));
    EXPECT_TRUE(allAre(PicImage.Eeprom, kCellBlank));
    EXPECT_TRUE(allAre(PicImage.Id, kCellBlank));
    EXPECT_TRUE(allAre(PicImage.Config, kCellBlank));
}

TEST(FlashByte, SendsTheLowEightBits)
{
    // The low eight bits of -1 are 0xFF, so a blank cell and a programmed 0xFF send the same byte.
    EXPECT_EQ(flashByte(kFlashBlank), 0xFF);
    EXPECT_EQ(flashByte(0xFF), 0xFF);
    EXPECT_EQ(flashByte(0x00), 0x00);
    EXPECT_EQ(flashByte(0x5A), 0x5A);
}
