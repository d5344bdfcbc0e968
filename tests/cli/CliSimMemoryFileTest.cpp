// The --sim-memory file belongs to one run and one board at a time, follows its symbolic links,
// and keeps what it holds beyond the simulated chip.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <map>

#include "CliRunner.h"

using namespace pindrel::test;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

namespace fs = std::filesystem;

int digits(const std::string& text, std::size_t at, std::size_t count)
{
    return std::stoi(text.substr(at, count), nullptr, 16);
}

// One record, its checksum made.
std::string record(int type, int offset, const std::vector<int>& data)
{
    std::vector<int> bytes{static_cast<int>(data.size()), offset >> 8, offset & 0xFF, type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    int sum = 0;
    std::string text = ":";
    char pair[3];
    for (int b : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
        sum += b;
    }
    std::snprintf(pair, sizeof pair, "%02X", (0x100 - sum % 0x100) % 0x100);
    return text + pair + "\r\n";
}

// Every data byte of a HEX file by address, types 2 and 4 included.
std::map<std::uint32_t, int> bytesOf(const std::string& text)
{
    std::map<std::uint32_t, int> result;
    std::uint32_t base = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = text.substr(start, end - start);
        const auto length = static_cast<std::size_t>(digits(line, 1, 2));
        const int offset = digits(line, 3, 4);
        const int type = digits(line, 7, 2);
        if (type == 0)
            for (std::size_t i = 0; i < length; ++i)
                result[base + static_cast<std::uint32_t>(offset) + static_cast<std::uint32_t>(i)] =
                    digits(line, 9 + 2 * i, 2);
        else if (type == 2)
            base = static_cast<std::uint32_t>(digits(line, 9, 4)) * 16;
        else if (type == 4)
            base = static_cast<std::uint32_t>(digits(line, 9, 4)) << 16;
    }
    return result;
}

} // namespace

TEST(CliSimMemoryFile, AnotherRunIsRefusedUntilTheFirstHasSaved)
{
    TempDir dir;
    // board.hex is made by the first run's save; until then the link leads nowhere.
    fs::create_symlink("board.hex", dir.file("alias.hex"));
    RunningCli first =
        startCli({"--sim-timing", "realtime", "--sim-memory", "board.hex", "flash", kProgram}, dir.path());
    ASSERT_TRUE(waitForOutput(first, kWritePassStarts)) << first.outSoFar;

    for (const std::string memory : {"board.hex", "./board.hex", "alias.hex"}) {
        const CliRun r = runCli({"--sim-memory", memory, "flash", kProgram}, dir.path());
        EXPECT_EQ(r.exitCode, 4) << memory << ": " << r.out << r.err;
        EXPECT_EQ(r.out, "") << memory << ": nothing was sent";
        EXPECT_THAT(r.err, AllOf(HasSubstr("the simulated memory file " + memory + " is in use by another run"),
                                 HasSubstr("board.hex.lock"), HasSubstr("nothing was sent")));
    }

    ::kill(first.pid, SIGINT);
    const CliRun stopped = finishCli(first);
    EXPECT_EQ(stopped.exitCode, 130) << stopped.out << stopped.err;
    const std::string saved = readText(dir.file("board.hex"));
    EXPECT_THAT(saved, StartsWith(":")) << "the first run saved its memory";
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"alias.hex", "board.hex"})) << "the lock file went with it";

    // The next run takes the file over.
    const CliRun next = runCli({"--sim-memory", "alias.hex", "detect"}, dir.path());
    EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
}

