/*
 * Converts text between UTF-8 and UTF-16 by calling the Windows function twice, first to measure
 * and then to fill.
 */
#include "winui/Utf.h"

#include <windows.h>

namespace pindrel::win {

std::wstring widen(std::string_view utf8)
{
    // Windows treats a length of 0 as an error, so empty text returns early.
    if (utf8.empty())
        return {};
    // With an explicit length the text needs no terminator, and none is counted.
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string narrow(std::wstring_view utf16)
{
    if (utf16.empty())
        return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), text.data(), size, nullptr, nullptr);
    return text;
}

} // namespace pindrel::win
