#include <gtest/gtest.h>

#include <fstream>

#include "platform/AppendFile.h"
#include "platform/Sha256.h"
#include "report/Error.h"
#include "support/TempDir.h"

using namespace pindrel;
using pindrel::test::TempDir;

namespace {

std::string readAll(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

} // namespace

// The published test vectors of SHA-256, and a file longer than one read.
TEST(Sha256, HashesAFilesBytes)
{
    struct Case {
        std::string text;
        const char* digest;
    };
    for (const Case& c :
         {Case{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
          Case{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
          Case{std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}}) {
        TempDir dir;
        std::ofstream(dir.file("f"), std::ios::binary) << c.text;
        EXPECT_EQ(fileSha256(dir.file("f")), c.digest) << c.text.size();
    }
    TempDir dir;
    EXPECT_THROW(fileSha256(dir.file("missing")), FileAccessError);
}

TEST(AppendFile, AddsToTheEndAndKeepsWhatWasThere)
{
    TempDir dir;
    const std::string path = dir.file("log");
    std::ofstream(path, std::ios::binary) << "old\n";
    {
        AppendFile file(path);
        file.append("one\n");
        AppendFile other(path); // a second writer does not overwrite the first's lines
        other.append("two\n");
        file.append("three\n");
    }
    EXPECT_EQ(readAll(path), "old\none\ntwo\nthree\n");
    EXPECT_THROW(AppendFile(dir.file("no/such/folder/log")), FileAccessError);
}
