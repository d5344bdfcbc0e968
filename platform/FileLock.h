#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>

namespace pindrel {

// An exclusive lock on a lock file, held by this process for as long as the object lives, and
// released by the system when the process ends in any way. The lock file is removed when the
// lock ends; one left by a process that was killed is taken over by the next.
class FileLock {
  public:
    // Nothing when another process holds the lock. Throws HexFileError naming the lock file
    // when it cannot be made.
    static std::unique_ptr<FileLock> tryLock(const std::filesystem::path& path);

    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    FileLock(std::filesystem::path path, std::intptr_t handle) : m_path(std::move(path)), m_handle(handle) {}

    std::filesystem::path m_path;
    std::intptr_t m_handle; // a file descriptor, or a HANDLE on Windows
};

} // namespace pindrel
