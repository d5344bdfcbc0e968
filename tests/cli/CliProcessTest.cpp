// pindrel-cli run as a process against the simulated bootloader: exit codes, output streams,
// and what a run leaves in the simulated memory file for the next one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "CliRunner.h"
#include "image/HexLoader.h"
#include "image/Pic.h"
#include "protocol/Upload.h"
#include "report/Frontend.h"
#include "report/Log.h"
#include "wire/Targets.h"

using namespace pindrel;
using namespace pindrel::test;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// The path is resolved by the test process itself, while a bare name among a run's arguments lands
// in that run's folder. Files left by a run therefore have to be named through dir.file().
std::unique_ptr<TPIC> loadImage(const std::string& path)
{
    return readHexImage(path);
}

// The completion mark: two zero bytes at the top of the data EEPROM.
bool markWritten(const std::string& memoryFile)
{
    // The file is loaded anew on each call, so the answer reflects the latest finished run. Eeprom
    // is indexed from the start of its region: 0xFE here is 0xF000FE in the HEX file's addresses.
    const auto memory = loadImage(memoryFile);
    return memory->Eeprom[0xFE] == 0 && memory->Eeprom[0xFF] == 0;
}

// Serves any case struct that has a `name`. GoogleTest puts the result at the end of the test's
// full name, as in Commands/CliExitCodes.EndsWithItsCodeAndSaysWhy/Detect, so names must be unique
// within a table and hold only letters, digits and underscores.
template <typename Case> std::string caseName(const ::testing::TestParamInfo<Case>& info)
{
    return info.param.name;
}

// GoogleTest builds a new fixture for each test, so the folder is shared by the runs of one test
// and by nothing else. That sharing is what lets a second run find the board.hex of the first.
struct CliProcess : ::testing::Test {
    TempDir dir;
    CliRun run(const std::vector<std::string>& args) { return runCli(args, dir.path()); }
};

} // namespace

TEST_F(CliProcess, FlashThenVerifyAcrossTwoRunsSharingTheSimulatedMemory)
{
    // The bare name board.hex is resolved in the test's folder. The run leaves the simulated
    // device's content there, and the verify below starts from it.
    const CliRun flash = run({"--sim-memory", "board.hex", "flash", kProgram});
    EXPECT_EQ(flash.exitCode, 0) << flash.err;
    EXPECT_THAT(flash.out, StartsWith("-- Bootloader, V. 2\n\nHEX-file-name : program.hex\n-- HEX-file loaded\n"));
    EXPECT_THAT(flash.out, EndsWith("OK\nnow remove the jumper (if there is one)\nthen press the \"RESET\" button\n"));
    EXPECT_EQ(flash.err, "") << "no terminal, so no progress bar";
    EXPECT_TRUE(markWritten(dir.file("board.hex")));

    // This is a new process, so the flashed bytes can only come from board.hex. If the first run
    // had not saved them, the compare would end with exit code 1, as it does for a fresh device.
    const CliRun verify = run({"--sim-memory", "board.hex", "verify", kProgram});
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
    EXPECT_THAT(verify.out, EndsWith("check for correctnes\n\nOK\n"));
}

TEST_F(CliProcess, VerifyOfAFreshDeviceListsTheFirstTenDifferencesAndTheirCount)
{
    // No memory file is given, so the simulated device starts out blank and every byte of it reads
    // 0xFF.
    const CliRun verify = run({"--simulate", "verify", kProgram});
    EXPECT_EQ(verify.exitCode, 1);
    EXPECT_THAT(verify.out, EndsWith("\nFlash-Error\n"));
    // One heading line plus ten differences make 11 lines. The size is asserted, not just
    // expected, because err[10] is indexed below.
    const auto err = lines(verify.err);
    ASSERT_EQ(err.size(), 11u) << verify.err;
    // program.hex holds 64 bytes from 0x800 on; two of them are 0xFF like the fresh device.
    EXPECT_EQ(err[0], "pindrel-cli: error: 1:2: Flash-Error: 62 bytes differ, the first 10:");
    EXPECT_EQ(err[1], "  0x000800: expected 0x10, found 0xFF");
    // The tenth entry shows that equal bytes are skipped without using up a place: 0x800 to 0x807
    // give eight entries, 0x808 and 0x809 none, 0x80A and 0x80B the ninth and tenth.
    EXPECT_EQ(err[10], "  0x00080B: expected 0xA5, found 0xFF") << "0x808 and 0x809 hold 0xFF in the file";
}

