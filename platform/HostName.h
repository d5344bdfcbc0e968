#pragma once

#include <string>

namespace pindrel {

// This machine's name, for records that say where they were made; "unknown" when the system
// does not tell.
std::string hostName();

} // namespace pindrel
