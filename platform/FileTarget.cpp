#include "platform/FileTarget.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace pindrel {

namespace {

namespace fs = std::filesystem;

// As many links as Linux follows in one path before it calls it a loop.
constexpr int kMostLinks = 40;

// What stands at the path when it is no place for a regular file; null when it is one.
const char* kindThatIsNoFile(fs::file_type type)
{
    switch (type) {
    case fs::file_type::directory:
        return "a directory";
    case fs::file_type::character:
        return "a character device";
    case fs::file_type::block:
        return "a block device";
    case fs::file_type::fifo:
        return "a FIFO";
    case fs::file_type::socket:
        return "a socket";
    case fs::file_type::unknown:
        return "something";
    default:
        // A regular file, nothing yet, or a path the system cannot look at: the write itself
        // then fails with the system's reason.
        return nullptr;
    }
}

} // namespace

WriteTarget writeTarget(const std::string& path)
{
    fs::path file(path);
    for (int links = 0;; ++links) {
        std::error_code error;
        const fs::file_type type = fs::symlink_status(file, error).type();
        if (type != fs::file_type::symlink) {
            const char* kind = kindThatIsNoFile(type);
            if (!kind)
                return {file, {}};
            const std::string what = std::string(kind) + ", not a regular file";
            return {file, file == fs::path(path) ? "it is " + what : "it leads to " + file.string() + ", " + what};
        }
        if (links == kMostLinks)
            return {file, "its symbolic links lead round in a loop"};
        const fs::path next = fs::read_symlink(file, error);
        if (error)
            return {file, "the symbolic link " + file.string() + " cannot be read: " + error.message()};
        // A relative link is relative to the folder that holds it.
        file = next.is_absolute() ? next : file.parent_path() / next;
    }
}

WriteTarget checkedWriteTarget(const std::string& path)
{
    WriteTarget target = writeTarget(path);
    if (!target.problem.empty())
        return target;
    const fs::path folder = target.file.parent_path().empty() ? "." : target.file.parent_path();
#ifdef _WIN32
    // The C runtime knows no search permission, and refuses to be asked for it.
    constexpr int kFolderAccess = W_OK;
#else
    constexpr int kFolderAccess = W_OK | X_OK;
#endif
    // The new file is made beside the old one and renamed over it: the folder must take it.
    if (::access(folder.string().c_str(), kFolderAccess) != 0)
        target.problem = "its folder " + folder.string() + ": " + std::strerror(errno);
    else if (::access(target.file.string().c_str(), F_OK) == 0 && ::access(target.file.string().c_str(), W_OK) != 0)
        target.problem = std::strerror(errno);
    return target;
}

bool sameFile(const std::string& a, const std::string& b)
{
    const std::filesystem::path fileA = writeTarget(a).file;
    const std::filesystem::path fileB = writeTarget(b).file;
    std::error_code error;
    if (std::filesystem::exists(fileA, error) && std::filesystem::exists(fileB, error))
        return std::filesystem::equivalent(fileA, fileB, error);
    return std::filesystem::weakly_canonical(std::filesystem::absolute(fileA), error) ==
           std::filesystem::weakly_canonical(std::filesystem::absolute(fileB), error);
}

} // namespace pindrel
