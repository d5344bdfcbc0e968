// What `read` writes over: a regular file, or nothing yet, reached through any chain of symbolic
// links; anything else is refused before the device is read and left as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "CliRunner.h"

using namespace pindrel::test;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

namespace fs = std::filesystem;

// Every entry of the folder and those below, with what it is: a link's target, a file's text,
// a kind. Links are not followed; some of them lead round in a loop.
void describe(const fs::path& folder, const fs::path& top, std::map<std::string, std::string>& result)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(top).string();
        const fs::file_status status = entry.symlink_status();
        if (fs::is_symlink(status))
            result[name] = "link to " + fs::read_symlink(entry.path()).string();
        else if (fs::is_regular_file(status))
            result[name] = "file: " + readText(entry.path());
        else
            result[name] = "kind " + std::to_string(static_cast<int>(status.type()));
        if (fs::is_directory(status))
            describe(entry.path(), top, result);
    }
}

std::map<std::string, std::string> scene(const fs::path& folder)
{
    std::map<std::string, std::string> result;
    describe(folder, folder, result);
    return result;
}

// The character device: one of our own where the system lets us make it (root), otherwise a
// link to /dev/null, which a process that cannot make device nodes cannot replace either.
void makeCharacterDevice(const fs::path& path)
{
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        fs::create_symlink("/dev/null", path);
}

void makeSocket(const fs::path& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

struct TargetCase {
    const char* name;
    const char* out;     // the OUT of `read`
    const char* written; // the file that receives the HEX text; null when refused
    const char* errPart; // in the error when refused
};

class CliReadTarget : public ::testing::TestWithParam<TargetCase> {};

} // namespace

TEST_P(CliReadTarget, WritesOnlyRegularFiles)
{
    TempDir dir;
    std::ofstream(dir.file("file.hex"), std::ios::binary) << "old";
    fs::create_symlink("file.hex", dir.file("link.hex"));
    fs::create_symlink("new.hex", dir.file("dangling.hex"));
    fs::create_directory(dir.path() / "sub");
    fs::create_symlink("sub/next.hex", dir.file("chain.hex"));
    fs::create_symlink("../end.hex", dir.file("sub/next.hex")); // relative to sub
    fs::create_symlink("loop2.hex", dir.file("loop.hex"));
    fs::create_symlink("loop.hex", dir.file("loop2.hex"));
    makeCharacterDevice(dir.file("char.hex"));
    fs::create_symlink("char.hex", dir.file("to-char.hex"));
    ASSERT_EQ(::mkfifo(dir.file("fifo.hex").c_str(), 0666), 0);
    fs::create_directory(dir.path() / "folder.hex");
    makeSocket(dir.file("socket.hex"));
    const auto before = scene(dir.path());
    const TargetCase& c = GetParam();

    const CliRun r = runCli({"--simulate", "read", c.out}, dir.path());

    auto expected = before;
    if (c.written) {
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::string text = readText(dir.path() / c.written);
        EXPECT_THAT(text, AllOf(StartsWith(":"), EndsWith(":00000001FF\r\n")));
        expected[c.written] = "file: " + text;
    } else {
        EXPECT_EQ(r.exitCode, 4) << r.out << r.err;
        EXPECT_EQ(r.out, "") << "nothing was read";
        EXPECT_THAT(r.err, AllOf(HasSubstr("cannot write " + std::string(c.out) + ": "), HasSubstr(c.errPart),
                                 HasSubstr("nothing was read")));
    }
    EXPECT_EQ(scene(dir.path()), expected) << "links stay links, and nothing else is touched or left";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CliReadTarget,
    ::testing::Values(TargetCase{"RegularFile", "file.hex", "file.hex", nullptr},
                      TargetCase{"MissingFile", "new.hex", "new.hex", nullptr},
                      TargetCase{"LinkToAFile", "link.hex", "file.hex", nullptr},
                      TargetCase{"DanglingLink", "dangling.hex", "new.hex", nullptr},
                      TargetCase{"ChainOfLinks", "chain.hex", "end.hex", nullptr},
                      TargetCase{"LinkLoop", "loop.hex", nullptr, "its symbolic links lead round in a loop"},
                      TargetCase{"CharacterDevice", "char.hex", nullptr, "a character device, not a regular file"},
                      TargetCase{"LinkToACharacterDevice", "to-char.hex", nullptr,
                                 "a character device, not a regular file"},
                      TargetCase{"Fifo", "fifo.hex", nullptr, "it is a FIFO, not a regular file"},
                      TargetCase{"Directory", "folder.hex", nullptr, "it is a directory, not a regular file"},
                      TargetCase{"Socket", "socket.hex", nullptr, "it is a socket, not a regular file"}),
    [](const auto& param) { return std::string(param.param.name); });
