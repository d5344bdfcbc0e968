#pragma once

#include <cstdio>

namespace pindrel::cli {

// The whole tool: parses the command line, runs the command, and turns its outcome or its
// error into the exit code. The one place where errors end.
int runCli(int argc, const char* const* argv, std::FILE* out = stdout, std::FILE* err = stderr);

} // namespace pindrel::cli
