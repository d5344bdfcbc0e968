/*
 * Appends text to a file and forces it to the disk, with one implementation for Windows and one
 * for POSIX systems. The constructor either stores an open handle or throws, so append and the
 * destructor use m_handle unchecked. When append throws partway, the bytes already written stay in
 * the file.
 */
#include "platform/AppendFile.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "report/Error.h"

namespace pindrel {

namespace {

// The step completes the sentence: "append to" yields "cannot append to", then the path and the
// reason.
[[noreturn]] void fail(const std::string& path, const std::string& step, const std::string& reason)
{
    throw FileAccessError("cannot " + step + " " + path + ": " + reason);
}

} // namespace

#ifdef _WIN32

namespace {

// Call this straight after the failed call, before another one replaces the thread's last error.
std::string lastErrorText()
{
    return std::system_category().message(static_cast<int>(::GetLastError()));
}

} // namespace

AppendFile::AppendFile(std::string path) : m_path(std::move(path))
{
    // Without FILE_SHARE_DELETE, others can read and write the file but not delete or rename it
    // while it is open here.
    const HANDLE handle =
        ::CreateFileW(std::filesystem::path(m_path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        fail(m_path, "open", lastErrorText());
    m_handle = reinterpret_cast<std::intptr_t>(handle);
}

AppendFile::~AppendFile()
{
    ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

void AppendFile::append(std::string_view text)
{
    const auto handle = reinterpret_cast<HANDLE>(m_handle);
    while (!text.empty()) {
        DWORD written = 0;
        if (!::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr))
            fail(m_path, "append to", lastErrorText());
        text.remove_prefix(written);
    }
    if (!::FlushFileBuffers(handle))
        fail(m_path, "flush", lastErrorText());
}

#else

AppendFile::AppendFile(std::string path) : m_path(std::move(path))
{
    // Not blocked by a FIFO without a reader; it, and any other non-file, is refused below.
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        fail(m_path, "open", std::strerror(errno));
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    if (!known || !S_ISREG(info.st_mode)) {
        // Saved first, as close may change errno. The close is needed here because the destructor
        // doesn't run when a constructor throws.
        const int error = errno;
        ::close(fd);
        fail(m_path, "open", known ? "it is not a regular file" : std::strerror(error));
    }
    // Writes wait again, as on any other file.
    if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        fail(m_path, "open", std::strerror(error));
    }
    m_handle = fd;
}

AppendFile::~AppendFile()
{
    ::close(static_cast<int>(m_handle));
}

void AppendFile::append(std::string_view text)
{
    const int fd = static_cast<int>(m_handle);
    while (!text.empty()) {
        const ::ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail(m_path, "append to", std::strerror(errno));
        }
        // A write may take only part of the text: if 4 of 10 bytes go out, the next pass sends the
        // other 6. After EINTR nothing was taken, so the same text is retried.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    // Reached for an empty text too, which writes nothing but still flushes.
    if (::fsync(fd) != 0)
        fail(m_path, "flush", std::strerror(errno));
}

#endif

} // namespace pindrel
