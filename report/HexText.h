#pragma once

#include <cstdint>
#include <string>

namespace pindrel {

// "0x" and the value in upper-case hexadecimal digits, at least `digits` of them: how every
// address, byte and checksum appears in the log and in errors.
std::string hexText(std::uint64_t value, int digits);

} // namespace pindrel
