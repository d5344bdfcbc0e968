/*
 * Implements the progress gauge, the group box container and the fonts of the form.
 * registerControlClasses has to run before a window of either class is created. A gauge owns a
 * GaugeState on the heap, which setGaugeProgress and setGaugeColor change through messages and
 * paintGauge draws. A group keeps its frame and font as window properties and passes its
 * children's notices to its own parent. The font makers return a new HFONT, which the caller has
 * to delete.
 */
#include "winui/Controls.h"

#include <algorithm>
#include <string>

namespace pindrel::win {

namespace {

// Numbers from WM_USER up are private to a window class, so these two have this meaning for gauge
// windows alone.
constexpr UINT kSetProgress = WM_USER + 1;
constexpr UINT kSetColor = WM_USER + 2;

// Keys of the properties on a group window. The font is a borrowed handle: the group remembers it
// but does not delete it.
constexpr const wchar_t* kFrameProperty = L"PindrelFrame";
constexpr const wchar_t* kFontProperty = L"PindrelFont";

struct GaugeState {
    int percent = 0;
    COLORREF color = RGB(0, 0, 255);
};

void paintGauge(HWND window, const GaugeState& state)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    RECT inner;
    GetClientRect(window, &inner);
    RECT filled = inner;
    // Whole pixels, rounded down: 150 pixels at 33 percent give a bar of 49, and the white part
    // takes the other 101, so the two parts meet without a gap.
    filled.right = inner.left + (inner.right - inner.left) * state.percent / 100;
    RECT empty = inner;
    empty.left = filled.right;
    HBRUSH bar = CreateSolidBrush(state.color);
    FillRect(dc, &filled, bar);
    DeleteObject(bar);
    FillRect(dc, &empty, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));

    // Drawn twice, each clipped to one part: white over the bar, black over the rest.
    const std::wstring text = std::to_wstring(state.percent) + L"%";
    // The gauge stores no font and asks its parent; a parent of the group class answers from
    // kFontProperty. A null answer leaves the device context's default font in place.
    auto font = reinterpret_cast<HFONT>(SendMessageW(GetParent(window), WM_GETFONT, 0, 0));
    HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    for (const auto& [part, color] : {std::pair{empty, RGB(0, 0, 0)}, std::pair{filled, RGB(255, 255, 255)}}) {
        // At 0 percent the bar has no width, at 100 percent the rest has none.
        if (part.right <= part.left)
            continue;
        // IntersectClipRect can only shrink the clip region. Without the save and restore, the
        // second part would be cut against the first, which it does not overlap, and its text
        // would vanish.
        SaveDC(dc);
        IntersectClipRect(dc, part.left, part.top, part.right, part.bottom);
        SetTextColor(dc, color);
        // The whole client area in both passes, not the part, so that the two halves of the text
        // line up.
        RECT box = inner;
        DrawTextW(dc, text.c_str(), -1, &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        RestoreDC(dc, -1);
    }
    if (oldFont)
        SelectObject(dc, oldFont);
    EndPaint(window, &paint);
}

LRESULT CALLBACK gaugeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null until WM_CREATE has run. The messages that arrive earlier go to DefWindowProcW and do
    // not touch it.
    auto* state = reinterpret_cast<GaugeState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_CREATE:
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new GaugeState));
        return 0;
    // The last message a window gets, so nothing can use the state after it is freed.
    case WM_NCDESTROY:
        delete state;
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        break;
    case kSetProgress:
        // The clamp keeps the bar inside the window. A negative percent survives the trip through
        // WPARAM and back: -5 arrives as -5 and becomes 0.
        state->percent = std::clamp(static_cast<int>(wParam), 0, 100);
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    case kSetColor:
        state->color = static_cast<COLORREF>(wParam);
        InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_ERASEBKGND:
        return 1; // every pixel is painted
    case WM_PAINT:
        paintGauge(window, *state);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A group box frame as the bottom child fills the container; the controls on it are the
