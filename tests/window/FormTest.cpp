/*
 * Checks the form's tables against each other: controls and radio items must fit inside their
 * parents, and the tab order must hold the focusable controls once each. Both tests walk
 * form::kControls.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "window/Form.h"

using namespace pindrel;

namespace {

using form::Id;
using form::Place;

bool insideOf(const Place& inner, const Place& outer)
{
    // Only the width and height of outer count, since inner is placed relative to outer's corner:
    // left 90 with width 20 fails in a width of 100.
    return inner.left >= 0 && inner.top >= 0 && inner.width > 0 && inner.height > 0 &&
           inner.left + inner.width <= outer.width && inner.top + inner.height <= outer.height;
}

TEST(Form, EveryControlLiesInsideItsParent)
{
    for (const form::Control& row : form::kControls) {
        if (row.id == Id::Form)
            continue;
        EXPECT_TRUE(insideOf(row.place, form::control(row.parent).place)) << row.name;
    }
    for (int i = 0; i < static_cast<int>(kTargets.size()); ++i)
        EXPECT_TRUE(insideOf(form::targetItemPlace(i), form::control(Id::TargetRadioGroup).place)) << "item " << i;
    EXPECT_LE(form::kStatusPanel0Width + form::kStatusPanel1MinWidth, form::control(Id::StatusBar1).place.width);
}

TEST(Form, TabOrderNamesEachButtonOnceAndNoLabel)
{
    for (const form::Control& row : form::kControls) {
        const auto count = std::count(form::kTabOrder.begin(), form::kTabOrder.end(), row.id);
        const bool takesFocus =
            row.name.starts_with("Button") || row.id == Id::Memo18 || row.id == Id::TargetRadioGroup;
        // Exactly 1 catches a control missing from the order as well as one listed twice.
        EXPECT_EQ(count, takesFocus ? 1 : 0) << row.name;
    }
}

} // namespace
