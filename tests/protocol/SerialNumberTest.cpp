/*
 * Checks how a serial number becomes bytes, how its format is read from text, and where in a flash
 * image it may be placed. The parsed format serves both encoding and placement, since its width
 * decides how many cells from the address on must be free. The placement cases run before the
 * image is patched, because they rely on its blank cells.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "image/Pic.h"
#include "protocol/SerialNumber.h"
#include "wire/Targets.h"

using namespace pindrel;
using Bytes = std::vector<std::uint8_t>;

TEST(SerialNumber, EncodesEachFormatOrSaysItDoesNotFit)
{
    struct Case {
        const char* format;
        std::uint64_t number;
        std::optional<Bytes> bytes;
    };
    // A number too large for its format gives nullopt instead of a truncated value: 65535 still
    // fits two bytes, 65536 does not. The ascii form pads with zeros, so 42 in four digits is
    // 0042.
    for (const Case& c : {Case{"u16le", 0x1234, Bytes{0x34, 0x12}}, Case{"u16le", 65535, Bytes{0xFF, 0xFF}},
                          Case{"u16le", 65536, std::nullopt}, Case{"u32le", 0x01020304, Bytes{4, 3, 2, 1}},
                          Case{"u32le", 0x100000000, std::nullopt}, Case{"ascii:4", 42, Bytes{'0', '0', '4', '2'}},
                          Case{"ascii:4", 9999, Bytes{'9', '9', '9', '9'}}, Case{"ascii:4", 10000, std::nullopt},
                          Case{"ascii:1", 0, Bytes{'0'}}}) {
        EXPECT_EQ(encodeSerial(parseSerialFormat(c.format), c.number), c.bytes) << c.format << " " << c.number;
    }
}

TEST(SerialNumber, ReadsFormatsAndRefusesOthers)
{
    EXPECT_EQ(parseSerialFormat("ascii:20").width, 20u);
    EXPECT_EQ(parseSerialFormat("u32le").text(), "u32le");
    EXPECT_EQ(parseSerialFormat("ascii:7").text(), "ascii:7");
    for (const char* text : {"", "u8", "U16LE", "ascii", "ascii:", "ascii:0", "ascii:21", "ascii:4x", "u16be"})
        EXPECT_THROW(parseSerialFormat(text), std::invalid_argument) << text;
}

// The serial's cells must lie in what the upload writes and be blank in the file.
TEST(SerialNumber, PlacementNeedsBlankCellsInTheWrittenRange)
{
    auto image = std::make_unique<TPIC>();
    EraseTPIC(*image);
    image->Flash[0x1001] = 0x12;
    image->Flash[0x2000] = 0xFF; // written by the file, but as blank as an erased cell
    const SerialFormat u32 = parseSerialFormat("u32le");
    struct Case {
        std::uint32_t address;
        const char* problem; // empty: fine
    };
    // Four bytes at 0x7FFC end exactly on 0x7FFF, while at 0x7FFD they run one past it. 0x0FFE is
    // in range, but its fourth cell is 0x1001, which already holds 0x12.
    for (const Case& c :
         {Case{0x0800, ""}, Case{0x2000, ""}, Case{0x7FFC, ""}, Case{0x07FF, "must lie in 0x0800..0x7FFF"},
          Case{0x7FFD, "must lie in"}, Case{0x0FFE, "0x12 at 0x1001"}}) {
        const std::string problem = serialPlacementProblem(*image, kTargets[0], c.address, u32);
        if (std::string(c.problem).empty())
            EXPECT_EQ(problem, "") << std::hex << c.address;
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << std::hex << c.address << ": " << problem;
    }
    EXPECT_NE(serialPlacementProblem(*image, kTargets[1], 0x5FFE, u32), "") << "the smaller chip ends at 0x5FFF";

    patchSerial(*image, 0x2000, {1, 2, 3, 4});
    EXPECT_EQ(image->Flash[0x2000], 1);
    EXPECT_EQ(image->Flash[0x2003], 4);
}
