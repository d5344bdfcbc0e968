#include "window/WindowText.h"

#include <cctype>

namespace pindrel {

namespace {

char asciiLower(char c)
{
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

} // namespace

std::string programTitle(std::string_view executablePath)
{
    // Both separators: Windows hands out paths with either.
    std::string_view name = executablePath;
    if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos)
        name = name.substr(0, dot);
    std::string title;
    title.reserve(name.size());
    for (const char c : name) {
        // The first letter stays as the file has it. Bytes of a multi-byte character are left
        // alone, not folded one by one.
        const bool ascii = static_cast<unsigned char>(c) < 0x80;
        title += !ascii || title.empty() ? c : asciiLower(c);
    }
    return title;
}

std::string withFullStop(std::string_view text)
{
    std::string shown(text);
    if (!shown.empty() && shown.back() != '.')
        shown += '.';
    return shown;
}

} // namespace pindrel
