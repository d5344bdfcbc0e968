#include "platform/FileReplace.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "platform/FileTarget.h"
#include "report/Error.h"

namespace pindrel {

namespace {

// The temporary files that exist right now, where a signal handler can find them: one slot
// per replacement under way at the same time.
std::array<std::atomic<const char*>, 4> g_unfinished{};
static_assert(std::atomic<const char*>::is_always_lock_free, "a signal handler reads the slots");

// Holds a temporary file's name in a free slot from its creation until it is renamed or removed.
class UnfinishedClaim {
  public:
    explicit UnfinishedClaim(const char* path)
    {
        for (std::atomic<const char*>& slot : g_unfinished) {
            const char* none = nullptr;
            if (slot.compare_exchange_strong(none, path)) {
                m_slot = &slot;
                return;
            }
        }
    }
    ~UnfinishedClaim() { release(); }
    UnfinishedClaim(const UnfinishedClaim&) = delete;
    UnfinishedClaim& operator=(const UnfinishedClaim&) = delete;

    void release()
    {
        if (m_slot)
            m_slot->store(nullptr);
        m_slot = nullptr;
    }

  private:
    std::atomic<const char*>* m_slot = nullptr;
};

#ifndef _WIN32
// Signals wait on this thread while the temporary file is created and claimed, so that a
// handler never finds the file made but not yet claimed.
class HeldSignals {
  public:
    HeldSignals()
    {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &m_old);
    }
    ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

  private:
    sigset_t m_old;
};
#else
// The C runtime's handlers run on a thread of their own; there is nothing to hold back here.
struct HeldSignals {};
#endif

[[noreturn]] void fail(const std::string& path, const char* step, int error)
{
    throw FileAccessError("cannot write " + path + ": " + step + " failed: " + std::strerror(error));
}

#ifndef _WIN32
// What a file created by open(2) would get: the old file's mode, or 0666 less the umask.
mode_t modeFor(const std::filesystem::path& target)
{
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0)
        return old.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}
#else
// rename(3) on Windows refuses an existing target; replacing it is what we are here for.
int replaceExisting(const char* from, const char* to)
{
    if (::MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    errno = ::GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return -1;
}
#endif

// Where the new file goes: beside the file the path's links lead to, never over anything but
// a regular file. Throws FileAccessError naming the path.
std::filesystem::path replaceableTarget(const std::string& path)
{
    const WriteTarget target = writeTarget(path);
    if (!target.problem.empty())
        throw FileAccessError("cannot write " + path + ": " + target.problem + "; nothing was replaced");
    return target.file;
}

// Why the target may no longer be replaced: the path has become something else while the new
// file was written. Empty when it may.
std::string changedTarget(const std::string& path, const std::filesystem::path& target)
{
    const WriteTarget now = writeTarget(path);
    if (!now.problem.empty())
        return now.problem;
    if (now.file != target)
        return "it led to " + target.string() + " and now leads to " + now.file.string();
    return {};
}

} // namespace

FileCalls FileCalls::system()
{
#ifdef _WIN32
    return FileCalls{
        [](char* nameTemplate) { return ::mkstemp(nameTemplate); },
        [](int fd, const void* data, std::size_t size) -> std::ptrdiff_t {
            return ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
        },
        [](int fd) { return ::_commit(fd); },
        [](int fd) { return ::_close(fd); },
        replaceExisting,
    };
#else
    return FileCalls{
        [](char* nameTemplate) { return ::mkstemp(nameTemplate); },
        [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); },
        [](int fd) { return ::fsync(fd); },
        [](int fd) { return ::close(fd); },
        [](const char* from, const char* to) { return std::rename(from, to); },
    };
#endif
}

void replaceFile(const std::string& path, std::string_view text, const FileCalls& calls)
{
    const std::filesystem::path target = replaceableTarget(path);
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    // Appended piece by piece: GCC 12 sees a false overlap in "." + name at -O3 (-Wrestrict).
    std::string hidden = ".";
    hidden += target.filename().string();
    hidden += ".XXXXXX";
    std::string temporary = (folder / hidden).string();

    std::optional<UnfinishedClaim> claim;
    int fd = -1;
    int createError = 0;
    {
        [[maybe_unused]] const HeldSignals held{};
        fd = calls.makeTemporary(temporary.data());
        createError = errno;
        if (fd >= 0)
            claim.emplace(temporary.c_str());
    }
    if (fd < 0)
        fail(path, "creating a temporary file", createError);

    // From here on every failure removes the temporary file; the target is untouched.
    const auto abandon = [&](const char* step, int error, bool open) {
        if (open)
            calls.close(fd);
        ::unlink(temporary.c_str());
        fail(path, step, error);
    };
#ifndef _WIN32
    ::fchmod(fd, modeFor(target));
#endif
    std::size_t written = 0;
    while (written < text.size()) {
        const std::ptrdiff_t n = calls.write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            abandon("writing", n < 0 ? errno : ENOSPC, true);
        written += static_cast<std::size_t>(n);
    }
    if (calls.sync(fd) != 0)
        abandon("flushing", errno, true);
    // Some file systems report a full disk only when the file is closed.
    if (calls.close(fd) != 0)
        abandon("closing", errno, false);
    if (const std::string problem = changedTarget(path, target); !problem.empty()) {
        ::unlink(temporary.c_str());
        throw FileAccessError("cannot write " + path + ": " + problem + "; nothing was replaced");
    }
    if (calls.rename(temporary.c_str(), target.string().c_str()) != 0)
        abandon("renaming the temporary file", errno, false);
    claim->release();
#ifndef _WIN32
    // The rename lives in the folder: flushed too, so that the new file survives a power cut.
    if (const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
#endif
}

void removeUnfinishedTemporaryFiles() noexcept
{
    for (const std::atomic<const char*>& slot : g_unfinished)
        if (const char* path = slot.load())
            ::unlink(path);
}

} // namespace pindrel
