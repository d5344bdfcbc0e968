#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace pindrel {

// The system calls a file replacement makes, so that tests can make any one of them fail as
// a full disk or a failing drive would.
struct FileCalls {
    std::function<int(char* nameTemplate)> makeTemporary;
    std::function<std::ptrdiff_t(int fd, const void* data, std::size_t size)> write;
    std::function<int(int fd)> sync;
    std::function<int(int fd)> close;
    std::function<int(const char* from, const char* to)> rename;

    static FileCalls system();
};

// Writes the text to a temporary file beside `path`, flushes and closes it, and only then
// renames it over `path`: the old file stays as it was until the new one is complete, and
// no temporary file is left behind. Symbolic links are followed, so their target is replaced,
// or made when it does not exist yet. Anything but a regular file (a device node, a FIFO, a
// directory) is left as it is, also when the path becomes one while the new file is written.
// Throws FileAccessError naming the file, the step and the reason.
void replaceFile(const std::string& path, std::string_view text, const FileCalls& calls = FileCalls::system());

// Removes the temporary files of the replacements under way. Async-signal-safe: a signal
// handler that ends the process at once calls it, so that no ".NAME.XXXXXX" stays behind.
void removeUnfinishedTemporaryFiles() noexcept;

} // namespace pindrel
