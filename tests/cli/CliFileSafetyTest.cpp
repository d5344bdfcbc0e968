// The files a run writes: the simulated memory never overwrites the command's own file, holds
// only what the simulated chip can hold, and a full disk leaves every earlier file as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <array>
#include <fstream>

#include "CliRunner.h"
#include "image/HexWriter.h"

using namespace pindrel;
using namespace pindrel::test;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

std::string hexText(std::uint32_t address, std::vector<std::uint8_t> bytes)
{
    const std::array segments{HexSegment{address, bytes}};
    return formatIntelHex(segments);
}

struct SameFileCase {
    const char* name;
    std::vector<std::string> args; // DIR stands for the test folder's own name
};

class CliSameFile : public ::testing::TestWithParam<SameFileCase> {};

} // namespace

TEST_P(CliSameFile, IsAUsageErrorAndTouchesNoFile)
{
    TempDir dir;
    std::filesystem::copy_file(kProgram, dir.file("fw.hex"));
    std::filesystem::copy_file(kProgram, dir.file("board-1.hex"));
    std::filesystem::create_directory(dir.path() / "sub");
    std::filesystem::create_symlink("fw.hex", dir.file("link.hex"));
    const std::string program = readText(kProgram);
    std::vector<std::string> args;
    // The loop variable is a copy, so the replacement leaves the case itself unchanged.
    // "../DIR/fw.hex" turns into a path that leaves the folder and comes back into it by its own
    // name, which is known only once the folder exists.
    for (std::string a : GetParam().args) {
        if (const auto at = a.find("DIR"); at != std::string::npos)
            a.replace(at, 3, dir.path().filename().string());
        args.push_back(a);
    }

    const CliRun r = runCli(args, dir.path());
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_EQ(r.out, "") << "nothing was sent";
    EXPECT_THAT(lines(r.err), ElementsAre(AllOf(StartsWith("pindrel-cli: error: --sim-memory: "),
                                                HasSubstr("saving the simulated memory would overwrite"))));
    EXPECT_EQ(readText(dir.file("fw.hex")), program);
    EXPECT_EQ(readText(dir.file("board-1.hex")), program);
    // An unchanged list shows that new.hex, which did not exist before, was not created either.
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"board-1.hex", "fw.hex", "link.hex", "sub"}));
}

// The spellings differ as text but lead to one file. VerifyDotDot is refused although verify only
// reads its file, because the memory would be saved over it. In ReadOverANewFile neither path
// exists yet, so the names have to be compared without a file to look at. SecondDevicesFile
// collides only through the second board, whose memory goes to board-1.hex when board.hex is
// given.
INSTANTIATE_TEST_SUITE_P(
    Spellings, CliSameFile,
    ::testing::Values(SameFileCase{"FlashDotSlash", {"--sim-memory", "fw.hex", "flash", "./fw.hex"}},
                      SameFileCase{"VerifyDotDot", {"--sim-memory", "sub/../fw.hex", "verify", "fw.hex"}},
                      SameFileCase{"ThroughAFolderAbove", {"--sim-memory", "../DIR/fw.hex", "flash", "fw.hex"}},
                      SameFileCase{"ThroughASymlink", {"--sim-memory", "link.hex", "flash", "fw.hex"}},
                      SameFileCase{"ReadOverAnExistingFile", {"--sim-memory", "./link.hex", "read", "fw.hex"}},
                      SameFileCase{"ReadOverANewFile", {"--sim-memory", "new.hex", "read", "sub/../new.hex"}},
                      SameFileCase{"SecondDevicesFile",
                                   {"--sim-devices", "2", "--sim-memory", "board.hex", "flash", "./board-1.hex"}}),
    [](const auto& param) { return std::string(param.param.name); });

// errPart is read only for a nonzero exit code and is null in the cases that must succeed.
struct CapacityCase {
    const char* name;
    const char* chip; // the value of --simulate
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
    int exitCode;
    const char* errPart;
};

