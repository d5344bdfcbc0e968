#pragma once

#include <filesystem>
#include <string>

namespace pindrel {

// Where a written file lands, and whether it may land there.
struct WriteTarget {
    std::filesystem::path file; // the path with its symbolic links followed
    std::string problem;        // why no regular file may be put there; empty when one may
};

// Follows symbolic links one by one, also to a target that does not exist yet: the new file is
// made there and the link kept. A loop, or anything but a regular file or nothing (a device
// node, a FIFO, a directory, a socket), is a problem.
WriteTarget writeTarget(const std::string& path);

// writeTarget, and also whether the folder takes a new file and an existing file is writable:
// what a run checks before it talks to a device, so that nothing is read or sent for nothing.
WriteTarget checkedWriteTarget(const std::string& path);

// Whether two paths name the same file, with their symbolic links followed: by identity
// (device and inode) when both exist, otherwise by their resolved absolute paths.
bool sameFile(const std::string& a, const std::string& b);

} // namespace pindrel
