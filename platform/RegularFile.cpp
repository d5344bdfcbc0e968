/*
 * Opens a path for binary reading and returns either the stream or the reason for refusing it. The
 * POSIX branch opens first and then examines the descriptor it holds, so the path cannot come to
 * mean another file between check and use. The Windows branch asks by path whether it is a
 * directory before opening. Errors from both pass through failed, which also sets the missing
 * flag.
 */
#include "platform/RegularFile.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace pindrel {

namespace {

OpenedFile failed(int error, std::string what = {})
{
    OpenedFile opened;
    opened.missing = error == ENOENT || error == ENOTDIR;
    opened.reason = what.empty() ? std::error_code(error, std::generic_category()).message() : std::move(what);
    return opened;
}

} // namespace

OpenedFile openRegularFile(const std::string& path)
{
#ifdef _WIN32
    // The path is UTF-8; the narrow calls would read it in the ANSI code page.
    const std::filesystem::path native(std::u8string(path.begin(), path.end()));
    std::error_code ignored;
    if (std::filesystem::is_directory(native, ignored))
        return failed(EISDIR);
    FileHandle file(::_wfopen(native.c_str(), L"rb"));
    if (!file)
        return failed(errno);
    return OpenedFile{std::move(file), false, {}};
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failed(errno);
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    if (!known || !S_ISREG(info.st_mode)) {
        // Taken before close, which may change errno. A directory gives EISDIR, a device or socket
        // EINVAL.
        const int error = !known ? errno : S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        if (known && S_ISFIFO(info.st_mode))
            return failed(error, "it is a FIFO, not a regular file");
        if (known && !S_ISDIR(info.st_mode))
            return failed(error, "it is not a regular file");
        return failed(error);
    }
    // Reads block again, as on any other file.
    const int flags = ::fcntl(fd, F_GETFL);
    FileHandle file(flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? ::fdopen(fd, "rb") : nullptr);
    // fdopen takes over the descriptor only when it succeeds, so after a failure it must be closed
    // here.
    if (!file) {
        const int error = errno;
        ::close(fd);
        return failed(error);
    }
    return OpenedFile{std::move(file), false, {}};
#endif
}

} // namespace pindrel
