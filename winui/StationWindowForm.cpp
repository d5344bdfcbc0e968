/*
 * Creates the station window's child controls once, then places them for a given client size.
 * createControls makes the plain controls through control(), each with a provisional rectangle,
 * and keeps their handles in members; arrange moves those handles, so it must run after
 * createControls. The settings are children of the group m_settings and use coordinates inside it,
 * while the button, counters, status line, tiles and failures are placed in the window's own
 * coordinates. layRow shares out the width of one settings row.
 */
#include "winui/StationWindow.h"

// The station window's controls and their places: settings on top, the button beside the
// counters, the status line, the tiles taking what height is left, the last failures at the bottom.
#include <initializer_list>

#include <commctrl.h>

#include "winui/Controls.h"
#include "winui/TileBoard.h"
#include "winui/Utf.h"
#include "wire/Targets.h"

namespace pindrel::win {

namespace {

constexpr int kMargin = 8;
constexpr int kGap = 6;
constexpr int kGroupCaption = 20;
constexpr int kRowPitch = 30;
constexpr int kControlHeight = 24;
// Three rows under the caption: 20 + 3 * 30 + 2 = 112. The last row starts at 80 and its controls
// end at 104, inside the frame. A fourth row needs the 3 raised here as well as a new layRow call
// in arrange.
constexpr int kSettingsHeight = kGroupCaption + 3 * kRowPitch + 2;
constexpr int kComboDropHeight = 120;
constexpr int kButtonWidth = 220;
constexpr int kButtonHeight = 64;
constexpr int kCounterHeight = kButtonHeight / 2;
constexpr int kCounterColumns = 3;
constexpr int kStatusHeight = 34;
constexpr int kFailuresHeight = 118;
constexpr int kStretch = -1;

struct Cell {
    HWND control;
    // Use kStretch for one cell in a row at most: each such cell is given the whole remainder, so
    // two would run past the right edge.
    int width;                   // kStretch: what the row's other cells leave
    int height = kControlHeight; // a combo box's includes its open list
};

// A row of the settings, from left to right.
void layRow(std::initializer_list<Cell> cells, int left, int right, int top)
{
    int fixed = 0;
    for (const Cell& cell : cells)
        fixed += (cell.width == kStretch ? 0 : cell.width) + kGap;
    // The loop counts a gap after the last cell too, so one is given back. With left 8, right 676
    // and cells of 130 and kStretch, fixed is 142 and the stretched cell gets 668 - 142 + 6 = 532;
    // it starts at 144 and ends exactly at 676.
    const int stretched = right - left - fixed + kGap;
    int x = left;
    for (const Cell& cell : cells) {
        const int width = cell.width == kStretch ? stretched : cell.width;
        MoveWindow(cell.control, x, top, width, cell.height, TRUE);
        x += width + kGap;
    }
}

struct Column {
    const wchar_t* caption;
    int width;
};

// The reason has to stay last, because arrange resizes the column with the highest index. Its 300
// holds only until then.
constexpr Column kFailureColumns[] = {{L"Time (UTC)", 80}, {L"Port", 80}, {L"Serial", 80}, {L"Last failures", 300}};

} // namespace

HWND StationWindow::control(const wchar_t* className, const wchar_t* text, DWORD style, HWND parent, int id, HFONT font)
{
    // A view compares the characters; comparing the bare pointers would depend on where each
    // literal is stored.
    const std::wstring_view name = className;
    // WS_EX_CONTROLPARENT lets IsDialogMessageW, called in the message loop, step into the group,
    // so Tab reaches the settings inside it.
    const DWORD exStyle = name == L"EDIT" || name == WC_LISTVIEWW ? WS_EX_CLIENTEDGE
                          : name == kGroupClass                   ? WS_EX_CONTROLPARENT
                                                                  : 0;
    // For a child window the menu parameter carries the control's id. The size is only a
    // placeholder until arrange runs.
    HWND made = CreateWindowExW(exStyle, className, text, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, 0, 0,
                                kButtonWidth, kSettingsHeight, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), m_instance, nullptr);
    SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return made;
}

