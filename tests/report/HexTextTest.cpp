/*
 * Checks hexText against a table of values: upper-case digits after 0x, zero-padded to the
 * requested count, and more digits when the value needs them.
 */
#include <gtest/gtest.h>

#include "report/HexText.h"

using namespace pindrel;

TEST(HexText, PadsToTheDigitsAndNeverCutsAValue)
{
    struct Case {
        std::uint64_t value;
        int digits;
        const char* text;
    };
    // 0x12345 asked for in 4 digits keeps all five, and 0x1000FFFED, beyond 32 bits, takes nine.
    const Case cases[] = {
        {0, 2, "0x00"},
        {0x1A, 2, "0x1A"},
        {0xFF, 2, "0xFF"},
        {0x800, 4, "0x0800"},
        {0x7FFF, 4, "0x7FFF"},
        {0x12345, 4, "0x12345"},
        {0xF00000, 6, "0xF00000"},
        {0x123, 6, "0x000123"},
        {0x7FFFFFFF, 8, "0x7FFFFFFF"},
        {0x80000000, 8, "0x80000000"},
        {0x1000FFFED, 8, "0x1000FFFED"},
        {0xabcdef, 1, "0xABCDEF"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hexText(c.value, c.digits), c.text) << c.value << " in " << c.digits << " digits";
}
