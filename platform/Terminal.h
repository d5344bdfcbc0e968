#pragma once

#include <cstddef>
#include <cstdio>

namespace pindrel {

// Whether the stream is a terminal, and how wide it is (80 when unknown).
bool isTerminal(std::FILE* stream);
std::size_t terminalWidth(std::FILE* stream);

} // namespace pindrel
