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
    // Nothing when another process holds the lock. Throws FileAccessError naming the lock file
    // when it cannot be made.
    static std::unique_ptr<FileLock> tryLock(const std::filesystem::path& path);

    // A lock on the file itself, made empty when missing, and kept when the lock ends: every
    // name of the file (a hard link too) is one lock. Nothing when another process holds it.
    // Throws FileAccessError naming the file when it cannot be opened or is not a regular file.
    static std::unique_ptr<FileLock> tryLockFile(const std::filesystem::path& file);

    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    FileLock(std::filesystem::path path, std::intptr_t handle, bool removed = true)
        : m_path(std::move(path)), m_handle(handle), m_removed(removed)
    {
    }

    std::filesystem::path m_path;
    std::intptr_t m_handle; // a file descriptor, or a HANDLE on Windows
    bool m_removed;         // the lock file goes with the lock
};

} // namespace pindrel
