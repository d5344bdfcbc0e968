/*
 * Asks the operating system for the machine's name and falls back to a fixed word when it gives
 * none.
 */
#include "platform/HostName.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <array>

namespace pindrel {

std::string hostName()
{
#ifdef _WIN32
    std::array<char, MAX_COMPUTERNAME_LENGTH + 1> name{};
    DWORD size = static_cast<DWORD>(name.size());
    if (::GetComputerNameA(name.data(), &size))
        return std::string(name.data(), size);
#else
    std::array<char, 256> name{};
    // The last byte is held back and stays zero, so the text ends even when the name fills the
    // rest.
    if (::gethostname(name.data(), name.size() - 1) == 0 && name[0] != '\0')
        return name.data();
#endif
    return "unknown";
}

} // namespace pindrel
