// Drives pindrel.exe from outside, as a user's tools would see it, under wine:
//   window-probe layout detect|bootloader OUT -- EXE ARGS...   the controls against the form's table
//   window-probe upload OUT -- EXE ARGS...       waits for "upload ended: " in OUT (pindrel's stdout),
//                                                prints Memo18's lines, closes the window
//   window-probe responsive OUT -- EXE ARGS...   the same, and WM_NULL every 100 ms meanwhile is
//                                                answered within a second
//   window-probe close-at-error OUT -- EXE ARGS...   close while the error dialog is up
//   window-probe no-dll OUT -- EXE ARGS...       without mpusbapi.dll: a box says so, no window opens
//   window-probe file-dialog OFFERED CHOSEN OUT -- EXE ARGS...   presses the upload, checks that
//                                                the file dialog offers OFFERED, answers CHOSEN,
//                                                waits for the upload's end in Memo18
// OUT receives pindrel's standard output. Exit 0 when every check holds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include <shellapi.h>

#include "ProbeSupport.h"

namespace {

using namespace std::chrono_literals;
using namespace probe;

// A named function: the 32-bit build needs the callback's own calling convention.
BOOL CALLBACK matchEdit(HWND child, LPARAM data)
{
    wchar_t name[64] = {};
    GetClassNameW(child, name, 64);
    if (lstrcmpiW(name, L"Edit") != 0)
        return TRUE;
    *reinterpret_cast<HWND*>(data) = child;
    return FALSE;
}

// The form's controls: name, parent, class, caption (nullptr: any), place in the parent's
// client area, and whether each face shows it.
struct Row {
    const char* name;
    const char* parent;
    const wchar_t* className;
    const wchar_t* caption;
    RECT place; // left, top, width, height
    bool onDetect;
    bool onBootloader;
};

const Row kForm[] = {
    {"StatusBar1", "window", L"msctls_statusbar32", nullptr, {0, 263, 569, 23}, true, true},
    {"Button1", "window", L"Button", L"detect bootloader", {112, 56, 361, 81}, true, true},
    {"DetectProblem", "window", L"Static", nullptr, {16, 144, 537, 73}, false, false},
    {"BootGroupBox", "window", L"PindrelGroup", L"Bootloader functions", {8, 16, 553, 201}, false, true},
    {"BootGroupBox.frame", "BootGroupBox", L"Button", L"Bootloader functions", {0, 0, 553, 201}, true, true},
    {"BootGauge", "BootGroupBox", L"PindrelGauge", nullptr, {16, 24, 305, 17}, false, false},
    {"Memo18", "BootGroupBox", L"Edit", nullptr, {16, 48, 305, 137}, true, true},
    {"TargetRadioGroup", "BootGroupBox", L"PindrelGroup", L"Target", {336, 16, 201, 57}, true, true},
    {"TargetRadioGroup.frame", "TargetRadioGroup", L"Button", L"Target", {0, 0, 201, 57}, true, true},
    {"Item0", "TargetRadioGroup", L"Button", L"PIC18F2550 / 4555", {8, 15, 185, 19}, true, true},
    {"Item1", "TargetRadioGroup", L"Button", L"PIC18F2455 / 4455", {8, 34, 185, 19}, true, true},
    {"Button45", "BootGroupBox", L"Button", L"1. Upload new Firmware", {336, 88, 201, 33}, true, true},
    {"Label6", "BootGroupBox", L"Static", L"V", {432, 128, 15, 24}, true, true},
    {"Button44", "BootGroupBox", L"Button", L"2. Reset", {336, 160, 201, 25}, true, true},
    {"Button2", "window", L"Button", L"End", {344, 224, 201, 33}, true, true},
};

struct Found {
    const Row* row;
    HWND window;
};

constexpr int kGripSize = 12;

// Where the status bar shows its size grip, as the grip looked at the start in its corner.
std::vector<POINT> gripsShown(HWND statusBar, const Picture& grip)
{
    const Picture now = grab(statusBar);
    std::vector<POINT> found;
    for (int y = 0; y + grip.height <= now.height; ++y)
        for (int x = 0; x + grip.width <= now.width; ++x)
            if (now.sameBlock(x, y, grip))
                found.push_back({x, y});
    return found;
}

std::string pointText(POINT at)
{
    return std::to_string(at.x) + "," + std::to_string(at.y);
}

void checkOneGrip(HWND statusBar, const Picture& grip, const std::string& after)
{
    RECT bar;
    GetClientRect(statusBar, &bar);
    const POINT corner{bar.right - grip.width, bar.bottom - grip.height};
    std::string where;
    const std::vector<POINT> grips = gripsShown(statusBar, grip);
    for (const POINT& at : grips)
        where.append(" ").append(pointText(at));
    const bool inCorner = grips.size() == 1 && grips.front().x == corner.x && grips.front().y == corner.y;
    check(inCorner,
          after + ": one size grip, in the status bar's corner at " + pointText(corner) + " (shown at" + where + ")");
}

// The window that carries the process's task-bar button, by the shell's rule: a visible
// top-level window with WS_EX_APPWINDOW, or one without an owner that is no tool window.
struct Buttons {
    DWORD pid;
    std::vector<HWND> found;
};

BOOL CALLBACK matchTaskBarButton(HWND window, LPARAM data)
{
    auto& s = *reinterpret_cast<Buttons*>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
    const bool button =
        (exStyle & WS_EX_APPWINDOW) || (!(exStyle & WS_EX_TOOLWINDOW) && GetWindow(window, GW_OWNER) == nullptr);
    if (pid == s.pid && IsWindowVisible(window) && button)
        s.found.push_back(window);
    return TRUE;
}

int layout(const Program& program, bool bootloaderFace)
{
    HWND window = findWindow(program, L"PindrelWindow", 60s);
    check(window != nullptr, "the window appeared");
    if (!window)
        return 1;
    WaitForInputIdle(program.process.hProcess, 10000);
    // The first detection runs right after the window shows; let its face settle.
    std::this_thread::sleep_for(1500ms);

    RECT outer;
    GetWindowRect(window, &outer);
    RECT client;
    GetClientRect(window, &client);
    check(text(window) == L"Pindrel 2.0", "caption \"" + narrow(text(window)) + "\"");
    // The task bar names the program by the title rule (started as pindrel.exe: "pindrel"), and
    // its button brings this window.
    Buttons buttons{program.process.dwProcessId, {}};
    EnumWindows(matchTaskBarButton, reinterpret_cast<LPARAM>(&buttons));
    HWND root = window;
    while (HWND owner = GetWindow(root, GW_OWNER))
        root = owner;
    const std::string buttonText = buttons.found.size() == 1 ? narrow(text(buttons.found.front())) : "?";
    check(buttons.found.size() == 1 && buttons.found.front() == root && buttonText == "pindrel",
          std::to_string(buttons.found.size()) + " task-bar button, \"" + buttonText +
              "\", owning the window (one, \"pindrel\")");
    check(outer.left == 414 && outer.top == 267,
          "placed at " + std::to_string(outer.left) + "," + std::to_string(outer.top) + " (414,267)");
    check(client.right == 569 && client.bottom == 286,
          "client " + std::to_string(client.right) + "x" + std::to_string(client.bottom) + " (569x286)");
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    check((style & WS_THICKFRAME) && (style & WS_MINIMIZEBOX) && (style & WS_MAXIMIZEBOX),
          "sizeable frame with minimise and maximise");

    std::vector<Found> found;
    std::vector<HWND> claimed;
    auto parentOf = [&](const char* name) -> HWND {
        if (std::string(name) == "window")
            return window;
        for (const Found& f : found)
            if (std::string(f.row->name) == name)
                return f.window;
        return nullptr;
    };
    std::printf("     %-23s %-19s %-23s %-15s %-15s %s\n", "control", "class", "caption", "expected", "found",
                "shown (expected)");
    for (const Row& row : kForm) {
        HWND parent = parentOf(row.parent);
        HWND match = nullptr;
        for (HWND child : parent ? children(parent) : std::vector<HWND>{}) {
            if (std::find(claimed.begin(), claimed.end(), child) != claimed.end())
                continue;
            if (lstrcmpiW(className(child).c_str(), row.className) != 0)
                continue;
            if (row.caption && text(child) != row.caption)
                continue;
            match = child;
            break;
        }
        const RECT& want = row.place;
        const bool wantShown = bootloaderFace ? row.onBootloader : row.onDetect;
        RECT got{};
        bool shown = false;
        if (match) {
            claimed.push_back(match);
            found.push_back({&row, match});
            got = placeIn(match, parent);
            shown = (GetWindowLongPtrW(match, GWL_STYLE) & WS_VISIBLE) != 0;
        }
        const bool ok = match && EqualRect(&got, &want) && shown == wantShown;
        std::printf("%-4s %-23s %-19s %-23s %-15s %-15s %s (%s)\n", ok ? "ok" : "FAIL", row.name,
                    narrow(row.className).c_str(), row.caption ? narrow(row.caption).c_str() : "-",
                    placeText(want).c_str(), match ? placeText(got).c_str() : "MISSING", shown ? "yes" : "no",
                    wantShown ? "yes" : "no");
        g_failures += ok ? 0 : 1;
    }
    // Nothing on the form that the table does not name.
    for (HWND parent : {window, parentOf("BootGroupBox"), parentOf("TargetRadioGroup")})
        for (HWND child : parent ? children(parent) : std::vector<HWND>{})
            if (std::find(claimed.begin(), claimed.end(), child) == claimed.end())
                check(false,
                      "no further control: found " + narrow(className(child)) + " \"" + narrow(text(child)) + "\"");
    if (HWND item = parentOf("Item0"))
        check(SendMessageW(item, BM_GETCHECK, 0, 0) == BST_CHECKED, "Item0 selected");

    // The tab chain, turned to begin where the expected one begins.
    std::vector<std::string> chain;
    HWND first = GetNextDlgTabItem(window, nullptr, FALSE);
    for (HWND at = first; at && chain.size() < 20;) {
        std::string name = "?";
        for (const Found& f : found)
            if (f.window == at)
                name = f.row->name;
        chain.push_back(name);
        at = GetNextDlgTabItem(window, at, FALSE);
        if (at == first)
            break;
    }
    const std::vector<std::string> expected =
        bootloaderFace ? std::vector<std::string>{"Memo18", "Button44", "Button45", "Item0", "Button1", "Button2"}
                       : std::vector<std::string>{"Button1", "Button2"};
    if (auto at = std::find(chain.begin(), chain.end(), expected.front()); at != chain.end())
        std::rotate(chain.begin(), at, chain.end());
    std::string got, want;
    for (const auto& name : chain)
        got += name + " ";
    for (const auto& name : expected)
        want += name + " ";
    check(chain == expected, "tab order: " + got + "(expected " + want + ")");

    // The same chain by the keyboard: Tab to whatever has the focus, as a user presses it.
    std::vector<std::string> pressed;
    for (std::size_t i = 0; i < expected.size() + 1; ++i) {
        GUITHREADINFO gui{};
        gui.cbSize = sizeof gui;
        GetGUIThreadInfo(program.process.dwThreadId, &gui);
        std::string name = gui.hwndFocus ? "?" : "(none)";
        for (const Found& f : found)
            if (f.window == gui.hwndFocus)
                name = f.row->name;
        pressed.push_back(name);
        PostMessageW(gui.hwndFocus, WM_KEYDOWN, VK_TAB, 1);
        PostMessageW(gui.hwndFocus, WM_KEYUP, VK_TAB, static_cast<LPARAM>(static_cast<LONG>(0xC0000001u)));
        std::this_thread::sleep_for(300ms);
    }
    // Its first step is where the focus starts; the cycle must come round to it again.
    const bool cycled = pressed.front() == pressed.back();
    pressed.pop_back();
    if (auto at = std::find(pressed.begin(), pressed.end(), expected.front()); at != pressed.end())
        std::rotate(pressed.begin(), at, pressed.end());
    std::string keyed;
    for (const auto& name : pressed)
        keyed += name + " ";
    check(cycled && pressed == expected, "Tab key by key: " + keyed + "(expected " + want + ")");

    // The size grip as the status bar first shows it, in its bottom-right corner.
    HWND statusBar = parentOf("StatusBar1");
    Picture grip;
    if (statusBar) {
        const Picture bar = grab(statusBar);
        grip = bar.part(bar.width - kGripSize, bar.height - kGripSize, kGripSize, kGripSize);
        check(!grip.plain(), "a size grip is shown in the status bar's corner");
    }

    // Resized, the status bar keeps to the bottom at full width; the rest keeps its place.
    RECT larger{0, 0, 700, 400};
    AdjustWindowRectEx(&larger, style, FALSE, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
    SetWindowPos(window, nullptr, 0, 0, larger.right - larger.left, larger.bottom - larger.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    std::this_thread::sleep_for(500ms);
    GetClientRect(window, &client);
    for (const Found& f : found) {
        const RECT now = placeIn(f.window, parentOf(f.row->parent));
        RECT place = f.row->place;
        if (std::string(f.row->name) == "StatusBar1")
            place = {0, client.bottom - 23, client.right, 23};
        if (!EqualRect(&now, &place))
            check(false, std::string("resized to ") + placeText(client) + ": " + f.row->name + " at " + placeText(now) +
                             ", expected " + placeText(place));
    }
    check(client.right == 700 && client.bottom == 400, "resized to 700x400: every control in its place");
    // A maximised window is not tried here: with no window manager on the virtual display, X
    // keeps the window where it was, so the screen would not show what the window painted.
    if (statusBar && !grip.plain())
        checkOneGrip(statusBar, grip, "resized to 700x400");

    PostMessageW(window, WM_CLOSE, 0, 0);
    check(program.endsWithin(10000), "closes on WM_CLOSE");
    return g_failures == 0 ? 0 : 1;
}

// Memo18: the first Edit control anywhere in the window.
HWND findMemo(HWND window)
{
    HWND memo = nullptr;
    EnumChildWindows(window, matchEdit, reinterpret_cast<LPARAM>(&memo));
    return memo;
}

std::wstring memoWide(HWND memo)
{
    DWORD_PTR length = 0;
    SendMessageTimeoutW(memo, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 2000, &length);
    std::wstring buffer(length + 1, L'\0');
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(memo, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()), SMTO_NORMAL, 2000,
                        &ignored);
    return buffer.c_str();
}

std::string memoText(HWND memo)
{
    return narrow(memoWide(memo));
}

LRESULT ask(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
{
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, message, wParam, lParam, SMTO_NORMAL, 2000, &result);
    return static_cast<LRESULT>(result);
}

// The memo's lines as it lays them out (wrapped), and where its first visible line sits.
struct MemoLayout {
    std::vector<std::wstring> lines;
    int first = 0, top = 0, lineHeight = 0;
    bool operator==(const MemoLayout&) const = default;
};

MemoLayout memoLayout(HWND memo)
{
    MemoLayout layout;
    const std::wstring all = memoWide(memo);
    const auto count = static_cast<int>(ask(memo, EM_GETLINECOUNT));
    for (int line = 0; line < count; ++line) {
        const auto start = static_cast<std::size_t>(ask(memo, EM_LINEINDEX, static_cast<WPARAM>(line)));
        const auto length = static_cast<std::size_t>(ask(memo, EM_LINELENGTH, start));
        layout.lines.push_back(start < all.size() ? all.substr(start, length) : L"");
    }
    layout.first = static_cast<int>(ask(memo, EM_GETFIRSTVISIBLELINE));
    auto yOf = [&](int line) {
        const LRESULT place =
            ask(memo, EM_POSFROMCHAR, static_cast<WPARAM>(ask(memo, EM_LINEINDEX, static_cast<WPARAM>(line))));
        return static_cast<int>(static_cast<short>(HIWORD(place)));
    };
    layout.top = yOf(layout.first);
    if (layout.first + 1 < count)
        layout.lineHeight = yOf(layout.first + 1) - layout.top;
    return layout;
}

// One look at the memo while lines arrive: the lines it held just before, and what the screen
// showed.
struct Look {
    std::size_t linesBefore;
    Picture picture;
};

bool hasText(const std::wstring& line)
{
    return line.find_first_not_of(L' ') != std::wstring::npos;
}

// Two rows look alike when they differ at most in one or two neighbouring columns: the caret's.
bool alike(const Picture& a, const Picture& b)
{
    if (a.width != b.width || a.height != b.height)
        return false;
    int first = -1, last = -1;
    for (int x = 0; x < a.width; ++x)
        for (int y = 0; y < a.height; ++y)
            if (a.at(x, y) != b.at(x, y)) {
                first = first < 0 ? x : first;
                last = x;
            }
    return last - first <= 1;
}

// Judged once the text is complete, as the text only grows: a look may show any state from
// the lines it held before to the final ones, scrolled to the newest. Each such state shows at
// least so many lines with text, and two neighbouring lines look alike only where the text
// holds two alike.
std::string firstFaultShown(const std::vector<Look>& looks, const MemoLayout& final)
{
    const auto& lines = final.lines;
    const int rows =
        final.lineHeight > 0 ? (looks.empty() ? 0 : looks[0].picture.height - final.top) / final.lineHeight : 0;
    bool twinsHeld = false;
    for (std::size_t i = 1; i < lines.size(); ++i)
        twinsHeld = twinsHeld || (hasText(lines[i]) && lines[i] == lines[i - 1]);
    bool shown = false; // X shows a window some time after it is mapped: judged from its first picture on
    for (std::size_t n = 0; n < looks.size(); ++n) {
        const Look& look = looks[n];
        std::size_t fewest = lines.size();
        for (std::size_t k = std::max<std::size_t>(look.linesBefore, 1); k <= lines.size(); ++k) {
            const std::size_t from = k > static_cast<std::size_t>(rows) ? k - static_cast<std::size_t>(rows) : 0;
            fewest = std::min<std::size_t>(fewest, static_cast<std::size_t>(std::count_if(
                                                       lines.begin() + static_cast<std::ptrdiff_t>(from),
                                                       lines.begin() + static_cast<std::ptrdiff_t>(k), hasText)));
        }
        const Picture& picture = look.picture;
        const std::uint32_t background = picture.at(picture.width - 1, picture.height - 1);
        std::size_t inked = 0;
        Picture above;
        for (int row = 0; row < rows; ++row) {
            const Picture band = picture.part(0, final.top + row * final.lineHeight, picture.width, final.lineHeight);
            const bool ink =
                std::any_of(band.pixels.begin(), band.pixels.end(), [&](auto p) { return p != background; });
            inked += ink ? 1 : 0;
            if (ink && alike(band, above) && !twinsHeld)
                return "look " + std::to_string(n) + ": row " + std::to_string(row) + " repeats the row above it";
            above = ink ? band : Picture{};
        }
        shown = shown || inked >= fewest;
        if (shown && inked < fewest)
            return "look " + std::to_string(n) + ": " + std::to_string(inked) +
                   " rows show text, the text held shows " + std::to_string(fewest) + " at least";
    }
    return {};
}

int upload(const Program& program, bool ping)
{
    HWND window = findWindow(program, L"PindrelWindow", 60s);
    check(window != nullptr, "the window appeared");
    if (!window)
        return 1;
    int pings = 0;
    long longest = 0;
    bool hung = false;
    HWND memo = findMemo(window);
    std::vector<Look> looks;
    const auto until = std::chrono::steady_clock::now() + 600s;
    while (program.output().find("upload ended: ") == std::string::npos && program.running() &&
           std::chrono::steady_clock::now() < until) {
        if (!ping) {
            // A box over the memo hides what the memo shows; the window is disabled while it is up.
            const bool free = IsWindowEnabled(window) && !findWindow(program, L"#32770", 0ms);
            const std::size_t before = static_cast<std::size_t>(ask(memo, EM_GETLINECOUNT));
            Look look{before, grab(memo)};
            if (free && IsWindowEnabled(window) && !findWindow(program, L"#32770", 0ms))
                looks.push_back(std::move(look));
            std::this_thread::sleep_for(10ms);
            continue;
        }
        const auto sent = std::chrono::steady_clock::now();
        DWORD_PTR ignored = 0;
        if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &ignored))
            hung = true;
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
        longest = std::max(longest, static_cast<long>(waited));
        ++pings;
        std::this_thread::sleep_for(100ms);
    }
    if (ping) {
        std::printf("%d pings, the longest answered in %ld ms\n", pings, longest);
        check(!hung, "every WM_NULL answered within 1 s");
        // A load and upload that end between two pings prove nothing.
        check(pings >= 10, "at least 10 pings while the file loaded and the upload ran");
    }
    check(program.output().find("upload ended: ") != std::string::npos, "the upload ended");
    // Its last lines may still be on their way to the memo.
    std::this_thread::sleep_for(500ms);
    if (!ping) {
        const std::string fault = firstFaultShown(looks, memoLayout(memo));
        check(fault.empty() && looks.size() >= 2, "the memo showed the text it held at each of " +
                                                      std::to_string(looks.size()) + " looks while lines came" +
                                                      (fault.empty() ? "" : ": " + fault));
    }
    std::printf("--- Memo18\n%s\n--- stdout\n%s", memoText(memo).c_str(), program.output().c_str());
    PostMessageW(window, WM_CLOSE, 0, 0);
    check(program.endsWithin(10000), "closes on WM_CLOSE");
    return g_failures == 0 ? 0 : 1;
}