// container's children, so they move, hide and tab with it. Their notices go on up.
LRESULT CALLBACK groupProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        // The frame takes its caption and size from the group's creation data. This procedure does
        // not resize it later; groupFrame gives access to it when the group changes size.
        HWND frame =
            CreateWindowExW(0, L"BUTTON", create->lpszName, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | BS_GROUPBOX, 0, 0,
                            create->cx, create->cy, window, nullptr, create->hInstance, nullptr);
        SetPropW(window, kFrameProperty, frame);
        return 0;
    }
    // DefWindowProcW does not keep a font for a plain window, so the group stores the handle
    // itself to be able to answer WM_GETFONT.
    case WM_SETFONT:
        SendMessageW(groupFrame(window), WM_SETFONT, wParam, lParam);
        SetPropW(window, kFontProperty, reinterpret_cast<HANDLE>(wParam));
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(GetPropW(window, kFontProperty));
    // Windows expects a window's properties to be removed before it is gone. The frame is a child
    // window and is destroyed with the group.
    case WM_NCDESTROY:
        RemovePropW(window, kFontProperty);
        RemovePropW(window, kFrameProperty);
        break;
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_NEXTDLGCTL:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
        // The parent's answer has to be returned: for the WM_CTLCOLOR messages it is the brush
        // that paints the control's background.
        return SendMessageW(GetParent(window), message, wParam, lParam);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A named function: the 32-bit build needs the callback's own calling convention.
int CALLBACK noteFontFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found)
{
    *reinterpret_cast<bool*>(found) = true;
    // Zero ends the enumeration; one match is enough.
    return 0;
}

bool fontInstalled(const wchar_t* family)
{
    LOGFONTW wanted{};
    // DEFAULT_CHARSET makes the search match the family name in any character set. The zeroed
    // structure and the copy limit of LF_FACESIZE - 1 keep the name terminated.
    wanted.lfCharSet = DEFAULT_CHARSET;
    wcsncpy(wanted.lfFaceName, family, LF_FACESIZE - 1);
    bool found = false;
    HDC dc = GetDC(nullptr);
    EnumFontFamiliesExW(dc, &wanted, noteFontFound, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, dc);
    return found;
}

LOGFONTW messageFont()
{
    NONCLIENTMETRICSW metrics{};
    // The call needs the size filled in. Should it fail, the zeroed metrics yield an all-default
    // font description.
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    return metrics.lfMessageFont;
}

} // namespace

void registerControlClasses(HINSTANCE instance)
{
    // No background brush: paintGauge covers the whole client area, and WM_ERASEBKGND is answered
    // without erasing.
    WNDCLASSEXW gauge{};
    gauge.cbSize = sizeof gauge;
    gauge.lpfnWndProc = gaugeProc;
    gauge.hInstance = instance;
    gauge.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    gauge.lpszClassName = kGaugeClass;
    RegisterClassExW(&gauge);

    WNDCLASSEXW group{};

    group.cbSize = sizeof group;
    group.lpfnWndProc = groupProc;
    group.hInstance = instance;
    group.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A system colour stands in for a brush handle when it is passed as its index plus one.
    group.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    group.lpszClassName = kGroupClass;
    RegisterClassExW(&group);
}

HWND groupFrame(HWND group)
{
    return static_cast<HWND>(GetPropW(group, kFrameProperty));
}

void setGaugeProgress(HWND gauge, int percent)
{
    SendMessageW(gauge, kSetProgress, static_cast<WPARAM>(percent), 0);
    // At once, as the gauge's contract asks, not at the next idle moment.
    UpdateWindow(gauge);
}

void setGaugeColor(HWND gauge, GaugeColor color)
{
    // Only marks the gauge for repainting; unlike setGaugeProgress it does not force the paint at
    // once.
    SendMessageW(gauge, kSetColor, RGB(color.red, color.green, color.blue), 0);
}

HFONT makeFormFont(int height, bool bold)
{
    LOGFONTW font{};
    const wchar_t* family = nullptr;
    // Tried in order; the first installed family wins.
    for (const wchar_t* candidate : {L"MS Sans Serif", L"Microsoft Sans Serif"}) {
        if (fontInstalled(candidate)) {
            family = candidate;
            break;
        }
    }
    if (family) {
        wcsncpy(font.lfFaceName, family, LF_FACESIZE - 1);
    } else {
        font = messageFont();
    }
    // Passed on with its sign: in a LOGFONT a positive height is that of the cell, a negative one
    // that of the characters. Width 0 lets Windows pick the matching width, which matters when the
    // message font's own values were copied.
    font.lfHeight = height;
    font.lfWidth = 0;
    font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    return CreateFontIndirectW(&font);
}

HFONT makeMessageFont(int height, bool bold)
{
    LOGFONTW font = messageFont();
    if (height != 0) {
        // Negated to mean character height: 15 becomes -15. With 0 the system's height and width
        // both stay.
        font.lfHeight = -height;
        font.lfWidth = 0;
    }
    font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    return CreateFontIndirectW(&font);
}

} // namespace pindrel::win
