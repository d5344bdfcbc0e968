/*
 * Checks that a simulated device's flash and EEPROM survive in a hex file. saveSimMemory writes a
 * BootloaderModel to a path and loadSimMemory reads it into another model, returning false for a
 * missing file and throwing for a malformed one. The last test replaces one system call to make a
 * save fail half way.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "device/sim/BootloaderModel.h"
#include "device/sim/SimMemory.h"
#include "platform/FileReplace.h"
#include "report/Error.h"
#include "support/TempDir.h"
#include "wire/Targets.h"

using namespace pindrel;
using namespace pindrel::test;

// Device 0 keeps the plain path; later devices get their number before the extension, or at the
// end if there is none.
TEST(SimMemory, EachDeviceHasItsOwnFile)
{
    EXPECT_EQ(simMemoryPath("board.hex", 0), "board.hex");
    EXPECT_EQ(simMemoryPath("board.hex", 1), "board-1.hex");
    EXPECT_EQ(simMemoryPath("dir/board.hex", 12), "dir/board-12.hex");
    EXPECT_EQ(simMemoryPath("board", 2), "board-2");
}

TEST(SimMemory, ANewDeviceRemembersFlashAndEepromThroughTheFile)
{
    TempDir dir;
    const std::string path = dir.file("board.hex");
    BootloaderModel written(kTargets[1].flashSize);
    written.flash()[0x800] = 0x12;
    written.flash()[0x5FFF] = 0x34;
    written.eeprom()[0] = 0x56;
    written.eeprom()[0xFF] = 0x00;
    saveSimMemory(written, path);

    BootloaderModel loaded(kTargets[1].flashSize);
    ASSERT_TRUE(loadSimMemory(loaded, path));
    EXPECT_EQ(loaded.flash(), written.flash());
    EXPECT_EQ(loaded.eeprom(), written.eeprom());

    // Binary mode keeps the \r\n searched for below. The first record sets the upper address half
    // to 0x00F0, so the 16 bytes at offset 0 after it start at 0xF00000.
    const std::string text = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    EXPECT_NE(text.find(":0200000400F00A\r\n:1000000056FFFF"), std::string::npos) << "EEPROM at 0xF00000";
}

TEST(SimMemory, NoFileIsAFreshDeviceAndABadOneAnError)
{
    TempDir dir;
    BootloaderModel model;
    const auto fresh = model.flash();
    EXPECT_FALSE(loadSimMemory(model, dir.file("none.hex")));
    EXPECT_EQ(model.flash(), fresh);

    // The record announces 4 data bytes but ends without a checksum. The temporary stream closes
    // the file before the load.
    std::ofstream(dir.file("bad.hex")) << ":0408000010EF04F0\r\n";
    EXPECT_THROW(loadSimMemory(model, dir.file("bad.hex")), HexFileError);
}

TEST(SimMemory, AFailedSaveKeepsTheEarlierMemory)
{
    TempDir dir;
    const std::string path = dir.file("board.hex");
    BootloaderModel earlier;
    earlier.flash()[0x800] = 0x12;
    saveSimMemory(earlier, path);
    const auto contents = [&path] {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    };
    const std::string saved = contents();

    // A disk that is full from the first byte on.
    FileCalls full = FileCalls::system();
    full.write = [](int, const void*, std::size_t) -> std::ptrdiff_t {
        errno = ENOSPC;
        return -1;
    };
    BootloaderModel later;
    EXPECT_THROW(saveSimMemory(later, path, {}, full), FileAccessError);
    EXPECT_EQ(contents(), saved);
    // A single name in the directory shows that the failed save left no partial file behind.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"board.hex"});
}