int closeAtError(const Program& program)
{
    HWND window = findWindow(program, L"PindrelWindow", 60s);
    check(window != nullptr, "the window appeared");
    HWND dialog = findWindow(program, L"#32770", 60s);
    check(dialog != nullptr, "the error dialog appeared");
    if (!window || !dialog)
        return 1;
    // The program's title: its file name (PINDREL.exe here), first letter kept, the rest lower case.
    check(text(dialog) == L"Pindrel", "the dialog is captioned \"" + narrow(text(dialog)) + "\" (Pindrel)");
    std::string said;
    for (HWND child : children(dialog))
        said += narrow(text(child)) + " ";
    check(said.find("bad.hex") != std::string::npos, "the dialog names the file: " + said);
    PostMessageW(window, WM_CLOSE, 0, 0);
    std::this_thread::sleep_for(1s);
    check(program.running() && IsWindow(window), "the window stays while the dialog is up");
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    check(program.endsWithin(10000), "the program ends once the dialog is dismissed");
    return g_failures == 0 ? 0 : 1;
}

int noDll(const Program& program)
{
    HWND box = findWindow(program, L"#32770", 60s);
    check(box != nullptr, "a message box appeared");
    if (!box)
        return 1;
    std::string said;
    for (HWND child : children(box))
        said += narrow(text(child)) + " ";
    check(said.find("cannot find mpusbapi.dll") != std::string::npos, "it names the DLL: " + said);
    // Started as pindrel.exe: the first letter stays as the file name has it.
    check(text(box) == L"pindrel", "it is captioned \"" + narrow(text(box)) + "\" (pindrel)");
    check(findWindow(program, L"PindrelWindow", 0ms) == nullptr, "the window did not open");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    check(program.endsWithin(10000), "the program ends once the box is dismissed");
    DWORD code = 0;
    GetExitCodeProcess(program.process.hProcess, &code);
    check(code == 3, "exit code " + std::to_string(code) + " (3)");
    return g_failures == 0 ? 0 : 1;
}

