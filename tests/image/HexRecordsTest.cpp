// The record reader alone: what it hands on, record by record, without any image.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "image/HexRecords.h"
#include "report/Error.h"

using namespace pindrel;
using ::testing::ElementsAre;

namespace {

struct Seen {
    unsigned type;
    std::uint64_t address;
    std::vector<std::uint8_t> data;
    std::uint64_t line;
    friend bool operator==(const Seen&, const Seen&) = default;
    friend void PrintTo(const Seen& s, std::ostream* os)
    {
        *os << "type " << s.type << " at 0x" << std::hex << s.address << std::dec << ", " << s.data.size()
            << " bytes, line " << s.line;
    }
};

struct Read {
    std::vector<Seen> records;
    std::uint64_t afterEnd = 0;
};

// What the reader hands on, also when it then throws.
void read(const std::string& text, Read& result)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), std::fclose);
    std::fwrite(text.data(), 1, text.size(), file.get());
    std::rewind(file.get());
    result.afterEnd = readHexRecords(file.get(), "f.hex", [&](const HexRecord& r) {
        result.records.push_back({r.type, r.address, {r.data.begin(), r.data.end()}, r.line});
    });
}

} // namespace

TEST(HexRecords, AddressesFollowTheSegmentAndUpperWords)
{
    Read r;
    read(":0200000400F00A\r\n" // upper word 0x00F0
         ":0100100012DD\r\n"   // data at 0xF00010
         ":020000021000EC\r\n" // segment word 0x1000: plus 0x10000
         ":0100200034AB\r\n"   // data at 0xF00000 + 0x10000 + 0x20
         ":00000001FF\r\n"
         ":0100000012ED\r\n", // after the end: counted, not read
         r);
    EXPECT_THAT(r.records, ElementsAre(Seen{kHexUpper, 0, {0x00, 0xF0}, 1}, Seen{kHexData, 0xF00010, {0x12}, 2},
                                       Seen{kHexSegment, 0xF00000, {0x10, 0x00}, 3},
                                       Seen{kHexData, 0xF10020, {0x34}, 4}, Seen{kHexEnd, 0xF10000, {}, 5}));
    EXPECT_EQ(r.afterEnd, 1u);
}

TEST(HexRecords, ARecordIsHandedOnOnlyOnceItsChecksumHolds)
{
    Read r;
    try {
        read(":0100000012ED\n:0100010034CB\n:00000001FF\n", r);
        ADD_FAILURE() << "no error";
    } catch (const HexFileError& e) {
        EXPECT_STREQ(e.what(), "f.hex, line 2: checksum is 0xCB, the record's bytes need 0xCA");
    }
    EXPECT_THAT(r.records, ElementsAre(Seen{kHexData, 0, {0x12}, 1}));
}
