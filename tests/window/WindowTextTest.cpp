/*
 * Checks the window's text helpers one by one, as plain functions from a value to a string, with
 * no window or device.
 */
#include <gtest/gtest.h>

#include "protocol/Upload.h"
#include "window/WindowModel.h"
#include "window/WindowText.h"

using namespace pindrel;

namespace {

TEST(WindowText, ProgramTitle)
{
    // Folder and last extension go, the first character is kept and the rest is lowered:
    // My.Tool.bin gives My.tool.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/pindrel", "pindrel"}, {"/opt/x/PINDREL.EXE", "Pindrel"},     {"pindrel-cli", "pindrel-cli"},
        {"/a/My.Tool.bin", "My.tool"},   {"C:\\Tools\\PINDREL.exe", "Pindrel"}, {"/usr/bin/émile", "émile"},
    };
    for (const auto& [path, title] : cases)
        EXPECT_EQ(programTitle(path), title) << path;
}

TEST(WindowText, FullStop)
{
    // A stop is added just when none is there, and empty text stays empty.
    EXPECT_EQ(withFullStop("fw.hex, line 3: bad checksum"), "fw.hex, line 3: bad checksum.");
    EXPECT_EQ(withFullStop("Range check error."), "Range check error.");
    EXPECT_EQ(withFullStop(""), "");
}

TEST(WindowText, UploadResultText)
{
    using S = UploadResult::Status;
    const std::pair<S, const char*> cases[] = {
        {S::Ok, "OK"},
        {S::FlashError, "Flash-Error"},
        {S::TransferFailed, "transfer failed"},
        {S::TooLarge, "the file does not fit"},
        {S::NoProgramData, "no program data in the file"},
        {S::NotLoaded, "no file loaded"},
    };
    for (const auto& [status, text] : cases) {
        UploadResult result;
        result.status = status;
        EXPECT_EQ(uploadResultText(result), text);
    }
    // No result at all is what an upload ended by an exception leaves.
    EXPECT_EQ(uploadResultText(std::nullopt), "abandoned by an error");
}

} // namespace
