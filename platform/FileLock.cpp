#include "platform/FileLock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "report/Error.h"

namespace pindrel {

namespace {

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& reason)
{
    throw FileAccessError("cannot lock " + path.string() + ": " + reason);
}

} // namespace

#ifdef _WIN32

std::unique_ptr<FileLock> FileLock::tryLock(const std::filesystem::path& path)
{
    // Deleted once the last handle closes; others may open it meanwhile, to find it locked.
    const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A lock file on its way out is still held by the run before.
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            return nullptr;
        fail(path, std::system_category().message(static_cast<int>(error)));
    }
    OVERLAPPED whole{};
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        ::CloseHandle(handle);
        return nullptr;
    }
    return std::unique_ptr<FileLock>(new FileLock(path, reinterpret_cast<std::intptr_t>(handle)));
}

std::unique_ptr<FileLock> FileLock::tryLockFile(const std::filesystem::path& file)
{
    const HANDLE handle =
        ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        fail(file, std::system_category().message(static_cast<int>(::GetLastError())));
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        fail(file, "it is not a regular file");
    }
    // Windows locks are mandatory: a byte far past any end keeps the file's own bytes free.
    OVERLAPPED pastTheEnd{};
    pastTheEnd.OffsetHigh = 0x7FFFFFFF;
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &pastTheEnd)) {
        ::CloseHandle(handle);
        return nullptr;
    }
    return std::unique_ptr<FileLock>(new FileLock(file, reinterpret_cast<std::intptr_t>(handle), false));
}

FileLock::~FileLock()
{
    ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

#else

std::unique_ptr<FileLock> FileLock::tryLock(const std::filesystem::path& path)
{
    for (;;) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            fail(path, std::strerror(errno));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                return nullptr;
            fail(path, std::strerror(error));
        }
        // The run before removes its lock file as it ends: a lock on that removed file
        // excludes nobody, so the lock counts only on the file the path still names.
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) != 0) {
            const int error = errno;
            ::close(fd);
            fail(path, std::strerror(error));
        }
        const bool isNamed = ::stat(path.c_str(), &named) == 0;
        const int error = isNamed ? 0 : errno;
        if (isNamed && held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return std::unique_ptr<FileLock>(new FileLock(path, fd));
        ::close(fd);
        if (!isNamed && error != ENOENT)
            fail(path, std::strerror(error));
    }
}

std::unique_ptr<FileLock> FileLock::tryLockFile(const std::filesystem::path& file)
{
    // Not blocked by a FIFO that has no writer: it is refused below like any other non-file.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        fail(file, std::strerror(errno));
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    if (!known || !S_ISREG(info.st_mode)) {
        const int error = errno;
        ::close(fd);
        fail(file, known ? "it is not a regular file" : std::strerror(error));
    }
    // flock belongs to the open file, which every name of it reaches.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return nullptr;
        fail(file, std::strerror(error));
    }
    return std::unique_ptr<FileLock>(new FileLock(file, fd, false));
}

FileLock::~FileLock()
{
    // Removed while still held, so that no other run can lock it on its way out.
    if (m_removed)
        ::unlink(m_path.c_str());
    ::close(static_cast<int>(m_handle));
}

#endif

} // namespace pindrel
