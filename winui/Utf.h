#pragma once

#include <string>
#include <string_view>

namespace pindrel::win {

// The core speaks UTF-8, Windows UTF-16: every text crosses here.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

} // namespace pindrel::win
