#pragma once

#include <string>

namespace pindrel {

// The SHA-256 of a file's bytes in lowercase hexadecimal, through the system's own library
// (libcrypto on Linux, CNG on Windows). Throws FileAccessError naming the file when it cannot be
// read.
std::string fileSha256(const std::string& path);

} // namespace pindrel
