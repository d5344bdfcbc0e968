/*
 * Checks the Intel HEX writer first by its exact text and then by what a loader makes of it. Small
 * segments are formatted in memory and compared with records written out by hand. The round trip
 * writes files, reads them back into an image and compares cell by cell, with helpers that make
 * patterned bytes and map an address to its region. The last tests look at the file system: the
 * error for a path that cannot be written, and what becomes of a file that was there before.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "image/HexLoader.h"
#include "image/HexWriter.h"
#include "image/Pic.h"
#include "report/Error.h"
#include "report/Frontend.h"
#include "report/Log.h"
#include "support/TempDir.h"

using namespace pindrel;
using namespace pindrel::test;

namespace {

// Each byte is 7 above the one before, modulo 256, so bytes(3, 1) gives 1, 8, 15. As 7 is odd, no
// value comes again within 256 bytes, and data that landed a record too early or late cannot match
// by chance.
std::vector<std::uint8_t> bytes(std::size_t count, std::uint8_t first)
{
    std::vector<std::uint8_t> result(count);
    for (std::size_t i = 0; i < count; ++i)
        result[i] = static_cast<std::uint8_t>(first + i * 7);
    return result;
}

// The cell of the image a HEX address lands in; nothing for an address of no region.
std::optional<int> cellAt(const TPIC& image, std::uint32_t address)
{
    // The window ends are inclusive. Flash starts at address 0, so the unsigned address needs no
    // lower bound here.
    if (address <= kFlashWindowEnd)
        return image.Flash[address];
    if (address >= kIdWindowStart && address <= kIdWindowEnd)
        return image.Id[address - kIdWindowStart];
    if (address >= kConfigWindowStart && address <= kConfigWindowEnd)
        return image.Config[address - kConfigWindowStart];
    if (address >= kEepromWindowStart && address <= kEepromWindowEnd)
        return image.Eeprom[address - kEepromWindowStart];
    return std::nullopt;
}

std::string contents(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // The empty braces are the end-of-stream iterator. A file that cannot be opened reads as an
    // empty string.
    return {std::istreambuf_iterator<char>(file), {}};
}

} // namespace

TEST(HexWriter, WritesRecordsWithTheirChecksums)
{
    // Records as a PIC assembler writes them for the same bytes.
    const std::vector<std::uint8_t> code{0x10, 0xEF, 0x04, 0xF0};
    const std::vector<std::uint8_t> eeprom{'B', 'L', 'I', 'N', 'K', 0x01, 0x00};
    const HexSegment segments[] = {{0x800, code}, {0xF00000, eeprom}};
    // The checksum makes all bytes of a record add up to 0 modulo 256: 04+08+00+00+10+EF+04+F0 is
    // 1FF hex, so 01 follows. Address 0xF00000 needs the type 04 record with upper word 00F0
    // first, while 0x800 needs none, its upper word being 0.
    EXPECT_EQ(formatIntelHex(segments), ":0408000010EF04F001\r\n"
                                        ":0200000400F00A\r\n"
                                        ":07000000424C494E4B010088\r\n"
                                        ":00000001FF\r\n");
}

TEST(HexWriter, NothingToWriteIsJustTheEndRecord)
{
    EXPECT_EQ(formatIntelHex({}), ":00000001FF\r\n");
}

TEST(HexWriter, RecordsHoldSixteenBytesAndStopAtSixteenByteBoundaries)
{
    const auto data = bytes(40, 0);
    // 40 bytes from 0x7F8 split into 8 up to the boundary at 0x800, then 16 at 0x800 and 16 at
    // 0x810.
    const HexSegment segment[] = {{0x7F8, data}};
    const std::string text = formatIntelHex(segment);
    EXPECT_EQ(text.substr(0, 9), ":0807F800");
    EXPECT_NE(text.find("\r\n:10080000"), std::string::npos);
    EXPECT_NE(text.find("\r\n:10081000"), std::string::npos);
    EXPECT_NE(text.find("\r\n:00000001FF\r\n"), std::string::npos);
}

TEST(HexWriter, ChangesTheUpperWordWithinASegment)
{
    const auto data = bytes(16, 1);
    const HexSegment segment[] = {{0xFFF8, data}};
    const std::string text = formatIntelHex(segment);
    EXPECT_EQ(text.substr(0, 9), ":08FFF800");
    // The segment crosses 0x10000 after 8 bytes, so the upper word 0001 has to come between the
    // two data records, and the second one starts again at offset 0000.
    EXPECT_NE(text.find("\r\n:020000040001F9\r\n:08000000"), std::string::npos) << text;
}

class HexWriterRoundTrip : public ::testing::TestWithParam<std::vector<std::pair<std::uint32_t, std::size_t>>> {};

TEST_P(HexWriterRoundTrip, LoadsBackToTheSameBytes)
{
    std::vector<std::vector<std::uint8_t>> data;
    std::vector<HexSegment> segments;
    for (const auto& [address, count] : GetParam())
        data.push_back(bytes(count, static_cast<std::uint8_t>(address)));
    // A second pass, once data has stopped growing, so no vector moves after a segment was made
    // from it.
    for (std::size_t i = 0; i < data.size(); ++i)
        segments.push_back({GetParam()[i].first, data[i]});

    TempDir dir;
    const std::string path = dir.file("round.hex");
    writeIntelHexFile(path, segments);

    const auto image = readHexImage(path);

    std::size_t stored = 0;
    for (const HexSegment& s : segments)
        for (std::size_t i = 0; i < s.bytes.size(); ++i) {
            const auto cell = cellAt(*image, s.address + static_cast<std::uint32_t>(i));
            // Ends the test before an empty optional is dereferenced.
            ASSERT_TRUE(cell.has_value());
            ASSERT_EQ(*cell, s.bytes[i]) << "at " << s.address + i;
            ++stored;
        }
    // Counts the cells that differ from their region's blank value. A written 0xFF still counts,
    // because blank cells hold -1 or 0xFFFF, which no byte equals.
    const auto filledCells = [](const auto& cells, auto blank) {
        return static_cast<std::size_t>(std::count_if(cells.begin(), cells.end(), [&](auto c) { return c != blank; }));
    };
    const std::size_t filled = filledCells(image->Flash, kFlashBlank) + filledCells(image->Eeprom, kCellBlank) +
                               filledCells(image->Id, kCellBlank) + filledCells(image->Config, kCellBlank);
    EXPECT_EQ(filled, stored) << "nothing but the written bytes";
}

// The segments cover a single byte, an unaligned start (0x7F3 plus 45 bytes ends at 0x820), a long
// run, a crossing of 0x10000 and all four regions in one file. They must not overlap, or the
// stored count would exceed the filled cells.
INSTANTIATE_TEST_SUITE_P(Segments, HexWriterRoundTrip,
                         ::testing::Values(std::vector<std::pair<std::uint32_t, std::size_t>>{{0, 1}},
                                           std::vector<std::pair<std::uint32_t, std::size_t>>{{0x7F3, 45}},
                                           std::vector<std::pair<std::uint32_t, std::size_t>>{{0x800, 0x7800}},
                                           std::vector<std::pair<std::uint32_t, std::size_t>>{{0xFFF0, 0x40}},
                                           std::vector<std::pair<std::uint32_t, std::size_t>>{
                                               {0x800, 20}, {0x200000, 8}, {0x300000, 14}, {0xF00000, 256}}));

TEST(HexWriter, AFileThatCannotBeWrittenNamesItself)
{
    TempDir dir;
    const std::string path = dir.file("missing/dir/out.hex");
    try {
        writeIntelHexFile(path, {});
        FAIL() << "no error";
    } catch (const FileAccessError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
}

// A second name of the old file still shows the old bytes: the file was replaced by a new
// one, not emptied and written over, which a reader or a crash midway would see half done.
TEST(HexWriter, ReplacesTheFileInsteadOfWritingIntoIt)
{
    TempDir dir;
    const std::string path = dir.file("out.hex");
    // The temporary stream closes at the end of the statement, so the old bytes are in the file
    // before it gets its second name.
    std::ofstream(path, std::ios::binary) << "old";
    std::filesystem::create_hard_link(path, dir.file("second-name.hex"));

    writeIntelHexFile(path, {});

    EXPECT_EQ(contents(path), ":00000001FF\r\n");
    EXPECT_EQ(contents(dir.file("second-name.hex")), "old");
}

TEST(HexWriter, AFailedWriteKeepsTheOldFile)
{
    TempDir dir;
    const std::string path = dir.file("out.hex");
    std::ofstream(path, std::ios::binary) << "old";
    // The real file calls with only the write replaced, so that the failure comes after whatever
    // the writer does before its first write, as on a full disk.
    FileCalls full = FileCalls::system();
    full.write = [](int, const void*, std::size_t) -> std::ptrdiff_t {
        errno = ENOSPC;
        return -1;
    };

    EXPECT_THROW(writeIntelHexFile(path, {}, full), FileAccessError);

    EXPECT_EQ(contents(path), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file is left";
}
