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
    throw HexFileError("cannot lock " + path.string() + ": " + reason);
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

FileLock::~FileLock()
{
    // Removed while still held, so that no other run can lock it on its way out.
    ::unlink(m_path.c_str());
    ::close(static_cast<int>(m_handle));
}

#endif

} // namespace pindrel