TEST(CliSimMemoryFile, ALockFileLeftByAKilledRunIsTakenOver)
{
    TempDir dir;
    std::ofstream(dir.file("board.hex.lock")) << "";
    const CliRun r = runCli({"--sim-memory", "board.hex", "detect"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(names(dir.path()), std::vector<std::string>{"board.hex"});
}

namespace {

struct SharedFileCase {
    const char* name;
    int devices;
    std::vector<std::pair<std::string, std::string>> links; // link, target
    std::vector<std::string> files;                         // files that exist, with text of their own
    const char* same;                                       // the device file that is refused
    const char* other;                                      // the earlier device's file it is
};

class CliSimMemorySharedFile : public ::testing::TestWithParam<SharedFileCase> {};

} // namespace

TEST_P(CliSimMemorySharedFile, IsRefusedNamingBoth)
{
    TempDir dir;
    const SharedFileCase& c = GetParam();
    for (const auto& [link, target] : c.links)
        fs::create_symlink(target, dir.file(link));
    for (const std::string& file : c.files)
        std::ofstream(dir.file(file), std::ios::binary) << readText(kProgram);
    const auto before = names(dir.path());

    const CliRun r =
        runCli({"--sim-devices", std::to_string(c.devices), "--sim-memory", "board.hex", "detect"}, dir.path());
    EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
    EXPECT_EQ(r.out, "") << "nothing was sent";
    EXPECT_EQ(r.err, "pindrel-cli: error: --sim-memory: " + std::string(c.same) + " is the same file as " + c.other +
                         ": each simulated device needs a file of its own\n");
    EXPECT_EQ(names(dir.path()), before);
    for (const auto& [link, target] : c.links)
        EXPECT_EQ(fs::read_symlink(dir.file(link)), target) << link;
    for (const std::string& file : c.files)
        EXPECT_EQ(readText(dir.file(file)), readText(kProgram)) << file;
}

INSTANTIATE_TEST_SUITE_P(
    Links, CliSimMemorySharedFile,
    ::testing::Values(
        SharedFileCase{
            "SecondLinksToFirst", 2, {{"board-1.hex", "board.hex"}}, {"board.hex"}, "board-1.hex", "board.hex"},
        SharedFileCase{
            "SecondLinksToAFirstNotMadeYet", 2, {{"board-1.hex", "board.hex"}}, {}, "board-1.hex", "board.hex"},
        SharedFileCase{"BothLinkToOneFile",
                       2,
                       {{"board.hex", "x.hex"}, {"board-1.hex", "./x.hex"}},
                       {"x.hex"},
                       "board-1.hex",
                       "board.hex"},
        SharedFileCase{
            "ThirdLinksToSecond", 3, {{"board-2.hex", "board-1.hex"}}, {"board-1.hex"}, "board-2.hex", "board-1.hex"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CliSimMemoryFile, KeepsWhatTheChipHasNoCellForThroughAFlash)
{
    TempDir dir;
    // A PIC18F2550 (32 KB) board whose file also holds erased cells past its end, reached
    // through a segment address as well, an erased configuration byte and data in no window.
    const std::string memory =
        record(4, 0, {0x00, 0x00}) + record(0, 0x8000, std::vector<int>(16, 0xFF)) + record(2, 0, {0x10, 0x00}) +
        record(0, 0x0000, {0xFF, 0xFF}) + record(2, 0, {0x00, 0x00}) + record(4, 0, {0x00, 0x10}) +
        record(0, 0x0000, {0x12, 0x34}) + record(4, 0, {0x00, 0x30}) + record(0, 0x0000, {0xFF}) +
        record(4, 0, {0x00, 0x40}) + record(0, 0x0007, {0xAB}) + ":00000001FF\r\n";
    std::ofstream(dir.file("board.hex"), std::ios::binary) << memory;

    const CliRun r = runCli({"--sim-memory", "board.hex", "flash", kProgram}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    const auto bytes = bytesOf(readText(dir.file("board.hex")));
    std::map<std::uint32_t, int> kept;
    for (const auto& [address, value] : bytes)
        if (address >= 0x8000 && address < 0xF00000)
            kept[address] = value;
    std::map<std::uint32_t, int> expected{{0x10000, 0xFF},  {0x10001, 0xFF},  {0x100000, 0x12},
                                          {0x100001, 0x34}, {0x300000, 0xFF}, {0x400007, 0xAB}};
    for (std::uint32_t a = 0x8000; a < 0x8010; ++a)
        expected[a] = 0xFF;
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(bytes.at(0x800), 0x10) << "the program was written";
}

TEST(CliSimMemoryFile, ALinkLeadingNowhereGetsItsTargetMade)
{
    TempDir dir;
    fs::create_symlink("board.hex", dir.file("link.hex"));
    const CliRun r = runCli({"--sim-memory", "link.hex", "flash", kProgram}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(fs::read_symlink(dir.file("link.hex")), "board.hex");
    EXPECT_THAT(readText(dir.file("board.hex")), StartsWith(":"));
    EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"board.hex", "link.hex"}));
}
