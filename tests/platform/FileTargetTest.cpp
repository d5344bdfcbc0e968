// The replacement looks at its target again right before the rename: a path that became
// something else while the new file was written is left as it now is. Not on Windows, which
// has no FIFOs and gives symbolic links to administrators only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "platform/FileReplace.h"
#include "report/Error.h"
#include "support/TempDir.h"

using namespace pindrel;
using namespace pindrel::test;
using ::testing::AllOf;
using ::testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

struct ChangeCase {
    const char* name;
    std::function<void(const fs::path&)> become; // what the path becomes meanwhile
    std::function<bool(const fs::path&)> stillIs;
    const char* errPart;
};

class FileReplaceTarget : public ::testing::TestWithParam<ChangeCase> {};

} // namespace

TEST_P(FileReplaceTarget, ThatChangesMeanwhileIsLeftAsItIs)
{
    TempDir dir;
    const fs::path path = dir.path() / "out.hex";
    std::ofstream(path, std::ios::binary) << "old";
    std::ofstream(dir.path() / "other.hex", std::ios::binary) << "other";
    const ChangeCase& c = GetParam();
    FileCalls calls = FileCalls::system();
    calls.close = [&](int fd) {
        const int result = ::close(fd);
        fs::remove(path);
        c.become(path);
        return result;
    };

    try {
        replaceFile(path.string(), "new", calls);
        FAIL() << "replaced";
    } catch (const FileAccessError& e) {
        EXPECT_THAT(e.what(), AllOf(HasSubstr("cannot write " + path.string() + ": "), HasSubstr(c.errPart),
                                    HasSubstr("nothing was replaced")));
    }
    EXPECT_TRUE(c.stillIs(path));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"other.hex", "out.hex"})) << "no temporary file is left";
    std::ifstream other(dir.path() / "other.hex");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(other), {}), "other");
}

INSTANTIATE_TEST_SUITE_P(
    Changes, FileReplaceTarget,
    ::testing::Values(ChangeCase{"Fifo", [](const fs::path& p) { ::mkfifo(p.c_str(), 0666); },
                                 [](const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); }, "it is a FIFO"},
                      ChangeCase{"Directory", [](const fs::path& p) { fs::create_directory(p); },
                                 [](const fs::path& p) { return fs::is_directory(fs::symlink_status(p)); },
                                 "it is a directory"},
                      ChangeCase{"LinkElsewhere", [](const fs::path& p) { fs::create_symlink("other.hex", p); },
                                 [](const fs::path& p) { return fs::read_symlink(p) == "other.hex"; }, "now leads to"}),
    [](const auto& param) { return std::string(param.param.name); });

#endif
