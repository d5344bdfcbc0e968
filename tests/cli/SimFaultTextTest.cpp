/*
 * Checks parseSimFault, which turns a fault's name and the number after its @ sign into a
 * SimFault, or throws std::invalid_argument.
 */
#include <gtest/gtest.h>

#include "cli/SimFaultText.h"

using namespace pindrel;
using namespace pindrel::cli;
using Kind = SimFault::Kind;

TEST(SimFaultText, EachNameMapsToItsFault)
{
    struct Case {
        const char* text;
        Kind kind;
        std::uint32_t exchange;
        std::uint32_t value;
    };
    // The number lands in exchange, except for stuck, where it goes to value and may be hex or
    // decimal. A long-read gets its value of 61 from the parser, not from the text.
    for (const Case& c :
         {Case{"unplug@5", Kind::Unplug, 5, 0}, Case{"short-read@12", Kind::ShortRead, 12, 0},
          Case{"timeout@1", Kind::Timeout, 1, 0}, Case{"write-fail@4321", Kind::WriteFail, 4321, 0},
          Case{"long-read@3000", Kind::Announce, 3000, 61}, Case{"stuck@0x7FF", Kind::StuckByte, 0, 0x7FF},
          Case{"stuck@2048", Kind::StuckByte, 0, 2048}, Case{"bad-version", Kind::BadVersion, 0, 0}}) {
        const SimFault f = parseSimFault(c.text);
        EXPECT_EQ(f.kind, c.kind) << c.text;
        EXPECT_EQ(f.exchange, c.exchange) << c.text;
        EXPECT_EQ(f.value, c.value) << c.text;
    }
}

TEST(SimFaultText, RefusesWhatIsNotAFault)
{
    // Names are case-sensitive, exchanges count from 1, and trailing characters are refused.
    // 99999999999 does not fit the 32-bit field.
    for (const char* text : {"", "unplug", "unplug@", "unplug@0", "unplug@-1", "unplug@1x", "timeout@0x", "stuck@",
                             "stuck@0xG0", "bad-version@3", "Unplug@1", "melt@3", "unplug@99999999999"})
        EXPECT_THROW(parseSimFault(text), std::invalid_argument) << text;
}