// The first descendant of the class with the caption.
HWND findDescendant(HWND window, const wchar_t* kind, const std::wstring& caption)
{
    for (HWND child : children(window)) {
        if (lstrcmpiW(className(child).c_str(), kind) == 0 && text(child) == caption)
            return child;
        if (HWND below = findDescendant(child, kind, caption))
            return below;
    }
    return nullptr;
}

int fileDialog(const Program& program, const std::wstring& offered, const std::wstring& chosen)
{
    HWND window = findWindow(program, L"PindrelWindow", 60s);
    check(window != nullptr, "the window appeared");
    HWND button = window ? findDescendant(window, L"Button", L"1. Upload new Firmware") : nullptr;
    check(button != nullptr, "Button45 found");
    if (!button)
        return 1;
    PostMessageW(button, BM_CLICK, 0, 0);
    HWND dialog = findWindow(program, L"#32770", 30s);
    check(dialog != nullptr, "the file dialog appeared");
    if (!dialog)
        return 1;
    check(text(dialog) == L"load HEX-File", "its title: \"" + narrow(text(dialog)) + "\" (load HEX-File)");
    // The name box: the edit inside cmb13 (a ComboBoxEx, its combo box inside), or edt1 where the dialog has no combo
    // box; the dialog fills it once it has made its controls.
    HWND name = nullptr;
    for (int i = 0; i < 100 && (!name || text(name).empty()); ++i) {
        std::this_thread::sleep_for(100ms);
        HWND combo = GetDlgItem(dialog, 0x47c);
        HWND inner = combo ? FindWindowExW(combo, nullptr, L"ComboBox", nullptr) : nullptr;
        name = FindWindowExW(inner ? inner : combo, nullptr, L"Edit", nullptr);
        if (!name)
            name = GetDlgItem(dialog, 0x480);
    }
    check(name != nullptr, "the file name box found");
    if (!name)
        return 1;
    check(text(name) == offered, "it offers \"" + narrow(text(name)) + "\" (" + narrow(offered) + ")");
    HWND types = GetDlgItem(dialog, 0x470);
    check(types && text(types).find(L"*.hex") != std::wstring::npos,
          "its filter: \"" + (types ? narrow(text(types)) : std::string("none")) + "\" (*.hex)");
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(chosen.c_str()), SMTO_NORMAL, 2000, &ignored);
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    HWND memo = findMemo(window);
    std::string log;
    for (int i = 0; i < 600 && log.find("then press the \"RESET\" button") == std::string::npos &&
                    log.find("upload stopped") == std::string::npos;
         ++i) {
        std::this_thread::sleep_for(100ms);
        log = memoText(memo);
    }
    std::printf("--- Memo18\n%s\n", log.c_str());
    // Its name in the log as the file system has it, letters outside ASCII included.
    const std::wstring named = L"HEX-file-name : " + std::filesystem::path(chosen).filename().wstring();
    check(memoWide(memo).find(named) != std::wstring::npos, "the log names the chosen file: " + narrow(named));
    check(log.find("then press the \"RESET\" button") != std::string::npos, "the upload ended OK");
    PostMessageW(window, WM_CLOSE, 0, 0);
    check(program.endsWithin(10000), "closes on WM_CLOSE");
    return g_failures == 0 ? 0 : 1;
}

} // namespace