void StationWindow::createControls()
{
    // SS_CENTERIMAGE centres the single line vertically, level with the edit fields beside it;
    // SS_NOPREFIX shows an ampersand as it is.
    constexpr DWORD label = SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE;
    constexpr DWORD edit = WS_TABSTOP | ES_AUTOHSCROLL;
    constexpr DWORD check = WS_TABSTOP | BS_AUTOCHECKBOX;
    // Tab follows the order of creation, so the controls are made row by row, left to right, as
    // arrange places them. A new field belongs at its place in this sequence, not at the end.
    m_settings = control(kGroupClass, L"Settings", 0, m_window, 0, m_font);
    HWND s = m_settings;
    m_fileButton = control(L"BUTTON", L"Firmware file...", WS_TABSTOP | BS_PUSHBUTTON, s, kFileButton, m_font);
    m_fileFacts = control(L"STATIC", L"", label | SS_ENDELLIPSIS, s, 0, m_font);
    m_target = control(WC_COMBOBOXW, L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, s, kTarget, m_font);
    // The list is unsorted, so an item's index in the combo box equals the target's index in
    // kTargets. The box copies the text, so the temporary string may go at once.
    for (const Target& t : kTargets)
        SendMessageW(m_target, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(widen(t.label).c_str()));
    m_fast = control(L"BUTTON", L"Fast", check, s, kFast, m_font);
    m_countLabel = control(L"STATIC", L"Batch size", label, s, 0, m_font);
    m_count = control(L"EDIT", L"", edit, s, kCount, m_font);
    // TRUE keeps the hint visible while the empty field has the focus.
    SendMessageW(m_count, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(L"no limit"));
    m_logLabel = control(L"STATIC", L"Log", label, s, 0, m_font);
    m_log = control(L"EDIT", L"", edit, s, kLog, m_font);
    m_sound = control(L"BUTTON", L"Sound", check, s, kSound, m_font);
    m_numbered = control(L"BUTTON", L"Serial numbers at", check, s, kNumbered, m_font);
    m_serialAt = control(L"EDIT", L"", edit, s, kSerialAt, m_font);
    m_startLabel = control(L"STATIC", L"start", label, s, 0, m_font);
    m_serialStart = control(L"EDIT", L"", edit, s, kSerialStart, m_font);
    m_stepLabel = control(L"STATIC", L"step", label, s, 0, m_font);
    m_serialStep = control(L"EDIT", L"", edit, s, kSerialStep, m_font);
    m_serialFormat = control(L"EDIT", L"", edit, s, kSerialFormat, m_font);
    SendMessageW(m_serialFormat, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(L"format"));
    m_nextSerial = control(L"STATIC", L"", label | SS_ENDELLIPSIS, s, 0, m_font);
    // Made first, the frame would lie over the controls it frames.
    SetWindowPos(groupFrame(s), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    m_mainButton = control(L"BUTTON", L"Start", WS_TABSTOP | BS_PUSHBUTTON, m_window, kMainButton, m_buttonFont);
    for (HWND* counter : {&m_passed, &m_failed, &m_yield, &m_rate, &m_batch, &m_elapsed})
        *counter = control(L"STATIC", L"", label | SS_ENDELLIPSIS, m_window, 0, m_counterFont);
    // Without SS_CENTERIMAGE, unlike the labels, so that a long status can wrap within
    // kStatusHeight.
    m_status = control(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, m_window, 0, m_font);
    m_tiles = std::make_unique<TileBoard>(m_instance, m_window);

    m_failures =
        control(WC_LISTVIEWW, L"", WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER, m_window, 0, m_font);
    SendMessageW(m_failures, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    int index = 0;
    for (const Column& c : kFailureColumns) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        // The structure's text pointer is not const because it also serves for reading columns
        // back; inserting one only reads the caption.
        column.pszText = const_cast<wchar_t*>(c.caption);
        column.cx = c.width;
        SendMessageW(m_failures, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index++), reinterpret_cast<LPARAM>(&column));
    }
}

// At 700 wide the stretched cells of the three settings rows get 532, 192 and 154. At 480 high the
// tiles keep 114 between the status line and the failures. Widening a fixed cell or adding a row
// takes from these.
SIZE StationWindow::minimumClientSize()
{
    return {700, 480};
}

void StationWindow::arrange(int width, int height)
{
    const int inner = width - 2 * kMargin;
    MoveWindow(m_settings, kMargin, kMargin / 2, inner, kSettingsHeight, TRUE);
    MoveWindow(groupFrame(m_settings), 0, 0, inner, kSettingsHeight, TRUE);
    const int left = kMargin;
    // Relative to the group, whose width is inner, so the margin comes off once more on this side.
    const int right = inner - kMargin;
    const auto rowTop = [](int row) { return kGroupCaption + row * kRowPitch; };
    layRow({{m_fileButton, 130}, {m_fileFacts, kStretch}}, left, right, rowTop(0));
    layRow({{m_target, 170, kComboDropHeight},
            {m_fast, 56},
            {m_countLabel, 60},
            {m_count, 64},
            {m_logLabel, 26},
            {m_log, kStretch},
            {m_sound, 64}},
           left, right, rowTop(1));
    layRow({{m_numbered, 126},
            {m_serialAt, 80},
            {m_startLabel, 30},
            {m_serialStart, 80},
            {m_stepLabel, 28},
            {m_serialStep, 48},
            {m_serialFormat, 80},
            {m_nextSerial, kStretch}},
           left, right, rowTop(2));

    int y = kMargin / 2 + kSettingsHeight + kMargin;
    MoveWindow(m_mainButton, kMargin, y, kButtonWidth, kButtonHeight, TRUE);
    const int countersLeft = kMargin + kButtonWidth + 2 * kMargin;
    // At a client width of 700 the counters start at 244 and each column is (700 - 8 - 244) / 3 =
    // 149 wide.
    const int columnWidth = (width - kMargin - countersLeft) / kCounterColumns;
    int i = 0;
    for (HWND counter : {m_passed, m_failed, m_yield, m_rate, m_batch, m_elapsed}) {
        // Fills row by row: m_batch, with i = 4, lands in column 1 of row 1, at x = 244 + 149 and
        // 32 below the button's top.
        MoveWindow(counter, countersLeft + i % kCounterColumns * columnWidth, y + i / kCounterColumns * kCounterHeight,
                   columnWidth - kGap, kCounterHeight, TRUE);
        ++i;
    }
    y += kButtonHeight + kGap;
    MoveWindow(m_status, kMargin, y, inner, kStatusHeight, TRUE);
    y += kStatusHeight + kGap;
    // The failures hang from the bottom edge, so the tiles between take up each change of height.
    // In a very low window that remainder would turn negative, hence the floor of 0.
    const int failuresTop = height - kMargin - kFailuresHeight;
    MoveWindow(m_tiles->handle(), kMargin, y, inner, std::max(0, failuresTop - kGap - y), TRUE);
    MoveWindow(m_failures, kMargin, failuresTop, inner, kFailuresHeight, TRUE);
    // The group, without clipping its children, erases over what moved inside it: all painted
    // again, the group first.
    RedrawWindow(m_settings, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    // The reason takes the width the other columns leave.
    SendMessageW(m_failures, LVM_SETCOLUMNWIDTH, std::size(kFailureColumns) - 1, LVSCW_AUTOSIZE_USEHEADER);
}

} // namespace pindrel::win
