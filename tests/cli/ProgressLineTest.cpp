#include <gtest/gtest.h>

#include <vector>

#include "cli/ProgressLine.h"

using namespace pindrel;
using namespace pindrel::cli;

namespace {

ProgressSnapshot slot(const char* label, GaugeColor color, int percent, std::int32_t address, double rate = 0)
{
    return ProgressSnapshot{label, color, true, percent, address, rate};
}

} // namespace

TEST(ProgressLine, OneDeviceShowsPhasePercentAddressRateAndBar)
{
    struct Case {
        ProgressSnapshot snapshot;
        std::size_t width;
        const char* line;
    };
    for (const Case& c : {
             Case{slot("1:2", kGaugeBlue, 6, 0x800, 0), 80,
                  "writing              6%  0x0800      -- kB/s  [#...............................]"},
             Case{slot("1:2", kGaugeGreen, 50, 0x4000, 12345), 80,
                  "reading back        50%  0x4000    12.3 kB/s  [################................]"},
             Case{slot("1:2", kGaugeRed, 100, 0x7FF0, 8000), 60,
                  "reading, mismatch  100%  0x7FF0     8.0 kB/s  [############]"},
             Case{slot("1:2", kGaugeBlue, 140, 0x800, 0), 50, "writing            100%  0x0800      -- kB/s"},
             Case{slot("1:2", kGaugeBlue, 6, 0x800, 0), 20, "writing             "},
         })
        EXPECT_EQ(formatProgressLine(std::vector{c.snapshot}, c.width), c.line) << c.width;
}

TEST(ProgressLine, SeveralDevicesShareTheLineAndHiddenOnesDropOut)
{
    std::vector<ProgressSnapshot> slots{slot("1:2", kGaugeBlue, 40, 0x3000), slot("1:3", kGaugeGreen, 7, 0x900),
                                        slot("1:4", kGaugeRed, 70, 0x5000)};
    slots[1].visible = false;
    EXPECT_EQ(formatProgressLine(slots, 80), "[1:2] writing 40%  [1:4] reading, mismatch 70%");
    slots[0].visible = false;
    slots[2].visible = false;
    EXPECT_EQ(formatProgressLine(slots, 80), "");
}

TEST(ProgressLine, PhasesFollowTheGaugeColours)
{
    EXPECT_STREQ(phaseName(kGaugeBlue), "writing");
    EXPECT_STREQ(phaseName(kGaugeGreen), "reading back");
    EXPECT_STREQ(phaseName(kGaugeRed), "reading, mismatch");
}