class CliSimCapacity : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(CliSimCapacity, AMemoryFileIsNeverCutDown)
{
    TempDir dir;
    const CapacityCase& c = GetParam();
    const std::string memory = hexText(c.address, c.bytes);
    std::ofstream(dir.file("board.hex"), std::ios::binary) << memory;
    const CliRun r = runCli({std::string("--simulate=") + c.chip, "--sim-memory", "board.hex", "detect"}, dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    if (c.exitCode != 0) {
        EXPECT_THAT(r.err, AllOf(HasSubstr("board.hex"), HasSubstr(c.errPart), HasSubstr("cannot hold")));
        EXPECT_EQ(r.out, "") << "nothing was sent";
        EXPECT_EQ(readText(dir.file("board.hex")), memory);
    }
}

// The 2455's program memory ends at 0x5FFF and the 2550's at 0x7FFF, so two bytes at 0x7FFE just
// fit the larger chip. ErasedCellsPast2455 fills 0x6000 to 0x7FFF (0x2000 bytes) with 0xFF, the
// value of erased flash, so leaving them out loses nothing and the file is taken. A single byte
// other than 0xFF is enough to refuse it, as the 0x00 at 0x7FFE shows.
INSTANTIATE_TEST_SUITE_P(
    Regions, CliSimCapacity,
    ::testing::Values(
        CapacityCase{"ProgramPast2455", "2455", 0x6000, {0x12, 0x34}, 4, "program data at 0x006000"},
        CapacityCase{"ProgramAtTheTopOf2550On2455", "2455", 0x7FFE, {0x00, 0xFF}, 4, "program data at 0x007FFE"},
        CapacityCase{"ProgramFitsThe2550", "2550", 0x7FFE, {0x12, 0x34}, 0, nullptr},
        CapacityCase{"ErasedCellsPast2455", "2455", 0x6000, std::vector<std::uint8_t>(0x2000, 0xFF), 0, nullptr},
        CapacityCase{"EepromPastItsEnd", "2550", 0xF00100, {0x01}, 4, "EEPROM data at 0xF00100"},
        CapacityCase{"ConfigurationData", "2550", 0x300000, {0x24}, 4, "configuration data at 0x300000"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CliSimMemory, AnUnwritableFileIsFoundBeforeAnythingIsSent)
{
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "folder");
    // The first path fails for its lacking folder, the second because a folder already has that
    // name. Both must come to light before the flash starts, or the board's new state could not be
    // saved at the end.
    for (const char* memory : {"no/such/folder/board.hex", "folder"}) {
        const CliRun r = runCli({"--sim-memory", memory, "flash", kProgram}, dir.path());
        EXPECT_EQ(r.exitCode, 4) << memory;
        EXPECT_EQ(r.out, "") << memory << ": nothing was sent";
        EXPECT_THAT(r.err, AllOf(HasSubstr("cannot write the simulated memory file " + std::string(memory)),
                                 HasSubstr("nothing was sent")));
    }
}

namespace {

// A small file system of its own, full once the old file is on it. Needs the right to mount.
class FullDisk : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::filesystem::create_directory(m_disk);
        // The skip returns at once, so m_mounted stays false, TearDown leaves the mount alone and
        // gtest passes over the test body. With 128 KB in all, an old file of 92 KB leaves 36 KB,
        // too little for a second one beside it.
        if (::mount("tmpfs", m_disk.c_str(), "tmpfs", 0, "size=128k") != 0)
            GTEST_SKIP() << "cannot mount a small tmpfs here (needs CAP_SYS_ADMIN)";
        m_mounted = true;
    }
    void TearDown() override
    {
        // TearDown runs before the members are destroyed, so the disk is detached while its folder
        // still exists. MNT_DETACH lets the call succeed even if something on the disk is still in
        // use.
        if (m_mounted)
            ::umount2(m_disk.c_str(), MNT_DETACH);
    }

    // Must stay declared before m_disk, whose initial value is built from it, as members are
    // initialised in this order.
    TempDir dir;
    std::filesystem::path m_disk = dir.path() / "disk";
    bool m_mounted = false;
};

} // namespace

TEST_F(FullDisk, ReadAndTheSimulatedMemoryKeepTheirOldFiles)
{
    // A board with the program, saved (92 KB) and read back (86 KB) on the big disk.
    ASSERT_EQ(runCli({"--sim-memory", "board.hex", "flash", kProgram}, dir.path()).exitCode, 0);
    ASSERT_EQ(runCli({"--sim-memory", "board.hex", "read", "backup.hex"}, dir.path()).exitCode, 0);

    struct Case {
        const char* file;
        std::vector<std::string> args;
    };
    // Each run has just one file on the small disk. The read keeps its memory in ../board.hex on
    // the big one, so only the backup can fail; the verify fails on saving the memory, though it
    // only compares.
    for (const Case& c : {Case{"backup.hex", {"--sim-memory", "../board.hex", "read", "backup.hex"}},
                          Case{"board.hex", {"--sim-memory", "board.hex", "verify", kProgram}}}) {
        std::filesystem::copy_file(dir.file(c.file), m_disk / c.file);
        const std::string old = readText(m_disk / c.file);
        const CliRun r = runCli(c.args, m_disk);
        EXPECT_EQ(r.exitCode, 4) << c.file << r.out << r.err;
        EXPECT_THAT(r.err, AllOf(HasSubstr("cannot write " + std::string(c.file)), HasSubstr("No space left")));
        EXPECT_EQ(readText(m_disk / c.file), old) << c.file;
        EXPECT_EQ(names(m_disk), std::vector<std::string>{c.file}) << "no temporary file is left";
        // The two files together, about 178 KB, would not fit, so the first must go before the
        // second is copied.
        std::filesystem::remove(m_disk / c.file);
    }
}
