#include "winui/MainWindow.h"

#include <memory>

#include <commctrl.h>

#include "window/Form.h"
#include "winui/Controls.h"
#include "winui/FileDialog.h"
#include "winui/Utf.h"

namespace pindrel::win {

namespace {

constexpr const wchar_t* kWindowClass = L"PindrelWindow";
constexpr const wchar_t* kOwnerClass = L"PindrelApplication";
constexpr UINT kRunTask = WM_APP + 1;

std::wstring withCrLf(std::string_view text)
{
    std::wstring wide;
    for (wchar_t c : widen(text)) {
        if (c == L'\n' && (wide.empty() || wide.back() != L'\r'))
            wide += L'\r';
        wide += c;
    }
    return wide;
}

// The task bar names a window by its text, and the form's caption is not the program's title:
// the button belongs to a visible owner without size that carries the title, as it stands for
// the whole program. It hands the activation, a close and a restore on to the form.
LRESULT CALLBACK ownerProc(HWND owner, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE) {
            HWND popup = GetLastActivePopup(owner);
            if (popup != owner && IsWindowEnabled(popup))
                SetActiveWindow(popup);
        }
        return 0;
    case WM_CLOSE:
        if (auto form = reinterpret_cast<HWND>(GetWindowLongPtrW(owner, GWLP_USERDATA)))
            PostMessageW(form, WM_CLOSE, 0, 0);
        return 0;
    }
    return DefWindowProcW(owner, message, wParam, lParam);
}

} // namespace

MainWindow::MainWindow(HINSTANCE instance, std::wstring programTitle)
    : m_instance(instance), m_programTitle(std::move(programTitle))
{
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_BAR_CLASSES | ICC_STANDARD_CLASSES;
    InitCommonControlsEx(&controls);
    registerControlClasses(instance);

    WNDCLASSEXW windowClass{};

    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kWindowClass;
    RegisterClassExW(&windowClass);
    windowClass.lpfnWndProc = ownerProc;
    windowClass.lpszClassName = kOwnerClass;
    RegisterClassExW(&windowClass);
    const form::Control& formRow = form::control(form::Id::Form);
    const form::Place& place = formRow.place;
    m_owner =
        CreateWindowExW(0, kOwnerClass, m_programTitle.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                        place.left, place.top, 0, 0, nullptr, nullptr, instance, nullptr);

    constexpr DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    constexpr DWORD exStyle = WS_EX_CONTROLPARENT;
    RECT frame{0, 0, place.width, place.height};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    CreateWindowExW(exStyle, kWindowClass, widen(formRow.caption).c_str(), style, place.left, place.top,
                    frame.right - frame.left, frame.bottom - frame.top, m_owner, nullptr, instance, this);
    SetWindowLongPtrW(m_owner, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(m_window));
}

MainWindow::~MainWindow()
{
    if (m_window)
        DestroyWindow(m_window);
    DestroyWindow(m_owner);
    for (const Font& font : m_fonts)
        DeleteObject(font.handle);
}

void MainWindow::setLogText(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() && &line == &lines.front() ? "" : "\n") + line;
    SetWindowTextW(Memo18, withCrLf(text).c_str());
}

void MainWindow::show(int showCommand)
{
    // Started minimised, the program goes to the task bar as a whole, as a click on the
    // minimise box sends it.
    const bool minimised = showCommand == SW_MINIMIZE || showCommand == SW_SHOWMINIMIZED ||
                           showCommand == SW_SHOWMINNOACTIVE || showCommand == SW_FORCEMINIMIZE;
    ShowWindow(m_owner, SW_SHOWNOACTIVATE);
    ShowWindow(m_window, minimised ? SW_SHOWNORMAL : showCommand);
    UpdateWindow(m_window);
    if (minimised)
        ShowWindow(m_owner, SW_MINIMIZE);
}

int MainWindow::targetIndex() const
{
    for (std::size_t i = 0; i < m_targetItems.size(); ++i)
        if (SendMessageW(m_targetItems[i], BM_GETCHECK, 0, 0) == BST_CHECKED)
            return static_cast<int>(i);
    return -1;
}

LRESULT CALLBACK MainWindow::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->m_window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    return self ? self->dispatch(message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
}

