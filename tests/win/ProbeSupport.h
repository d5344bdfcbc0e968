/*
 * Starts a program with its output sent to a file, then examines its windows from a separate
 * process through window messages and screen copies. start() yields a Program, whose process id
 * lets findWindow() pick out the right top-level window; children(), className() and text() then
 * walk and describe the controls. grab() copies a client area off the screen into a Picture for
 * comparing colours. Results go through check(), which prints each one and counts the failures for
 * the probe's exit code.
 */
#pragma once

// What the probes of the Win32 windows share: starting the program with its output in a file,
// finding its windows and controls, reading their texts, and what the screen shows of them.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

namespace probe {

using namespace std::chrono_literals;

// Being inline, it is one counter for all translation units that include the header. It only goes
// up, so a failure stays on record whatever passes later.
inline int g_failures = 0;

inline void check(bool ok, const std::string& what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
    if (!ok)
        ++g_failures;
}

inline std::string narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += c < 128 ? static_cast<char>(c) : '?';
    return out;
}

inline std::wstring quoted(const std::wstring& argument)
{
    return L"\"" + argument + L"\"";
}

struct Program {
    PROCESS_INFORMATION process{};
    std::wstring outPath;

    bool running() const { return WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT; }
    bool endsWithin(DWORD milliseconds) const
    {
        return WaitForSingleObject(process.hProcess, milliseconds) == WAIT_OBJECT_0;
    }
    // Can be read while the program still runs, since start() opens the file for shared reading
    // and writing; it then gives what has been written so far.
    std::string output() const
    {
        std::ifstream in(std::filesystem::path(outPath), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void end() const
    {
        if (running()) {
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, 5000);
        }
    }
};

inline std::optional<Program> start(const std::wstring& outPath, const std::vector<std::wstring>& command)
{
    std::wstring line;
    for (const std::wstring& argument : command)
        line += (line.empty() ? L"" : L" ") + quoted(argument);
    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof inherit;
    // The child can use the file only if the handle is inheritable and CreateProcessW is told to
    // inherit handles; both are set.
    inherit.bInheritHandle = TRUE;
    HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = out;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    Program program;
    program.outPath = outPath;
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    const BOOL made =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &program.process);
    // The child has its own inherited copy of the handle, so closing this one does not cut off its
    // output.
    CloseHandle(out);
    if (!made) {
        std::printf("FAIL: cannot start %s (error %lu)\n", narrow(line).c_str(), GetLastError());
        return std::nullopt;
    }
    return program;
}

struct Search {
    DWORD pid;
    const wchar_t* className;
    HWND found;
};

// Named functions: the 32-bit build needs the callbacks' own calling convention.
inline BOOL CALLBACK matchTopLevel(HWND window, LPARAM data)
{
    auto& s = *reinterpret_cast<Search*>(data);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    // A window created but not yet shown is passed over, so findWindow() goes on polling until it
    // appears. Returning FALSE ends the enumeration at the first match.
    if (pid == s.pid && lstrcmpiW(name, s.className) == 0 && IsWindowVisible(window)) {
        s.found = window;
        return FALSE;
    }
    return TRUE;
}

// The top-level window of the process with the class, once it is there.
inline HWND findWindow(const Program& program, const wchar_t* className, std::chrono::milliseconds patience)
{
    Search search{program.process.dwProcessId, className, nullptr};
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!search.found && std::chrono::steady_clock::now() < until && program.running()) {
        EnumWindows(matchTopLevel, reinterpret_cast<LPARAM>(&search));
        if (!search.found)
            std::this_thread::sleep_for(50ms);
    }
    return search.found;
}

inline std::wstring className(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

inline std::wstring text(HWND window)
{
    wchar_t buffer[512] = {};
    DWORD_PTR ignored = 0;
    // WM_GETTEXT is sent directly because GetWindowTextW does not fetch the text of a control in
    // another process. The timeout keeps a hung program from blocking the probe. Longer texts are
    // cut at 511 characters.
    SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buffer), SMTO_NORMAL, 2000, &ignored);
    return buffer;
}

// Direct children only, from the top of the stacking order to the bottom, so the last one lies
// under its siblings.
inline std::vector<HWND> children(HWND parent)
{
    std::vector<HWND> list;
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        list.push_back(child);
    return list;
}

// The place in the parent's client area as left, top, width, height.
inline RECT placeIn(HWND window, HWND parent)
{
    RECT r;
    GetWindowRect(window, &r);
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
    // right and bottom carry width and height here: edges 10, 20, 110, 50 give 10, 20, 100, 30,
    // which placeText() writes as "10,20 100x30".
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

inline std::string placeText(const RECT& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right) + "x" +
           std::to_string(r.bottom);
}

// What the screen shows of a window's client area: what a user sees, not what the window
// would paint if asked now.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
    bool sameBlock(int x, int y, const Picture& block) const
    {
        for (int row = 0; row < block.height; ++row)
            for (int column = 0; column < block.width; ++column)
                if (at(x + column, y + row) != block.at(column, row))
                    return false;
        return true;
    }
    Picture part(int x, int y, int w, int h) const
    {
        Picture cut{w, h, {}};
        for (int row = 0; row < h; ++row)
            for (int column = 0; column < w; ++column)
                cut.pixels.push_back(at(x + column, y + row));
        return cut;
    }
    bool plain() const
    {
        return std::all_of(pixels.begin(), pixels.end(), [&](auto p) { return p == pixels[0]; });
    }
};

inline Picture grab(HWND window)
{
    RECT r;
    GetClientRect(window, &r);
    MapWindowPoints(window, HWND_DESKTOP, reinterpret_cast<POINT*>(&r), 2);
    Picture picture{r.right - r.left, r.bottom - r.top, {}};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = picture.width;
    info.bmiHeader.biHeight = -picture.height; // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, picture.width, picture.height, screen, r.left, r.top, SRCCOPY);
    // GDI may batch drawing calls; the flush makes sure the copy is done before the bits are read
    // directly.
    GdiFlush();
    const auto* first = static_cast<const std::uint32_t*>(bits);
    // At 32 bits a pixel the rows have no padding, so the whole bitmap is one run of width *
    // height values.
    picture.pixels.assign(first, first + static_cast<std::ptrdiff_t>(picture.width) * picture.height);
    // The top byte of a BI_RGB pixel carries no colour, so it is cleared to let equal colours
    // compare equal.
    for (auto& pixel : picture.pixels)
        pixel &= 0xffffffu;
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return picture;
}

} // namespace probe
