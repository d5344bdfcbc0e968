#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace pindrel {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// A file opened for reading in binary mode, or why it was not.
struct OpenedFile {
    FileHandle file;
    bool missing = false; // nothing at the path, or a folder on the way is missing
    std::string reason;   // the system's words, or what the path is instead of a file
};

// Opens the path (UTF-8 on Windows too) for reading if it is a regular file. A FIFO is opened without waiting for a
// writer and refused like a directory: neither is a file to load.
OpenedFile openRegularFile(const std::string& path);

} // namespace pindrel
