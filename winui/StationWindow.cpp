/*
 * Shows the station screen, hands the operator's input to a StationModel and draws the
 * StationPicture that comes back. Clicks go to the model directly, while an edit in a settings
 * control makes fieldsEdited() read the controls together and pass them on. draw() writes to those
 * same controls, so m_drawing keeps its changes from coming back as edits. Work handed to post()
 * is queued as a message and runs on the window's thread. The window must exist before the model
 * and outlive it, as the model calls back into it.
 */
#include "winui/StationWindow.h"

#include <commctrl.h>

#include "winui/Controls.h"
#include "winui/FileDialog.h"
#include "winui/TileBoard.h"
#include "winui/Utf.h"
#include "wire/Targets.h"

namespace pindrel::win {

namespace {

constexpr const wchar_t* kStationClass = L"PindrelStation";
constexpr UINT kStationTask = WM_APP + 1;
constexpr UINT_PTR kClockTimer = 1;
constexpr UINT kClockMs = 1000;
constexpr int kWindowWidth = 1024;
constexpr int kWindowHeight = 720;
constexpr COLORREF kPassedColor = RGB(0x2E, 0x7D, 0x32);
constexpr COLORREF kFailedColor = RGB(0xC6, 0x28, 0x28);

// The buffer has room for the terminating null and is then cut to what was copied: "250" takes 4
// characters and is resized to 3.
std::wstring textOf(HWND control)
{
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Only when it differs: a redraw never moves the operator's cursor nor flickers a label.
void setText(HWND control, const std::string& text)
{
    const std::wstring wide = widen(text);
    if (textOf(control) != wide)
        SetWindowTextW(control, wide.c_str());
}

bool checked(HWND box)
{
    return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void setChecked(HWND box, bool on)
{
    SendMessageW(box, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

// Appends one failure as the list's last row. The row number is the count before the insert, so
// three existing rows make this one row 3.
void addRow(HWND list, const StationFailure& failure)
{
    const int row = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    int column = 0;
    for (const std::string* cell : {&failure.time, &failure.port, &failure.serial, &failure.reason}) {
        // The item takes a pointer to writable text, so each cell gets its own copy that lives
        // until the message has been handled.
        std::wstring text = widen(*cell);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = row;
        item.iSubItem = column++;
        item.pszText = text.data();
        // `column` has already moved on, so 1 here means the first cell: it inserts the row, and
        // the other three fill in its columns.
        SendMessageW(list, column == 1 ? LVM_INSERTITEMW : LVM_SETITEMTEXTW, static_cast<WPARAM>(row),
                     reinterpret_cast<LPARAM>(&item));
    }
}

} // namespace

// m_window is not set here but by windowProc while CreateWindowExW runs. WM_CREATE and the first
// sizing also arrive in that call, before there is a model, which is why the handlers test
// m_model.
StationWindow::StationWindow(HINSTANCE instance, std::wstring programTitle, UsbLibrary& usb,
                             const StationFields& fields, jobs::OutcomeCode code, jobs::StationRequest line)
    : m_instance(instance), m_programTitle(std::move(programTitle)), m_font(makeMessageFont(0, false)),
      m_boldFont(makeMessageFont(0, true)), m_buttonFont(makeMessageFont(26, true)),
      m_counterFont(makeMessageFont(20, true))
{
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES;
    InitCommonControlsEx(&controls);
    registerControlClasses(instance);

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kStationClass;
    RegisterClassExW(&windowClass);
    CreateWindowExW(WS_EX_CONTROLPARENT, kStationClass, L"pindrel station", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                    CW_USEDEFAULT, CW_USEDEFAULT, kWindowWidth, kWindowHeight, nullptr, nullptr, instance, this);
    // Set before the model is made, so that a task the model posts from its constructor on is not
    // dropped.
    m_postTarget = m_window;
    m_model = std::make_unique<StationModel>(*this, usb, fields, std::move(code), std::move(line));
    // The controls are still as created; this first draw gives them the model's starting values.
    draw(m_model->picture());
    SetTimer(m_window, kClockTimer, kClockMs, nullptr);
}

StationWindow::~StationWindow()
{
    // The model first: it waits for its worker, whose last reports come here.
    m_model.reset();
    // Null if the window was closed earlier, since WM_NCDESTROY clears it.
    if (m_window)
        DestroyWindow(m_window);
    // The fonts go after the window, whose controls use them until they are destroyed.
    for (HFONT font : {m_font, m_boldFont, m_buttonFont, m_counterFont})
        DeleteObject(font);
}

void StationWindow::show(int showCommand)
{
    ShowWindow(m_window, showCommand);
    UpdateWindow(m_window);
}

LRESULT CALLBACK StationWindow::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The object's pointer comes with WM_NCCREATE. Messages that Windows sends earlier, such as
    // the first WM_GETMINMAXINFO, find no pointer and get the default handling.
    if (message == WM_NCCREATE) {
        auto* self = static_cast<StationWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->m_window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<StationWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    return self ? self->dispatch(message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
}

LRESULT StationWindow::dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        createControls();
        return 0;
    case WM_SIZE:
        arrange(LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_GETMINMAXINFO: {
        // The minimum is known for the client area, but the limit counts the whole window. The
        // adjusted left and top are negative, so the differences include the frame on both sides.
        const SIZE least = minimumClientSize();
        RECT frame{0, 0, least.cx, least.cy};
        AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CONTROLPARENT);
        auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
        limits->ptMinTrackSize = {frame.right - frame.left, frame.bottom - frame.top};
        return 0;
    }
    case WM_COMMAND:
        onCommand(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_CTLCOLORSTATIC:
        return colorStatic(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_MOUSEWHEEL:
        // The tiles are the one part that scrolls without the focus.
        if (m_tiles)
            m_tiles->wheel(GET_WHEEL_DELTA_WPARAM(wParam));
        return 0;
    case WM_TIMER:
        // Other timers are ignored, and the model may be gone already while the destructor runs.
        if (wParam == kClockTimer && m_model)
            m_model->tick();
        return 0;
    case kStationTask: {
        // Takes back the ownership that post() gave up, so the task is freed even if it throws.
        std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lParam));
        (*task)();
        return 0;
    }
    case WM_CLOSE:
        // If the model refuses, the window stays open and nothing else happens here.
        if (!m_model || m_model->closeRequested())
            closeWindow();
        return 0;
    case WM_DESTROY:
        // Stopped while the handle is still valid; WM_NCDESTROY clears m_window later.
        KillTimer(m_window, kClockTimer);
        PostQuitMessage(0);
        return 0;
    // The last message for the window. Clearing m_postTarget makes later posts drop their tasks,
    // and the handle is copied first because the default handling still needs it.
    case WM_NCDESTROY: {
        HWND window = m_window;
        m_postTarget = nullptr;
        m_window = nullptr;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    }
    return DefWindowProcW(m_window, message, wParam, lParam);
}

// The notice is checked along with the id, as a control also reports other events, such as gaining
// the focus, through WM_COMMAND.
void StationWindow::onCommand(int id, int notice)
{
    // Controls can send notices while they are being created, before the model exists.
    if (!m_model)
        return;
    switch (id) {
    case kFileButton:
        if (notice == BN_CLICKED)
            m_model->chooseFile();
        break;
    case kMainButton:
        if (notice == BN_CLICKED)
            m_model->pressButton();
        break;
    case kFast:
    case kSound:
    case kNumbered:
        if (notice == BN_CLICKED)
            fieldsEdited();
        break;
    case kTarget:
        if (notice == CBN_SELCHANGE)
            fieldsEdited();
        break;
    case kCount:
    case kLog:
    case kSerialAt:
    case kSerialStart:
    case kSerialStep:
    case kSerialFormat:
        // Sent for typing and for text set by the program alike; fieldsEdited() tells them apart
        // by m_drawing.
        if (notice == EN_CHANGE)
            fieldsEdited();
        break;
    }
}

void StationWindow::fieldsEdited()
{
    if (m_drawing)
        return;
    // Starts from the model's current fields, so anything the controls below do not cover keeps
    // its value.
    StationFields f = m_model->picture().fields;
    f.target = &targetOfItem(static_cast<int>(SendMessageW(m_target, CB_GETCURSEL, 0, 0)));
    f.fast = checked(m_fast);
    f.count = narrow(textOf(m_count));
    f.log = narrow(textOf(m_log));
    f.sound = checked(m_sound);
    f.numbered = checked(m_numbered);
    f.serialAt = narrow(textOf(m_serialAt));
    f.serialStart = narrow(textOf(m_serialStart));
    f.serialStep = narrow(textOf(m_serialStep));
    f.serialFormat = narrow(textOf(m_serialFormat));
    m_model->setFields(f);
}

// Colours the passed count green, and the failed count and a problem status red. The other labels
// keep the default colours.
LRESULT StationWindow::colorStatic(HDC dc, HWND control)
{
    const bool red = control == m_failed || (control == m_status && m_statusIsProblem);
    if (control != m_passed && !red)
        return DefWindowProcW(m_window, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                              reinterpret_cast<LPARAM>(control));
    SetTextColor(dc, red ? kFailedColor : kPassedColor);
    // The text's background must match the returned brush, or each word would stand in a box of
    // another colour. The brush belongs to the system and is not to be deleted.
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

void StationWindow::draw(const StationPicture& p)
{
    // Setting an edit's text sends EN_CHANGE at once, from within the call. Without this flag the
    // first changed field would make fieldsEdited() read the controls that are still old and hand
    // them to the model as the operator's input.
    m_drawing = true;
    const StationFields& f = p.fields;
    setText(m_fileFacts, p.fileFacts.empty() ? "no file chosen" : p.fileFacts);
    // The pointer's distance from the start of kTargets is the item's index: the third target
    // selects item 2. `f.target` must therefore point into that table and not to a copy.
    SendMessageW(m_target, CB_SETCURSEL, static_cast<WPARAM>(f.target - kTargets.data()), 0);
    setChecked(m_fast, f.fast);
    setText(m_count, f.count);
    setText(m_log, f.log);
    setChecked(m_sound, f.sound);
    setChecked(m_numbered, f.numbered);
    setText(m_serialAt, f.serialAt);
    setText(m_serialStart, f.serialStart);
    setText(m_serialStep, f.serialStep);
    setText(m_serialFormat, f.serialFormat);
    for (HWND w : {m_fileButton, m_target, m_fast, m_countLabel, m_count, m_logLabel, m_log, m_numbered, m_sound})
        EnableWindow(w, p.settingsEditable);
    // The serial settings need both conditions: editable settings and numbering switched on.
    for (HWND w : {m_serialAt, m_startLabel, m_serialStart, m_stepLabel, m_serialStep, m_serialFormat})
        EnableWindow(w, p.settingsEditable && f.numbered);
    setText(m_nextSerial, p.nextSerial);
    m_drawing = false;

    setText(m_mainButton, p.button);
    EnableWindow(m_mainButton, p.buttonEnabled);
    // A control disabled under the keyboard's focus would leave the keys nowhere to go.
    if (HWND focus = GetFocus(); focus && IsChild(m_window, focus) && !IsWindowEnabled(focus))
        SetFocus(p.buttonEnabled ? m_mainButton : m_window);
    // The font is sent only on a change, as it repaints the label each time. The flag is updated
    // first because colorStatic() reads it during that repaint.
    if (p.statusIsProblem != m_statusIsProblem) {
        m_statusIsProblem = p.statusIsProblem;
        SendMessageW(m_status, WM_SETFONT, reinterpret_cast<WPARAM>(m_statusIsProblem ? m_boldFont : m_font), TRUE);
    }
    setText(m_status, p.status);
    setText(m_passed, "passed " + std::to_string(p.passed));
    setText(m_failed, "failed " + std::to_string(p.failed));
    setText(m_yield, "yield " + p.yield);
    // A lone "-" comes without a unit, which is added here so that the label still says what it
    // counts.
    setText(m_rate, p.rate == "-" ? "- boards/h" : p.rate);
    setText(m_batch, p.batch);
    // SW_SHOWNA shows the label without activating it, so the focus stays where it is.
    ShowWindow(m_batch, p.batch.empty() ? SW_HIDE : SW_SHOWNA);
    setText(m_elapsed, "time " + p.elapsed);
    m_tiles->setTiles(p.tiles);

    // The list is rebuilt only when the failures differ from those last shown; otherwise every
    // draw would throw away its scroll position and selection.
    if (p.failures != m_shownFailures) {
        m_shownFailures = p.failures;
        // Drawing is off while the rows are replaced, so the list does not flicker through an
        // empty state. What was held back is not painted by itself, hence the InvalidateRect at
        // the end.
        SendMessageW(m_failures, WM_SETREDRAW, FALSE, 0);
        SendMessageW(m_failures, LVM_DELETEALLITEMS, 0, 0);
        for (const StationFailure& failure : p.failures)
            addRow(m_failures, failure);
        SendMessageW(m_failures, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(m_failures, nullptr, TRUE);
    }
}

void StationWindow::playSound(StationSound sound)
{
    MessageBeep(sound == StationSound::Passed ? MB_OK : MB_ICONHAND);
}

std::optional<std::string> StationWindow::askForFile(const FileDialogSetup& setup)
{
    return askForOpenFile(m_window, setup);
}

// Blocks until answered, but the message box runs its own message loop: posted tasks and the clock
// go on meanwhile and can reach the model before this returns. Anything but Yes is a no, a box
// that could not be shown included.
bool StationWindow::confirm(std::string_view question)
{
    return MessageBoxW(m_window, widen(question).c_str(), m_programTitle.c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// Destroying the window runs WM_DESTROY and WM_NCDESTROY before it returns, so m_window is null
// afterwards and a second call does nothing. It has to be called on the window's own thread.
void StationWindow::closeWindow()
{
    if (m_window)
        DestroyWindow(m_window);
}

void StationWindow::post(std::function<void()> task)
{
    // Read once, so the handle that is tested is also the one posted to, even if the window goes
    // in between.
    HWND target = m_postTarget.load();
    if (!target)
        return; // gone: nothing left to run it
    auto held = std::make_unique<std::function<void()>>(std::move(task));
    // Once the message is queued, it owns the task and the kStationTask handler frees it. If
    // posting fails, `held` frees the task here and it never runs.
    if (PostMessageW(target, kStationTask, 0, reinterpret_cast<LPARAM>(held.get())))
        held.release();
}

} // namespace pindrel::win