LRESULT MainWindow::dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        createControls();
        return 0;
    case WM_SIZE:
        // The status bar keeps to the bottom at full width; everything else keeps its place. A
        // status bar that places itself repaints only what a move uncovers, which would leave its
        // old size grip standing: it is painted anew as a whole.
        MoveWindow(StatusBar1, 0, HIWORD(lParam) - form::kStatusBarHeight, LOWORD(lParam), form::kStatusBarHeight,
                   TRUE);
        InvalidateRect(StatusBar1, nullptr, TRUE);
        return 0;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_MINIMIZE) {
            ShowWindow(m_owner, SW_MINIMIZE); // its owned form goes with it, and comes back with it
            return 0;
        }
        break;
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED)
            onCommand(LOWORD(wParam));
        return 0;
    case WM_ACTIVATE:
        // As a dialog does: the focus leaves with the window and comes back to the same control,
        // or to the first in the tab chain.
        if (LOWORD(wParam) == WA_INACTIVE) {
            m_lastFocus = GetFocus();
        } else {
            HWND focus = m_lastFocus && IsChild(m_window, m_lastFocus) && IsWindowVisible(m_lastFocus)
                             ? m_lastFocus
                             : GetNextDlgTabItem(m_window, nullptr, FALSE);
            if (focus)
                SetFocus(focus);
        }
        return 0;
    case WM_NEXTDLGCTL:
        // A multiline edit asks for this on Tab, as a dialog's own procedure would do it.
        if (LOWORD(lParam))
            SetFocus(reinterpret_cast<HWND>(wParam));
        else if (HWND next = GetNextDlgTabItem(m_window, GetFocus(), wParam != 0))
            SetFocus(next);
        return 0;
    case kRunTask: {
        std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lParam));
        (*task)();
        return 0;
    }
    case WM_CLOSE:
        if (!m_actions.closeRequested || m_actions.closeRequested())
            closeWindow();
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_NCDESTROY:
        m_window = nullptr;
        break;
    }
    return DefWindowProcW(m_window, message, wParam, lParam);
}

void MainWindow::onCommand(int id)
{
    switch (id) {
    case kButton1:
        if (m_actions.detect)
            m_actions.detect();
        break;
    case kButton2:
        SendMessageW(m_window, WM_CLOSE, 0, 0);
        break;
    case kButton44:
        if (m_actions.reset)
            m_actions.reset();
        break;
    case kButton45:
        if (m_actions.upload)
            m_actions.upload(targetIndex());
        break;
    }
}

void MainWindow::showFace(Face face)
{
    ShowWindow(BootGroupBox, face == Face::Bootloader ? SW_SHOW : SW_HIDE);
}

void MainWindow::setDetectProblem(std::string_view text)
{
    SetWindowTextW(DetectProblem, withCrLf(text).c_str());
    ShowWindow(DetectProblem, text.empty() ? SW_HIDE : SW_SHOW);
}

void MainWindow::appendLogLine(std::string_view line)
{
    // At the end, wherever the caret was: the newest line is the one to see. The edit scrolls
    // its old picture and paints the uncovered rows only when the queue runs dry, which an upload's
    // stream of tasks delays while other painting puts the half-done memo on the screen. So it is
    // made invisible meanwhile (WM_SETREDRAW leaves its scrolling on) and painted whole at once.
    const auto style = GetWindowLongPtrW(Memo18, GWL_STYLE);
    SetWindowLongPtrW(Memo18, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_VISIBLE));
    const auto length = static_cast<WPARAM>(GetWindowTextLengthW(Memo18));
    SendMessageW(Memo18, EM_SETSEL, length, static_cast<LPARAM>(length));
    const std::wstring text = L"\r\n" + withCrLf(line);
    SendMessageW(Memo18, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(Memo18, EM_SCROLLCARET, 0, 0);
    SetWindowLongPtrW(Memo18, GWL_STYLE, style);
    RedrawWindow(Memo18, nullptr, nullptr, RDW_ERASE | RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
}

void MainWindow::setGaugeVisible(bool visible)
{
    ShowWindow(BootGauge, visible ? SW_SHOW : SW_HIDE);
}

void MainWindow::setGaugeColor(GaugeColor color)
{
    win::setGaugeColor(BootGauge, color);
}

void MainWindow::setGaugeProgress(int percent)
{
    win::setGaugeProgress(BootGauge, percent);
}

void MainWindow::setStatusPanel(int panel, std::string_view text)
{
    if (panel != 0 && panel != 1)
        return;
    SendMessageW(StatusBar1, SB_SETTEXTW, static_cast<WPARAM>(panel), reinterpret_cast<LPARAM>(widen(text).c_str()));
}

void MainWindow::setControlsEnabled(bool enabled)
{
    // Disabled controls take no input and still paint; the focus comes back where it was.
    if (!enabled)
        m_focusBeforeDisable = GetFocus();
    for (HWND window : {Button1, BootGroupBox, Button2})
        EnableWindow(window, enabled);
    if (enabled && m_focusBeforeDisable && IsWindow(m_focusBeforeDisable)) {
        SetFocus(m_focusBeforeDisable);
        m_focusBeforeDisable = nullptr;
    }
}

std::optional<std::string> MainWindow::askForFile(const FileDialogSetup& setup)
{
    return askForOpenFile(m_window, setup);
}

void MainWindow::showMessageBox(std::string_view text)
{
    MessageBoxW(m_window, withCrLf(text).c_str(), m_programTitle.c_str(), MB_OK);
}

void MainWindow::showErrorDialog(std::string_view text)
{
    MessageBoxW(m_window, withCrLf(text).c_str(), m_programTitle.c_str(), MB_OK | MB_ICONERROR);
}

void MainWindow::closeWindow()
{
    if (m_window)
        DestroyWindow(m_window);
}

void MainWindow::post(std::function<void()> task)
{
    if (!m_window)
        return; // gone: nothing left to run it
    auto held = std::make_unique<std::function<void()>>(std::move(task));
    if (PostMessageW(m_window, kRunTask, 0, reinterpret_cast<LPARAM>(held.get())))
        held.release();
}

} // namespace pindrel::win
