/*
 * Creates the main window's child controls from the form table, picks their fonts and puts them in
 * tab order. createControls() runs during WM_CREATE, when windowProc has stored m_window but
 * CreateWindowExW has not yet returned. Controls made from the table leave their handle in
 * m_controls, where a child finds its parent and tabOrderOf() finds the windows to sort. A parent
 * must therefore be created before its children, and arrangeTabOrder() has to come last.
 */
#include "winui/MainWindow.h"

// The form's controls made from its table (window/Form.h), and their tab order.
#include <algorithm>

#include <commctrl.h>

#include "winui/Controls.h"
#include "winui/Utf.h"
#include "wire/Targets.h"

namespace pindrel::win {

namespace {

// The memo is painted into a bitmap that reaches the screen in one step: on a busy host the
// screen would otherwise show its erased background between the erase and the text.
LRESULT CALLBACK paintMemoWhole(HWND memo, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR)
{
    switch (message) {
    case WM_ERASEBKGND:
        // Nonzero says the background is dealt with, so nothing is erased on the screen; WM_PAINT
        // fills it in the bitmap instead.
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC screen = BeginPaint(memo, &paint);
        RECT client;
        GetClientRect(memo, &client);
        HDC memory = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
        HGDIOBJ old = SelectObject(memory, bitmap);
        // The parent is asked for its colours as the edit itself would ask, but with the memory
        // DC, so that colours it sets there apply to the text drawn next.
        auto brush = reinterpret_cast<HBRUSH>(SendMessageW(
            GetParent(memo), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(memory), reinterpret_cast<LPARAM>(memo)));
        FillRect(memory, &client, brush ? brush : GetSysColorBrush(COLOR_WINDOW));
        // DefSubclassProc passes over this procedure and has the edit draw its own text into the
        // bitmap.
        DefSubclassProc(memo, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
        BitBlt(screen, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
        // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back
        // first.
        SelectObject(memory, old);
        DeleteObject(bitmap);
        DeleteDC(memory);
        EndPaint(memo, &paint);
        return 0;
    }
    case WM_NCDESTROY:
        // The subclass has to come off before the window is gone; the message then still goes on
        // to the edit.
        RemoveWindowSubclass(memo, paintMemoWhole, 0);
        break;
    }
    return DefSubclassProc(memo, message, wParam, lParam);
}

} // namespace

// Looks for a font of the same height and weight before making one, so controls share handles.
// m_fonts owns them until the destructor deletes them; a caller must not delete what it gets.
HFONT MainWindow::font(int height, bool bold)
{
    for (const Font& made : m_fonts)
        if (made.height == height && made.bold == bold)
            return made.handle;
    // A negative height asks for the character's height, without the internal leading.
    m_fonts.push_back({height, bold, makeFormFont(-height, bold)});
    return m_fonts.back().handle;
}

HWND MainWindow::control(const wchar_t* className, const std::wstring& text, DWORD style, HWND parent, int id,
                         const form::Place& place, HFONT font)
{
    // As a view, the class name is compared by its characters and not by its address.
    const std::wstring_view name = className;
    // WS_EX_CONTROLPARENT lets the search for the next tab stop go down into a group's children;
    // without it they could not be reached by Tab.
    const DWORD exStyle = name == kGroupClass ? WS_EX_CONTROLPARENT : name == L"EDIT" ? WS_EX_CLIENTEDGE : 0;
    HWND made =
        CreateWindowExW(exStyle, className, text.c_str(), style, place.left, place.top, place.width, place.height,
                        parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), m_instance, nullptr);
    SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return made;
}

HWND MainWindow::control(const wchar_t* className, form::Id formId, DWORD style, int id)
{
    const form::Control& row = form::control(formId);
    // The form has no handle in m_controls, so its direct children take m_window. Any other parent
    // must have been made by now, or its entry is still null and the child cannot be created.
    HWND parent = row.parent == form::Id::Form ? m_window : m_controls[static_cast<std::size_t>(row.parent)];
    HWND made = control(className, widen(row.caption), style, parent, id, row.place, font(row.fontHeight, row.bold));
    m_controls[static_cast<std::size_t>(formId)] = made;
    return made;
}

void MainWindow::createControls()
{
    using form::Id;
    const form::Place& bar = form::control(Id::StatusBar1).place;
    // The CCS_ styles keep the bar from placing itself, as the WM_SIZE handler does that. It is
    // created directly, so its handle has to be entered in m_controls by hand for the tab order.
    StatusBar1 = CreateWindowExW(0, STATUSCLASSNAMEW, L"",
                                 kChild | SBARS_SIZEGRIP | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER, bar.left,
                                 bar.top, bar.width, bar.height, m_window, nullptr, m_instance, nullptr);
    m_controls[static_cast<std::size_t>(Id::StatusBar1)] = StatusBar1;
    // These are right edges, not widths; -1 stretches the second panel to the end of the bar.
    int panelEdges[] = {form::kStatusPanel0Width, -1};
    SendMessageW(StatusBar1, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(panelEdges));

    Button1 = control(L"BUTTON", Id::Button1, kChild | WS_TABSTOP | BS_PUSHBUTTON, kButton1);
    // This one, the panel and the gauge start without WS_VISIBLE; setDetectProblem(), showFace()
    // and setGaugeVisible() show them when needed.
    DetectProblem = control(L"STATIC", Id::DetectProblem, WS_CHILD | WS_CLIPSIBLINGS | SS_CENTER, 0);
    BootGroupBox = control(kGroupClass, Id::BootGroupBox, WS_CHILD | WS_CLIPSIBLINGS, 0);
    BootGauge = control(kGaugeClass, Id::BootGauge, WS_CHILD | WS_CLIPSIBLINGS | WS_BORDER, 0);
    Memo18 = control(L"EDIT", Id::Memo18,
                     kChild | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, kMemo18);
    SetWindowSubclass(Memo18, paintMemoWhole, 0, 0);
    TargetRadioGroup = control(kGroupClass, Id::TargetRadioGroup, kChild, 0);
    const form::Control& group = form::control(Id::TargetRadioGroup);
    // The radio buttons are not rows of the form table. They are added in the order of kTargets,
    // so the index targetIndex() returns is also the index of the target.
    for (int i = 0; i < static_cast<int>(kTargets.size()); ++i) {
        // WS_GROUP on the first button opens the group in which the arrow keys move and a click
        // unchecks the others.
        const DWORD first = i == 0 ? WS_GROUP | WS_TABSTOP : 0;
        m_targetItems.push_back(control(L"BUTTON", widen(kTargets[static_cast<std::size_t>(i)].label),
                                        kChild | BS_AUTORADIOBUTTON | first, TargetRadioGroup, kFirstTargetItem + i,
                                        form::targetItemPlace(i), font(group.fontHeight, group.bold)));
    }
    // One button is checked from the start, so targetIndex() gives 0 until another is chosen.
    SendMessageW(m_targetItems.front(), BM_SETCHECK, BST_CHECKED, 0);
    Button45 = control(L"BUTTON", Id::Button45, kChild | WS_TABSTOP | BS_PUSHBUTTON, kButton45);
    Label6 = control(L"STATIC", Id::Label6, kChild | SS_LEFT, 0);
    Button44 = control(L"BUTTON", Id::Button44, kChild | WS_TABSTOP | BS_PUSHBUTTON, kButton44);
    Button2 = control(L"BUTTON", Id::Button2, kChild | WS_TABSTOP | BS_PUSHBUTTON, kButton2);
    arrangeTabOrder();
}

// The children of `parent` in the form's tab order, a group by the first of its controls in
// it, then the others in creation order.
std::vector<HWND> MainWindow::tabOrderOf(form::Id parent) const
{
    std::vector<HWND> order;
    auto add = [&](form::Id id) {
        HWND window = m_controls[static_cast<std::size_t>(id)];
        // Several entries can lead to the same group; only the first one places it.
        if (std::find(order.begin(), order.end(), window) == order.end())
            order.push_back(window);
    };
    for (form::Id id : form::kTabOrder) {
        // Climbs from a nested control to its ancestor directly under `parent`, so a control
        // inside a group stands for the group. Arriving at Form means the entry lies elsewhere,
        // and it is skipped.
        while (id != form::Id::Form && form::control(id).parent != parent)
            id = form::control(id).parent;
        if (id != form::Id::Form)
            add(id);
    }
    // Controls that the tab order does not name still need a place in the stack; those already
    // placed are ignored by add().
    for (const form::Control& row : form::kControls)
        if (row.id != form::Id::Form && row.parent == parent)
            add(row.id);
    return order;
}

void MainWindow::arrangeTabOrder()
{
    // Tab order is stacking order in Win32: the panel lies on Button1, which still follows the
    // panel's controls in the chain, so it can be pressed from the keyboard while covered.
    auto stack = [](const std::vector<HWND>& order) {
        // The first window goes to the top and each further one directly beneath the one before,
        // so the list's order becomes the stacking order.
        HWND above = HWND_TOP;
        for (HWND window : order) {
            SetWindowPos(window, above, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            above = window;
        }
    };
    stack(tabOrderOf(form::Id::Form));
    std::vector<HWND> inPanel = tabOrderOf(form::Id::BootGroupBox);
    // The frame goes in last, beneath the panel's controls.
    inPanel.push_back(groupFrame(BootGroupBox));
    stack(inPanel);
    SetWindowPos(groupFrame(TargetRadioGroup), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

} // namespace pindrel::win
