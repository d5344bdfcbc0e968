#pragma once

#include <string>
#include <string_view>

namespace pindrel {

// The program's title: the executable's file name without directory and extension, its first
// letter as it is and every later one in lower case. It captions every box. Letters outside
// ASCII stay as they are.
std::string programTitle(std::string_view executablePath);

// An error's text as the error dialog shows it: with a full stop when it lacks one.
std::string withFullStop(std::string_view text);

} // namespace pindrel