TEST_F(CliProcess, InfoPrintsTheLoadersReportAndTheRangesPerRegion)
{
    // No simulation option is passed: info works from the file alone and needs no device.
    const CliRun info = run({"info", kProgram});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    // The 32 k fit the highest flash address, 0x7FFF + 1 = 0x8000 = 32768, and not the amount of
    // data: the three flash rows add up to only 64 bytes. A gap between addresses starts a new
    // row, and the region's name stands on its first row only.
    EXPECT_EQ(info.out, "-- HEX-file loaded\n"
                        "-- 32 k FLASH needed\n"
                        "-- 4 Byte EEPROM needed\n"
                        "-- HEX-file contains Config-data\n"
                        "\n"
                        "Flash   0x000800-0x00080F  16 bytes\n"
                        "        0x001000-0x00101F  32 bytes\n"
                        "        0x007FF0-0x007FFF  16 bytes\n"
                        "Id      0x200000-0x200001  2 bytes\n"
                        "Config  0x300000-0x300001  2 bytes\n"
                        "Eeprom  0xF00000-0xF00003  4 bytes\n");
    EXPECT_EQ(info.err, "");
}

TEST_F(CliProcess, ReadWritesAHexFileThatLoadsBackToTheDevicesBytes)
{
    // Asserted because everything below compares against the device this run leaves in board.hex.
    ASSERT_EQ(run({"--sim-memory", "board.hex", "flash", kProgram}).exitCode, 0);
    const CliRun read = run({"--sim-memory", "board.hex", "read", "out.hex"});
    ASSERT_EQ(read.exitCode, 0) << read.err;

    const CliRun info = run({"info", "out.hex"});
    EXPECT_EQ(info.exitCode, 0);
    // 0x8000 - 0x800 = 30720. The file read back is one unbroken range, where program.hex has
    // three with gaps, so the blank bytes between them are written out too. ID data is not part of
    // it.
    EXPECT_THAT(info.out, HasSubstr("\nFlash   0x000800-0x007FFF  30720 bytes\nId      none\n"));

    const auto program = loadImage(kProgram);
    const auto readBack = loadImage(dir.file("out.hex"));
    // UploadEnd is the last address itself, hence the <=. The cast keeps the comparison between
    // unsigned values. flashByte gives the byte the device should hold for a cell of the image, so
    // addresses that program.hex leaves out are compared as well. The assertion stops at the first
    // mismatch instead of reporting thousands.
    for (std::size_t a = UploadStart; a <= static_cast<std::size_t>(UploadEnd(kTargets[0])); ++a)
        ASSERT_EQ(readBack->Flash[a], flashByte(program->Flash[a])) << "at " << a;
    // The cell just below the first uploaded address must be absent from the file, which pins the
    // lower bound of the read.
    EXPECT_EQ(readBack->Flash[UploadStart - 1], kFlashBlank) << "the bootloader is not read";
}

// One command line with its expected result. The exit code is always compared; a null text part
// means that stream is not looked at.
struct ExitCase {
    const char* name;
    // The word PROGRAM stands for the path of the test program and is replaced before the run.
    std::vector<std::string> args;
    int exitCode;
    const char* outPart; // in standard output, or nullptr
    const char* errPart; // in standard error, or nullptr
};

class CliExitCodes : public ::testing::TestWithParam<ExitCase> {};

