/*
 * Tells whether a stream is a terminal and how large its window is, asking the system anew on each
 * call, so a resized window shows in the next answer. A stream that is no terminal, such as a file
 * or pipe, makes the size queries fail and gives the fallback values.
 */
#include "platform/Terminal.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace pindrel {

namespace {
constexpr std::size_t kDefaultWidth = 80;
} // namespace

#ifdef _WIN32
bool isTerminal(std::FILE* stream)
{
    return ::_isatty(::_fileno(stream)) != 0;
}

std::size_t terminalWidth(std::FILE* stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const auto console = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    // Both edges belong to the window, hence the + 1: columns 0 to 119 make 120. The window is
    // measured, not the buffer, which may be larger.
    if (::GetConsoleScreenBufferInfo(console, &info) && info.srWindow.Right > info.srWindow.Left)
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    return kDefaultWidth;
}

std::size_t terminalRows(std::FILE* stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const auto console = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    if (::GetConsoleScreenBufferInfo(console, &info) && info.srWindow.Bottom > info.srWindow.Top)
        return static_cast<std::size_t>(info.srWindow.Bottom - info.srWindow.Top + 1);
    return 0;
}
#else
bool isTerminal(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) == 1;
}

std::size_t terminalWidth(std::FILE* stream)
{
    winsize size{};
    // A terminal whose size was never set can report 0 columns, which callers could not lay text
    // out in.
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return kDefaultWidth;
}

std::size_t terminalRows(std::FILE* stream)
{
    winsize size{};
    // Zero rows need no check, since 0 already stands for unknown.
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0)
        return size.ws_row;
    return 0;
}
#endif

} // namespace pindrel
