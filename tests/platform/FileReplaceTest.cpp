// Replacing a file only once the new one is complete: every step that can fail on a full disk
// or a failing drive leaves the old file byte for byte and no temporary file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/FileReplace.h"
#include "report/Error.h"
#include "support/TempDir.h"

using namespace pindrel;
using namespace pindrel::test;
using ::testing::AllOf;
using ::testing::HasSubstr;

namespace {

const std::string kOld = "the old file\r\nkept byte for byte\r\n";

std::string contents(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> names(const std::filesystem::path& folder)
{
    std::vector<std::string> result;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        result.push_back(entry.path().filename().string());
    return result;
}

// Fails one step with the error code; "write" lets the first 10 bytes through, as a disk that
// fills up during the write does.
FileCalls failing(const std::string& step, int error)
{
    FileCalls calls = FileCalls::system();
    const auto fail = [error] {
        errno = error;
        return -1;
    };
    if (step == "create")
        calls.makeTemporary = [fail](char*) { return fail(); };
    if (step == "write")
        calls.write = [fail, done = std::make_shared<bool>(false)](int fd, const void* data, std::size_t) -> ssize_t {
            if (*done)
                return fail();
            *done = true;
            return ::write(fd, data, 10);
        };
    if (step == "flush")
        calls.sync = [fail](int) { return fail(); };
    if (step == "close")
        calls.close = [fail](int fd) {
            ::close(fd);
            return fail();
        };
    if (step == "rename")
        calls.rename = [fail](const char*, const char*) { return fail(); };
    return calls;
}

struct FailCase {
    const char* name;
    const char* step;
    int error;
    const char* stepText;
};

class FileReplaceFailure : public ::testing::TestWithParam<FailCase> {};

} // namespace

TEST_P(FileReplaceFailure, LeavesTheOldFileAndNoTemporaryFile)
{
    TempDir dir;
    const std::string path = dir.file("out.hex");
    std::ofstream(path, std::ios::binary) << kOld;
    const FailCase& c = GetParam();
    try {
        replaceFile(path, std::string(100000, 'x'), failing(c.step, c.error));
        FAIL() << "no error";
    } catch (const FileAccessError& e) {
        EXPECT_THAT(e.what(), AllOf(HasSubstr(path), HasSubstr(c.stepText), HasSubstr(std::strerror(c.error))));
    }
    EXPECT_EQ(contents(path), kOld);
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"out.hex"});
}

#ifdef EDQUOT
constexpr int kDiskQuota = EDQUOT;
#else
constexpr int kDiskQuota = ENOSPC; // the C runtime on Windows has no quota error
#endif

INSTANTIATE_TEST_SUITE_P(Steps, FileReplaceFailure,
                         ::testing::Values(FailCase{"NoRoomForTheTemporaryFile", "create", ENOSPC, "creating"},
                                           FailCase{"DiskFullDuringTheWrite", "write", ENOSPC, "writing"},
                                           FailCase{"FlushFails", "flush", EIO, "flushing"},
                                           FailCase{"CloseReportsTheFullDisk", "close", kDiskQuota, "closing"},
                                           FailCase{"RenameFails", "rename", EXDEV, "renaming"}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(FileReplace, ReplacesTheFileAndLeavesNothingElse)
{
    TempDir dir;
    const std::string path = dir.file("out.hex");
    std::ofstream(path, std::ios::binary) << kOld;
    replaceFile(path, "new");
    EXPECT_EQ(contents(path), "new");
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"out.hex"});
}

TEST(FileReplace, ASymbolicLinkKeepsPointingAtTheReplacedFile)
{
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links need privileges on Windows";
#endif
    TempDir dir;
    std::ofstream(dir.file("real.hex"), std::ios::binary) << kOld;
    std::filesystem::create_symlink("real.hex", dir.file("link.hex"));
    replaceFile(dir.file("link.hex"), "new");
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.hex")));
    EXPECT_EQ(contents(dir.file("real.hex")), "new");
}