TEST_P(CliExitCodes, EndsWithItsCodeAndSaysWhy)
{
    TempDir dir;
    // The bytes 04 08 00 00 10 EF 04 F0 sum to 0x1FF, so the checksum that brings the low byte to
    // zero is 0x01, and the record carries 0x02. The stream is a temporary that closes at the end
    // of the statement, so the file is complete before the run starts. It is made for every case,
    // though only a few name it.
    std::ofstream(dir.file("bad.hex")) << ":0408000010EF04F002\r\n:00000001FF\r\n"; // wrong checksum
    const ExitCase& c = GetParam();
    std::vector<std::string> args;
    // Only an argument that is exactly PROGRAM is replaced; one that merely contains the word
    // passes unchanged.
    for (const std::string& a : c.args)
        args.push_back(a == "PROGRAM" ? kProgram : a);
    const CliRun r = runCli(args, dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    // The null check has to come first, since HasSubstr builds a string from the pointer.
    if (c.outPart) {
        EXPECT_THAT(r.out, HasSubstr(c.outPart));
    }
    if (c.errPart) {
        EXPECT_THAT(r.err, HasSubstr(c.errPart));
    }
}

// Codes here are 0 for success, 3 for no usable device, 4 for a file problem and 5 for a failed
// transfer. Simulated boards start at index 0, port 1-1, address 1:2, so with three devices 1:3 is
// the second board but 1-3 the third. The reset fault sits at exchange 2 because exchange 1 is the
// detection. The 2455 refuses the program since its flash ends at 0x5FFF and the file reaches
// 0x7FFF.
INSTANTIATE_TEST_SUITE_P(
    Commands, CliExitCodes,
    ::testing::Values(
        ExitCase{"Detect", {"--simulate", "detect"}, 0, "-- Bootloader, V. 2\n", nullptr},
        ExitCase{"DetectNoDevice", {"--sim-devices", "0", "detect"}, 3, "##  NO device detected!\n", nullptr},
        ExitCase{"DetectBadVersion",
                 {"--simulate", "--sim-fault", "bad-version", "detect"},
                 3,
                 nullptr,
                 "1:2: no bootloader answered"},
        ExitCase{"List",
                 {"--sim-devices", "2", "list"},
                 0,
                 "0   1-1       1:2       V. 2\n1   1-2       1:3       V. 2\n",
                 nullptr},
        ExitCase{"ListWithoutBootloader",
                 {"--simulate", "--sim-fault", "bad-version", "list"},
                 3,
                 "0   1-1       1:2       no bootloader answered\n",
                 nullptr},
        ExitCase{"Verbose",
                 {"-v", "--simulate", "detect"},
                 0,
                 "-- USB-DLL-Version : 01000000\n-- 1 device(s) detected\n-- Bootloader, V. 2\n",
                 nullptr},
        ExitCase{
            "QuietKeepsErrorLines", {"-q", "--sim-devices", "0", "detect"}, 3, "##  NO device detected!\n", nullptr},
        ExitCase{"AllReset",
                 {"--all", "--sim-devices", "2", "reset"},
                 0,
                 "device 0 (1:2): OK (exit 0)\ndevice 1 (1:3): OK (exit 0)\n",
                 nullptr},
        ExitCase{"AllWithNothingAttached",
                 {"--all", "--sim-devices", "0", "flash", "PROGRAM"},
                 3,
                 "##  NO device detected!\n",
                 nullptr},
        ExitCase{"ListNothing", {"--sim-devices", "0", "list"}, 3, nullptr, "no device attached"},
        ExitCase{"DeviceByIndex", {"--sim-devices", "3", "--device", "2", "detect"}, 0, nullptr, nullptr},
        ExitCase{"DeviceByBusAddress", {"--sim-devices", "3", "--device", "1:3", "detect"}, 0, nullptr, nullptr},
        ExitCase{"DeviceByBoard", {"--sim-devices", "3", "--device", "1-3", "detect"}, 0, nullptr, nullptr},
        ExitCase{"BoardNotAttached",
                 {"--sim-devices", "2", "--device", "1-3", "detect"},
                 3,
                 nullptr,
                 "no device 1-3 attached"},
        ExitCase{"DeviceNotAttached",
                 {"--sim-devices", "2", "--device", "1:9", "detect"},
                 3,
                 nullptr,
                 "no device 1:9 attached"},
        ExitCase{"Reset", {"--simulate", "reset"}, 0, "\n \nfinished\n", nullptr},
        ExitCase{"ResetNoDevice", {"--sim-devices", "0", "reset"}, 3, nullptr, nullptr},
        ExitCase{"ResetThatDoesNotArrive",
                 {"--simulate", "--sim-fault", "unplug@2", "reset"},
                 5,
                 "## the reset command did not reach the device, error code 2",
                 "the reset command did not reach the device, error code 2"},
        ExitCase{"FlashMissingFile",
                 {"--simulate", "flash", "missing.hex"},
                 4,
                 "## HEX-file  missing.hex don't exists",
                 "missing.hex  nicht gefunden"},
        ExitCase{"FlashBadFile", {"--simulate", "flash", "bad.hex"}, 4, nullptr, "bad.hex, line 1"},
        ExitCase{"FlashTooLargeForTarget",
                 {"--simulate", "flash", "PROGRAM", "--target", "2455"},
                 4,
                 nullptr,
                 "ends at 0x5FFF"},
        ExitCase{"FlashFast", {"--simulate", "flash", "--fast", "PROGRAM"}, 0, "\nOK\n", nullptr},
        ExitCase{"FlashNoDevice", {"--sim-devices", "0", "flash", "PROGRAM"}, 3, nullptr, nullptr},
        ExitCase{"InfoMissingFile", {"info", "missing.hex"}, 4, nullptr, "nicht gefunden"},
        ExitCase{"InfoBadFile", {"info", "bad.hex"}, 4, nullptr, "bad.hex"},
        ExitCase{"ReadNoDevice", {"--sim-devices", "0", "read", "out.hex"}, 3, nullptr, nullptr},
        ExitCase{"ReadUnwritable", {"--simulate", "read", "no/such/dir/out.hex"}, 4, nullptr, "no/such/dir/out.hex"},
        ExitCase{"SmallerChipOfTheSimulation",
                 {"--simulate=2455", "read", "out.hex", "--target", "2550"},
                 0,
                 nullptr,
                 nullptr}),
    caseName<ExitCase>);

// One injected fault and how a flash run must end under it.
struct FaultCase {
    const char* name;
    // Passed on unchanged after --sim-fault. The number behind the @ is an exchange count for the
    // transfer faults but a flash address for stuck.
    const char* fault;
    int exitCode;
    // Must not be null: unlike the parts of ExitCase it goes into HasSubstr without a check.
    const char* errPart;
};

class CliFaults : public ::testing::TestWithParam<FaultCase> {};

// Exchange 1 is the detection; the write pass takes 2 to 2401, the read-back 2402 to 4321.
TEST_P(CliFaults, GiveTheirExitCodeAndLeaveNoMark)
{
    TempDir dir;
    const FaultCase& c = GetParam();
    // The memory file is named so that the device can be inspected after the failed run.
    const CliRun r = runCli({"--sim-memory", "board.hex", "--sim-fault", c.fault, "flash", kProgram}, dir.path());
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.errPart));
    EXPECT_THAT(r.out, Not(HasSubstr("\nOK\n")));
    // Holds for faults in the read-back and for compare errors too, so the mark may only be
    // written once the whole flash has been read back and found equal. Setting it earlier would
    // break the StuckByte case.
    EXPECT_FALSE(markWritten(dir.file("board.hex")));
}

