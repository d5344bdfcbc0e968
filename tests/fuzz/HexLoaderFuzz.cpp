// libFuzzer target: any bytes as a HEX file. The load either gives its report or a
// HexFileError; anything else (another exception, a sanitizer finding, a leaked file
// descriptor, a maximum outside its window) is a bug.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "image/HexLoader.h"
#include "image/Pic.h"
#include "report/Error.h"
#include "report/Frontend.h"
#include "report/Log.h"

namespace {

using namespace pindrel;

// How many descriptors refer to the fuzz input. Counting the lowest free descriptor instead
// would also see the pipes the sanitizers open to their symbolizer when they print a new
// function, and blame the loader for them.
int descriptorsOnInput()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec && target.string().find("pindrel-fuzz.hex") != std::string::npos)
            ++count;
    }
    return count;
}

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

// A file in memory: the loader opens it by name like any other file, without disk traffic.
struct MemoryFile {
    int fd = ::memfd_create("pindrel-fuzz.hex", 0);
    std::string path = "/proc/self/fd/" + std::to_string(fd);

    void replace(const std::uint8_t* data, std::size_t size)
    {
        check(::ftruncate(fd, 0) == 0, "ftruncate failed");
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            check(n > 0, "pwrite failed");
            done += static_cast<std::size_t>(n);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static MemoryFile file;
    check(file.fd >= 0, "memfd_create failed");
    file.replace(data, size);

    LineLog log;
    NullStatusBar status;
    NullMessageBox box;
    HexLoader loader(PicImage, log, status, box);
    loader.HexFileName = file.path;
    try {
        loader.LoadFile();
        check(loader.FileLoaded, "a finished load is a loaded file");
        check(loader.MaxFlashAddress >= 0 && loader.MaxFlashAddress <= 0x1FFFF, "MaxFlashAddress out of Flash");
        check(loader.MaxEepromOffset >= -1 && loader.MaxEepromOffset <= 0x3FF, "MaxEepromOffset out of Eeprom");
        const auto lines = log.lines();
        std::size_t first = 0;
        while (first < lines.size() && lines[first].starts_with("## error in HEX-file, type: "))
            ++first;
        check(first < lines.size() && lines[first] == "-- HEX-file loaded", "the report starts the log");
        check(lines.back().empty(), "the report ends with an empty line");
    } catch (const HexFileError& e) {
        const std::string text = e.what();
        const std::string name = fileNamePart(file.path);
        check(text.starts_with(name + ": ") || text.starts_with(name + ", line "), "the error names the file");
    }
    check(descriptorsOnInput() == 1, "the load left a file open");
    return 0;
}
