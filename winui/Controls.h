#pragma once

#include <windows.h>

#include "report/Frontend.h"

namespace pindrel::win {

// Window classes of our own: the progress gauge, and a group box that is a real parent of the
// controls inside it.
inline constexpr const wchar_t* kGaugeClass = L"PindrelGauge";
inline constexpr const wchar_t* kGroupClass = L"PindrelGroup";

void registerControlClasses(HINSTANCE instance);

// The group's frame: it has to stay the bottom child, under the controls it frames.
HWND groupFrame(HWND group);

// The gauge: 0..100, drawn in color with the percentage centred.
void setGaugeProgress(HWND gauge, int percent);
void setGaugeColor(HWND gauge, GaugeColor color);

// The form's fonts: "MS Sans Serif" at the given height, or the nearest the system has.
HFONT makeFormFont(int height, bool bold);
// The system's message font at the given character height in pixels (0: its own height).
HFONT makeMessageFont(int height, bool bold);

} // namespace pindrel::win