// Position decides the outcome: unplugging at exchange 1 hits the detection and gives 3, at 100 it
// hits the write pass and gives 5. Exchange 3000 lies in the read-back, where a short answer
// counts as a failed transfer (5) and a wrongly announced length ends with 1. The stuck byte goes
// through the write pass unnoticed and is found by the compare. A change in the number of
// exchanges per pass can move a fault into another pass.
INSTANTIATE_TEST_SUITE_P(
    Simulated, CliFaults,
    ::testing::Values(FaultCase{"UnplugInTheWritePass", "unplug@100", 5, "1:2: writing the chunk at 0x"},
                      FaultCase{"UnplugAtDetection", "unplug@1", 3, "no bootloader answered"},
                      FaultCase{"ShortRead", "short-read@3000", 5, "shorter than expected"},
                      FaultCase{"Timeout", "timeout@100", 5, "Error Code :121"},
                      FaultCase{"WriteFail", "write-fail@100", 5, "Error Code :31"},
                      FaultCase{"LongRead", "long-read@3000", 1, "announced 61 data bytes"},
                      FaultCase{"StuckByte", "stuck@0x803", 1, "0x000803: expected 0xF0, found 0xFF"},
                      FaultCase{"BadVersion", "bad-version", 3, "no bootloader answered"}),
    caseName<FaultCase>);