int main()
{
    // Wide, so that file names outside the code page reach pindrel.exe intact.
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> args(argv + 1, argv + argc);
    LocalFree(argv);
    const auto dashes = std::find(args.begin(), args.end(), L"--");
    if (args.size() < 3 || dashes == args.end() || dashes + 1 == args.end()) {
        std::fprintf(stderr, "usage: window-probe layout detect|bootloader OUT -- EXE ARGS...\n"
                             "       window-probe upload|responsive|close-at-error OUT -- EXE ARGS...\n");
        return 2;
    }
    const std::vector<std::wstring> command(dashes + 1, args.end());
    const std::wstring mode = args[0];
    const std::wstring out = *(dashes - 1);
    std::optional<Program> program = start(out, command);
    if (!program)
        return 1;
    int rc = 2;
    if (mode == L"layout")
        rc = layout(*program, args[1] == L"bootloader");
    else if (mode == L"upload" || mode == L"responsive")
        rc = upload(*program, mode == L"responsive");
    else if (mode == L"file-dialog" && dashes - args.begin() == 4)
        rc = fileDialog(*program, args[1], args[2]);
    else if (mode == L"no-dll")
        rc = noDll(*program);
    else if (mode == L"close-at-error")
        rc = closeAtError(*program);
    program->end();
    return rc;
}
