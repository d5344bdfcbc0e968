#pragma once

#include <cstddef>
#include <cstdio>

namespace pindrel {

// Whether the stream is a terminal, how wide it is (80 when unknown) and how many rows it shows
// (0 when unknown).
bool isTerminal(std::FILE* stream);
std::size_t terminalWidth(std::FILE* stream);
std::size_t terminalRows(std::FILE* stream);

} // namespace pindrel