TEST_F(CliProcess, AllFlashesEveryDeviceAndReportsOneResultEach)
{
    const CliRun r = run({"--all", "--sim-devices", "3", "--sim-memory", "board.hex", "flash", kProgram});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // While several devices are flashed, a line of output is prefixed with the address of the
    // board it belongs to.
    EXPECT_THAT(r.out, HasSubstr("[1:3] -- Bootloader, V. 2\n"));
    // The results come last and in index order, whichever board finishes first.
    EXPECT_THAT(r.out, EndsWith("device 0 (1:2): OK (exit 0)\n"
                                "device 1 (1:3): OK (exit 0)\n"
                                "device 2 (1:4): OK (exit 0)\n"));
    // The first device keeps the given file name; the others get their index before the extension.
    for (const char* file : {"board.hex", "board-1.hex", "board-2.hex"})
        EXPECT_TRUE(markWritten(dir.file(file))) << file;
}

// How many of --all's result lines end in this outcome.
std::size_t resultLines(const std::string& out, const std::string& outcome)
{
    std::size_t count = 0;
    // Matching from the closing bracket of the address on ties the outcome to a result line:
    // "device 1 (1:3): OK (exit 0)" counts, a plain "OK" does not. Each comparison adds 0 or 1.
    for (const std::string& line : lines(out))
        count += line.ends_with("): " + outcome);
    return count;
}

TEST_F(CliProcess, AllKeepsGoingWhenOneDeviceFailsAndEndsWithTheWorstCode)
{
    // Exchange 50 belongs to whichever device gets there: exactly one of them fails.
    const CliRun r = run({"--all", "--sim-devices", "3", "--sim-fault", "timeout@50", "flash", kProgram});
    // The codes of the three boards are 0, 0 and 5, and the run takes the highest.
    EXPECT_EQ(r.exitCode, 5);
    EXPECT_EQ(resultLines(r.out, "OK (exit 0)"), 2u) << r.out;
    EXPECT_EQ(resultLines(r.out, "transfer failed (exit 5)"), 1u) << r.out;
}

TEST_F(CliProcess, AllUnplugTakesOffOneBoardAndTheOthersFinish)
{
    // Exchange 50 is in some board's write pass: that board leaves, the two others end "OK"
    // with their mark, and the gone board's link never reaches the board that moved up.
    const CliRun r = run(
        {"--all", "--sim-devices", "3", "--sim-memory", "board.hex", "--sim-fault", "unplug@50", "flash", kProgram});
    EXPECT_EQ(r.exitCode, 5) << r.err;
    EXPECT_EQ(resultLines(r.out, "OK (exit 0)"), 2u) << r.out;
    EXPECT_EQ(resultLines(r.out, "transfer failed (exit 5)"), 1u) << r.out;
    // Which board gets unplugged depends on timing, so the marks are counted over all three files
    // instead of being expected in a particular one.
    std::size_t marks = 0;
    for (const char* file : {"board.hex", "board-1.hex", "board-2.hex"})
        marks += markWritten(dir.file(file));
    EXPECT_EQ(marks, 2u);
}

