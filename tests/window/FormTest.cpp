#include <gtest/gtest.h>

#include <algorithm>

#include "window/Form.h"

using namespace pindrel;
using namespace pindrel::form;

namespace {

bool inside(const Place& inner, const Place& outer)
{
    return inner.left >= 0 && inner.top >= 0 && inner.width > 0 && inner.height > 0 &&
           inner.left + inner.width <= outer.width && inner.top + inner.height <= outer.height;
}

TEST(Form, EveryControlLiesInsideItsParent)
{
    for (const Control& row : kControls) {
        if (row.id == Id::Form)
            continue;
        EXPECT_TRUE(inside(row.place, control(row.parent).place)) << row.name;
    }
    for (int i = 0; i < static_cast<int>(kTargets.size()); ++i)
        EXPECT_TRUE(inside(targetItemPlace(i), control(Id::TargetRadioGroup).place)) << "item " << i;
    EXPECT_LE(kStatusPanel0Width + kStatusPanel1MinWidth, control(Id::StatusBar1).place.width);
}

TEST(Form, TabOrderNamesEachButtonOnceAndNoLabel)
{
    for (const Control& row : kControls) {
        const auto count = std::count(kTabOrder.begin(), kTabOrder.end(), row.id);
        const bool takesFocus =
            row.name.starts_with("Button") || row.id == Id::Memo18 || row.id == Id::TargetRadioGroup;
        EXPECT_EQ(count, takesFocus ? 1 : 0) << row.name;
    }
}

} // namespace
