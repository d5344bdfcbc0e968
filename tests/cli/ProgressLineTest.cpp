/*
 * Checks the text formatProgressLine builds from a list of snapshots and a width. A lone snapshot
 * gets the long form with address, rate and bar, while several share a line in a short form with
 * their labels. Hidden snapshots are left out of it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "cli/ProgressLine.h"

using namespace pindrel;
using namespace pindrel::cli;

namespace {

// The third field is visible, set to true here; a test that needs a hidden slot clears it
// afterwards.
ProgressSnapshot slot(const char* label, GaugePhase phase, int percent, std::int32_t address, double rate = 0)
{
    return ProgressSnapshot{label, phase, true, percent, address, rate};
}

} // namespace

TEST(ProgressLine, OneDeviceShowsPhasePercentAddressRateAndBar)
{
    struct Case {
        ProgressSnapshot snapshot;
        std::size_t width;
        const char* line;
    };
    // The bar takes what the fixed columns leave: 32 cells at width 80, 12 at width 60, and none
    // at 50. Filled cells round down, so 6% of 32 is 1.92 and draws one mark. A percentage of 140
    // is held at 100, a rate of 0 prints as dashes, 12345 prints as 12.3 because a kB is 1000
    // bytes, and width 20 cuts the text off.
    for (const Case& c : {
             Case{slot("1:2", GaugePhase::Writing, 6, 0x800, 0), 80,
                  "writing              6%  0x0800      -- kB/s  [#...............................]"},
             Case{slot("1:2", GaugePhase::ReadingBack, 50, 0x4000, 12345), 80,
                  "reading back        50%  0x4000    12.3 kB/s  [################................]"},
             Case{slot("1:2", GaugePhase::Mismatch, 100, 0x7FF0, 8000), 60,
                  "reading, mismatch  100%  0x7FF0     8.0 kB/s  [############]"},
             Case{slot("1:2", GaugePhase::Writing, 140, 0x800, 0), 50, "writing            100%  0x0800      -- kB/s"},
             Case{slot("1:2", GaugePhase::Writing, 6, 0x800, 0), 20, "writing             "},
         })
        EXPECT_EQ(formatProgressLine(std::vector{c.snapshot}, c.width), c.line) << c.width;
}

TEST(ProgressLine, SeveralDevicesShareTheLineAndHiddenOnesDropOut)
{
    std::vector<ProgressSnapshot> slots{slot("1:2", GaugePhase::Writing, 40, 0x3000),
                                        slot("1:3", GaugePhase::ReadingBack, 7, 0x900),
                                        slot("1:4", GaugePhase::Mismatch, 70, 0x5000)};
    slots[1].visible = false;
    EXPECT_EQ(formatProgressLine(slots, 80), "[1:2] writing 40%  [1:4] reading, mismatch 70%");
    slots[0].visible = false;
    slots[2].visible = false;
    // With nothing visible the line is empty, without labels or padding.
    EXPECT_EQ(formatProgressLine(slots, 80), "");
}

TEST(ProgressLine, EachPhaseHasItsWords)
{
    EXPECT_STREQ(phaseName(GaugePhase::Writing), "writing");
    EXPECT_STREQ(phaseName(GaugePhase::ReadingBack), "reading back");
    EXPECT_STREQ(phaseName(GaugePhase::Mismatch), "reading, mismatch");
}