TEST_F(CliProcess, ProgressBarShowsOnATerminalOnly)
{
    // The result is empty where no pseudo-terminal can be opened; the test is then skipped, not
    // failed.
    const auto terminal = runCliWithTerminal({"--simulate", "flash", kProgram}, dir.path());
    if (!terminal)
        GTEST_SKIP() << "no pseudo-terminal on this system";
    const CliRun& r = *terminal;
    EXPECT_EQ(r.exitCode, 0);
    // Each redraw starts with a carriage return, so all stages of the bar remain in the captured
    // text. The address is matched only up to 0x7F, leaving its last digits open. The closing
    // sequence returns to the line start and erases to the end of the line, and nothing may follow
    // it.
    EXPECT_THAT(r.err, AllOf(HasSubstr("\rwriting            100%  0x7F"), HasSubstr("\rreading back       100%"),
                             HasSubstr(" kB/s  [####"), EndsWith("\r\x1B[K")))
        << "the bar is cleared at the end";
    EXPECT_THAT(r.out, Not(HasSubstr("writing"))) << "the bar stays off standard output";

    // value() is fitting here because the skip above has already left the test on systems without
    // a terminal.
    const CliRun quiet = runCliWithTerminal({"--quiet", "--simulate", "flash", kProgram}, dir.path()).value();
    EXPECT_EQ(quiet.exitCode, 0);
    // Even with a terminal attached, --quiet keeps the bar off standard error; the warnings
    // checked next go to standard output.
    EXPECT_EQ(quiet.err, "");
    // Only the warnings stay: program.hex holds data the upload does not write.
    EXPECT_EQ(quiet.out, "## the file's ID data (2 bytes) is not written; the upload writes program memory only\n"
                         "## the file's configuration data (2 bytes) is not written; the upload writes program "
                         "memory only\n"
                         "## the file's EEPROM data (4 bytes) is not written; the upload writes program memory "
                         "only\n");
}

// A command line that must be refused, with a part of the single error line that names the cause.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* reason;
};

class CliUsage : public ::testing::TestWithParam<UsageCase> {};

// Files such as x.hex are never created in the folder. A run that got as far as opening one would
// end with 4, so a 2 also shows that the command line is judged first.
TEST_P(CliUsage, ExitsWithTwoAndOneLineReason)
{
    TempDir dir;
    const CliRun r = runCli(GetParam().args, dir.path());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    // ElementsAre with a single matcher also demands that there is exactly one line, so a usage
    // text printed after the reason would fail.
    EXPECT_THAT(lines(r.err),
                ::testing::ElementsAre(AllOf(StartsWith("pindrel-cli: error: "), HasSubstr(GetParam().reason))));
}

