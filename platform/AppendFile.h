#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pindrel {

// A file that only grows: every write goes to its end (O_APPEND, FILE_APPEND_DATA), whatever
// else writes to it, and is on the disk when append returns, so that a record shown to the
// user survives a power cut. Nothing in it is ever rewritten or truncated.
class AppendFile {
  public:
    // Opens or makes the file. Throws FileAccessError naming it.
    explicit AppendFile(std::string path);
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Writes all of the text and flushes it to the disk. Throws FileAccessError naming the file.
    void append(std::string_view text);

    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
    std::intptr_t m_handle; // a file descriptor, or a HANDLE on Windows
};

} // namespace pindrel
