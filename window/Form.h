#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "wire/Targets.h"

// The form `bootloader` as one table, which both windows read: every control's place, caption,
// font, the tab order and the status bar's panels.
namespace pindrel::form {

// Left, top, width and height inside the parent; for the form, its place on the screen and
// its client size.
struct Place {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// The form first, then its controls in creation order: a later sibling lies on top of an
// earlier one.
enum class Id {
    Form,
    StatusBar1,
    Button1,
    DetectProblem,
    BootGroupBox,
    BootGauge,
    Memo18,
    TargetRadioGroup,
    Button45,
    Label6,
    Button44,
    Button2
};

struct Control {
    Id id;
    Id parent;
    std::string_view name; // as the form names it
    Place place;
    std::string_view caption;
    int fontHeight; // in pixels; 0 for the system's font of that kind of control
    bool bold;
};

inline constexpr int kFormFontHeight = 11;     // 8 points at 96 dpi
inline constexpr int kBigFontHeight = 19;      // 14 points
inline constexpr int kButton45FontHeight = 13; // 10 points

inline constexpr Place kFormPlace{414, 267, 569, 286};
inline constexpr int kStatusBarHeight = 23;
inline constexpr int kStatusPanel0Width = 200;
// The last panel reaches to the size grip, so that the load error text fits.
inline constexpr int kStatusPanel1MinWidth = 50;

// The target group grows by one item's height per row of the target table: 57 for two.
inline constexpr int kTargetItemHeight = 19;
inline constexpr int kTargetGroupHeight = kTargetItemHeight * (static_cast<int>(kTargets.size()) + 1);
inline constexpr int kTargetItemsLeft = 8;
inline constexpr int kTargetItemsTop = 15;

inline constexpr std::array kControls{
    Control{Id::Form, Id::Form, "bootloader", kFormPlace, "Pindrel 2.0", kFormFontHeight, false},
    Control{Id::StatusBar1,
            Id::Form,
            "StatusBar1",
            {0, kFormPlace.height - kStatusBarHeight, kFormPlace.width, kStatusBarHeight},
            "",
            0,
            false},
    Control{Id::Button1, Id::Form, "Button1", {112, 56, 361, 81}, "detect bootloader", kBigFontHeight, true},
    // Below the panel, which covers it whenever a bootloader answered.
    Control{Id::DetectProblem, Id::Form, "DetectProblem", {16, 144, 537, 73}, "", kFormFontHeight, false},
    Control{
        Id::BootGroupBox, Id::Form, "BootGroupBox", {8, 16, 553, 201}, "Bootloader functions", kFormFontHeight, false},
    Control{Id::BootGauge, Id::BootGroupBox, "BootGauge", {16, 24, 305, 17}, "", kFormFontHeight, false},
    Control{Id::Memo18, Id::BootGroupBox, "Memo18", {16, 48, 305, 137}, "", kFormFontHeight, false},
    Control{Id::TargetRadioGroup,
            Id::BootGroupBox,
            "TargetRadioGroup",
            {336, 16, 201, kTargetGroupHeight},
            "Target",
            kFormFontHeight,
            false},
    Control{Id::Button45,
            Id::BootGroupBox,
            "Button45",
            {336, 88, 201, 33},
            "1. Upload new Firmware",
            kButton45FontHeight,
            false},
    Control{Id::Label6, Id::BootGroupBox, "Label6", {432, 128, 15, 24}, "V", kBigFontHeight, true},
    Control{Id::Button44, Id::BootGroupBox, "Button44", {336, 160, 201, 25}, "2. Reset", kFormFontHeight, false},
    Control{Id::Button2, Id::Form, "Button2", {344, 224, 201, 33}, "End", kFormFontHeight, false},
};

constexpr const Control& control(Id id)
{
    return kControls[static_cast<std::size_t>(id)];
}

constexpr bool rowsInIdOrder()
{
    for (std::size_t i = 0; i < kControls.size(); ++i)
        if (static_cast<std::size_t>(kControls[i].id) != i)
            return false;
    return true;
}
static_assert(rowsInIdOrder(), "a control's row stands at its id");

// The panel's controls first, then Button1, which keeps its place in the chain while the panel
// covers it, so it can still be pressed from the keyboard; then Button2. The target group is
// one stop, at its selected item.
inline constexpr std::array kTabOrder{Id::Memo18,           Id::Button44, Id::Button45,
                                      Id::TargetRadioGroup, Id::Button1,  Id::Button2};

// Target item `index` (a row of kTargets) inside the target group.
constexpr Place targetItemPlace(int index)
{
    return {kTargetItemsLeft, kTargetItemsTop + kTargetItemHeight * index,
            control(Id::TargetRadioGroup).place.width - 2 * kTargetItemsLeft, kTargetItemHeight};
}

} // namespace pindrel::form