// Options with an optional value take it only after an equals sign: in "--simulate 2455" and
// "--wait 10" the number is left over as a separate argument, and the error names it. A fault may
// be tied to a board by a port suffix, as in unplug@40:1-9, and that port must exist in the
// simulation: two devices give 1-1 and 1-2, so 1-3 is refused. With several --device options the
// error quotes the offending one, 1:7, not the valid 1-1 before it.
INSTANTIATE_TEST_SUITE_P(
    BadCommandLines, CliUsage,
    ::testing::Values(
        UsageCase{"UnknownCommand", {"--simulate", "frobnicate"}, "unknown command 'frobnicate'"},
        UsageCase{"NoCommand", {"--simulate"}, "no command given"},
        UsageCase{"FlashWithoutFile", {"--simulate", "flash"}, "flash: FILE is required"},
        UsageCase{"InfoWithoutFile", {"info"}, "info: FILE is required"},
        UsageCase{"ReadWithoutFile", {"--simulate", "read"}, "read: OUT is required"},
        UsageCase{"BadTarget", {"--simulate", "flash", "x.hex", "--target", "4550"}, "--target: 4550"},
        UsageCase{"TargetWithoutValue", {"--simulate", "verify", "x.hex", "--target"}, "--target"},
        UsageCase{"BadSimulatedChip", {"--simulate=4550", "detect"}, "--simulate: 4550"},
        UsageCase{"SimulatedChipWithoutEquals", {"--simulate", "2455", "detect"}, "2455"},
        UsageCase{"UnknownFault", {"--sim-fault", "melt@3", "detect"}, "unknown sim fault 'melt@3'"},
        UsageCase{"FaultWithoutExchange", {"--sim-fault", "timeout", "detect"}, "'timeout' needs @N"},
        UsageCase{"FaultAtExchangeZero", {"--sim-fault", "unplug@0", "detect"}, "count from 1"},
        UsageCase{"FaultWithBadNumber", {"--sim-fault", "stuck@0xZZ", "detect"}, "bad number"},
        UsageCase{"BadDeviceSelection", {"--simulate", "--device", "first", "detect"}, "--device"},
        UsageCase{
            "AllWithRead", {"--simulate", "--all", "read", "out.hex"}, "--all works with flash, verify and reset"},
        UsageCase{"AllWithDevice", {"--simulate", "--all", "--device", "0", "flash", "x.hex"}, "excludes"},
        UsageCase{"QuietAndVerbose", {"--simulate", "-q", "-v", "detect"}, "excludes"},
        UsageCase{"ExtraArgument", {"--simulate", "flash", "a.hex", "b.hex"}, "b.hex"},
        UsageCase{"ExtraArgumentsInTheirOrder",
                  {"--simulate", "detect", "one", "two", "three"},
                  "detect: unexpected arguments one two three"},
        UsageCase{
            "OptionOfAnotherCommand", {"--simulate", "read", "out.hex", "--fast"}, "read: unexpected argument --fast"},
        UsageCase{"BadTargetNamesTheCommand", {"verify", "x.hex", "--target", "4550"}, "verify: --target: 4550"},
        UsageCase{"WaitWithoutEquals", {"--simulate", "--wait", "10", "detect"}, "10"},
        UsageCase{"NegativeWait", {"--simulate", "--wait=-1", "detect"}, "--wait"},
        UsageCase{"AllWithList", {"--simulate", "--all", "list"}, "--all works with flash, verify and reset only"},
        // A station's boards come and go: it is bound to ports, never to an index or an address.
        UsageCase{"StationByIndex",
                  {"--simulate", "--device", "0", "station", "x.hex"},
                  "--device 0: the station takes ports (BUS-PORT.PORT, as `list` shows them)"},
        UsageCase{"StationByBusAddress",
                  {"--simulate", "--device", "1-1", "--device", "1:7", "station", "x.hex"},
                  "--device 1:7: the station takes ports"},
        UsageCase{"SeveralDevicesOutsideTheStation",
                  {"--sim-devices", "2", "--device", "1-1", "--device", "1-2", "detect"},
                  "--device: only station takes more than one"},
        UsageCase{"FaultAtABoardThePlanLacks",
                  {"--sim-plan", "attach@0:1-1,attach@0:1-2", "--sim-fault", "unplug@40:1-9", "detect"},
                  "--sim-fault unplug@40:1-9: there is no board 1-9; the simulation plugs in only 1-1 and 1-2"},
        UsageCase{"FaultAtABoardPastTheDevices",
                  {"--sim-devices", "2", "--sim-fault", "stuck@0x900:1-3", "detect"},
                  "--sim-fault stuck@0x900:1-3: there is no board 1-3; the simulation has 1-1 to 1-2"}),
    caseName<UsageCase>);

TEST(CliHelp, DocumentsEveryCommandAndExitCode)
{
    TempDir dir;
    const CliRun r = runCli({"--help"}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    // The newline and indent in front restrict the match to a line that starts with the example; a
    // mention within a sentence does not count. The list is kept by hand, so a new command is
    // covered only once it is added here.
    for (const char* command : {"list", "detect", "info", "flash", "verify", "read", "reset", "station"})
        EXPECT_THAT(r.out, HasSubstr(std::string("\n  pindrel-cli ") + command)) << "an example of " << command;
    // Each code is matched together with the start of its explanation, so swapping two
    // descriptions fails as well.
    for (const char* code : {"\n  0  success", "\n  1  the compare found differences", "\n  2  usage error",
                             "\n  3  no device", "\n  4  the HEX file", "\n  5  a USB transfer failed"})
        EXPECT_THAT(r.out, HasSubstr(code));
}
