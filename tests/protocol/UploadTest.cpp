/*
 * Drives uploading, verifying and reading back over a simulated USB bus, and judges them by the
 * board's memory, the requests it recorded, the log, the message boxes and the gauge. A full
 * upload clears the completion mark, erases and writes block by block, reads the range back and
 * then sets the mark, so the tests count requests and check their order. Transfer faults are tied
 * to exchange numbers, so one exchange more or less in the upload moves the address at which they
 * strike. Figures for each chip are derived from the target table.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>

#include "device/DeviceLink.h"
#include "device/sim/SimulatedUsb.h"
#include "image/Pic.h"
#include "protocol/Upload.h"
#include "report/Error.h"
#include "report/Log.h"
#include "support/FakeUsb.h"
#include "support/RecordingGauge.h"
#include "wire/Commands.h"
#include "wire/Targets.h"

using namespace pindrel;
using namespace pindrel::test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

namespace {

// Starts with each region blank, so a test sets just the cells its file is meant to hold. A region
// left blank counts as absent from the file.
std::unique_ptr<TPIC> blankImage()
{
    auto image = std::make_unique<TPIC>();
    image->Flash.fill(kFlashBlank);
    image->Eeprom.fill(kCellBlank);
    image->Id.fill(kCellBlank);
    image->Config.fill(kCellBlank);
    return image;
}

// A recognisable program: every address holds its own low byte, from 0x800 for `length` bytes.
std::unique_ptr<TPIC> programImage(std::int32_t length)
{
    auto image = blankImage();
    // The value is the low byte of the address times 13, so 0x801 holds 0x0D and 0x810 holds 0xD0.
    // Adjacent 16-byte chunks therefore differ, and one written to its neighbour's place shows up
    // in the compare. The pattern repeats every 256 bytes.
    for (std::int32_t a = UploadStart; a < UploadStart + length; ++a)
        image->Flash[static_cast<std::size_t>(a)] = (a * 13) & 0xFF;
    return image;
}

struct UploadFixture : ::testing::Test {
    SimulatedUsbLibrary usb;
    LineLog log;
    RecordingMessageBox box;
    RecordingGauge gauge;
    // Declared after usb, log and box because it is constructed from them, and members are built
    // in declaration order and destroyed in reverse.
    DeviceLink link{usb, log, box};

    // Puts one board of the target's flash size on the bus and sets the link's flag by hand
    // instead of running a detection. No exchange is spent on finding the board, so exchange 1 is
    // the upload's own first request. It returns model 0, so a test calls it once.
    std::shared_ptr<BootloaderModel> attach(int target)
    {
        usb.attach(kTargets.at(static_cast<std::size_t>(target)).flashSize);
        link.BootloaderPresent = true;
        return usb.model(0);
    }

    // Counts over the model's recorded history, which clearHistory empties; a test with several
    // passes clears it first to see the later ones alone.
    std::size_t count(const BootloaderModel& model, std::uint8_t command) const
    {
        return static_cast<std::size_t>(std::count_if(model.requests().begin(), model.requests().end(),
                                                      [command](const auto& r) { return r.command == command; }));
    }

    // Gives the address of the latest request with this command, or 0 when there was none.
    std::uint32_t lastAddress(const BootloaderModel& model, std::uint8_t command) const
    {
        std::uint32_t last = 0;
        for (const auto& r : model.requests())
            if (r.command == command)
                last = r.address;
        return last;
    }

    // The board counts as programmed only when both cells are zero; one zero cell is not enough.
    bool marked(const BootloaderModel& model) const { return model.eeprom()[0xFE] == 0 && model.eeprom()[0xFF] == 0; }
};

// The expected figures of one full upload. lastErase is the start of the last 64-byte block,
// lastRead the start of the last 16-byte chunk, and end is the first address after the written
// range.
struct TargetCase {
    const char* name;
    int target;
    std::size_t erases, writes, reads;
    std::uint32_t lastErase, lastRead, end;
    int firstProgress;
    friend void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }
};

class FullUpload : public UploadFixture, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(FullUpload, WritesVerifiesAndMarksTheWholeRange)
{
    const TargetCase& c = GetParam();
    auto model = attach(c.target);
    auto image = programImage(0x1000);

    const UploadResult result = FlashImage(link, *image, kTargets.at(static_cast<std::size_t>(c.target)), gauge);

    EXPECT_EQ(result.status, UploadResult::Status::Ok);
    for (std::uint32_t a = 0; a < c.end; ++a) {
        // Below 0x800 the model's own bootloader bytes must have survived. Above it flashByte
        // turns each image cell into the byte the chip should hold, so blank cells after the
        // program are compared as well.
        const std::uint8_t expected = a < 0x800 ? BootloaderModel::bootloaderByte(a) : flashByte(image->Flash[a]);
        ASSERT_EQ(model->flash()[a], expected) << "at " << a;
    }
    EXPECT_TRUE(marked(*model));
    EXPECT_EQ(count(*model, CmdEraseFlash), c.erases);
    EXPECT_EQ(count(*model, CmdWriteFlash), c.writes);
    EXPECT_EQ(count(*model, CmdReadFlash), c.reads);
    EXPECT_EQ(lastAddress(*model, CmdEraseFlash), c.lastErase);
    EXPECT_EQ(lastAddress(*model, CmdReadFlash), c.lastRead);
    EXPECT_TRUE(model->refused().empty());
    // Stops the test here if nothing was sent, since front and back on an empty list are
    // undefined.
    ASSERT_FALSE(model->requests().empty());
    EXPECT_EQ(model->requests().front().command, CmdWriteEeprom) << "the old mark is cleared before the first erase";
    EXPECT_EQ(model->requests().back().command, CmdWriteEeprom) << "and the new one set after the compare";
    EXPECT_EQ(count(*model, CmdWriteEeprom), 2u);
    for (const auto& r : model->requests()) {
        // EEPROM writes carry addresses in a different memory, so the flash limit is not applied
        // to them.
        if (r.command != CmdWriteEeprom) {
            ASSERT_LT(r.address, c.end);
        }
    }

    // Entry 1 is the first step after the gauge's initial entry. It stands at 0x800 of the end
    // address, not at zero: 2048 of 32767 rounds to 6 percent, 2048 of 24575 to 8.
    EXPECT_EQ(gauge.progress.at(1), c.firstProgress);
    EXPECT_EQ(gauge.progress.back(), 100);
    // Blue followed by green is the full sequence of a good upload; a failed compare adds red as a
    // third colour.
    EXPECT_THAT(gauge.colors, ElementsAre(kGaugeBlue, kGaugeGreen));
    EXPECT_FALSE(gauge.visible);
    EXPECT_THAT(log.lines(),
                ElementsAre("", "hex-File selected", "start to flash the control PIC", "", "check for correctnes", "",
                            "OK", "now remove the jumper (if there is one)", "then press the \"RESET\" button"));
    EXPECT_TRUE(box.messages.empty());
}

// One case per row of the target table, its figures worked out from the end address alone.
std::vector<TargetCase> targetCases()
{
    std::vector<TargetCase> cases;
    for (std::size_t i = 0; i < kTargets.size(); ++i) {
        const Target& t = kTargets[i];
        // uploadEnd is the last written address, so one is added to get an exclusive end. For
        // 0x7FFF that gives 0x8000, and (0x8000 - 0x800) / 64 is 480 blocks. Each block takes one
        // erase, four writes and four reads of 16 bytes, which makes 1920 writes and 1920 reads.
        const auto end = static_cast<std::uint32_t>(t.uploadEnd) + 1;
        const std::size_t blocks = (end - 0x800) / 64;
        // The case keeps a bare pointer to the name, which is later read as a C string and becomes
        // part of the test's name. A name in the table must therefore be null-terminated, outlive
        // the cases and suit a test name.
        cases.push_back({t.name.data(), static_cast<int>(i), blocks, 4 * blocks, 4 * blocks, end - 64, end - 16, end,
                         static_cast<int>(std::lround(2048.0 / t.uploadEnd * 100))});
    }
    return cases;
}

// The figures the upload has always had for the two chips, so the table cannot drift.
TEST(TargetTable, KeepsTheKnownFigures)
{
    // These numbers are written out because targetCases computes its figures from the same table
    // the upload uses: a wrong end address there would shift both sides together and pass the
    // parameterised test.
    const auto cases = targetCases();
    ASSERT_GE(cases.size(), 2u);
    EXPECT_EQ(std::tie(cases[0].erases, cases[0].writes, cases[0].lastErase, cases[0].firstProgress),
              std::make_tuple(std::size_t{480}, std::size_t{1920}, 0x7FC0u, 6));
    EXPECT_EQ(std::tie(cases[1].erases, cases[1].writes, cases[1].lastErase, cases[1].firstProgress),
              std::make_tuple(std::size_t{352}, std::size_t{1408}, 0x5FC0u, 8));
    EXPECT_EQ(kTargets[0].label, "PIC18F2550 / 4555");
    EXPECT_EQ(kTargets[1].label, "PIC18F2455 / 4455");
    for (int outside : {-1, static_cast<int>(kTargets.size()), 99})
        EXPECT_EQ(&targetOfItem(outside), &kTargets[0]) << "a window item outside the table is the first target";
    EXPECT_EQ(findTarget("4550"), nullptr) << "a name no row has is no target";
    // Looks each row up by name and by index and compares addresses, so a duplicate name would
    // fail: the lookup could return only one of the two rows.
    for (const Target& t : kTargets) {
        EXPECT_EQ(findTarget(t.name), &t);
        EXPECT_EQ(&targetOfItem(static_cast<int>(&t - kTargets.data())), &t);
        // The chip's flash must reach at least to the end of the upload range; it may be larger.
        EXPECT_GE(t.flashSize, static_cast<std::uint32_t>(t.uploadEnd) + 1) << t.name;
    }
}

// The scripts and tests that run once per chip take the list CMake read from the table's text.
TEST(TargetTable, TheBuildReadsTheSameChips)
{
    std::string compiled;
    // Joins the names with commas in table order, with no comma before the first. The comparison
    // is on the whole string, so the order of the chips matters as well as their names.
    for (const Target& t : kTargets)
        compiled += (compiled.empty() ? "" : ",") + std::string(t.name);
    EXPECT_EQ(compiled, PINDREL_CMAKE_TARGET_NAMES);
}

INSTANTIATE_TEST_SUITE_P(Upload, FullUpload, ::testing::ValuesIn(targetCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// An image with no program would erase the board and mark the empty memory as programmed.
TEST_F(UploadFixture, EmptyImageIsRefusedAndTheBoardKeepsItsProgram)
{
    auto model = attach(0);
    // Zeros stand in for an existing program and the mark is set, so an erase, a write or a
    // cleared mark would each be visible afterwards.
    std::fill(model->flash().begin() + 0x800, model->flash().end(), 0x00);
    model->eeprom()[0xFE] = model->eeprom()[0xFF] = 0;
    auto image = blankImage();
    const UploadResult result = FlashImage(link, *image, kTargets[0], gauge);
    EXPECT_EQ(result.status, UploadResult::Status::NoProgramData);
    EXPECT_TRUE(model->requests().empty());
    EXPECT_TRUE(std::all_of(model->flash().begin() + 0x800, model->flash().end(), [](auto b) { return b == 0x00; }));
    EXPECT_TRUE(marked(*model));
    EXPECT_THAT(log.lines(),
                ElementsAre("## the file holds no program data between 0x0800 and 0x7FFF; nothing was sent"));
}

// Every way the device can let an upload down ends without the mark and without "OK".
struct FaultCase {
    const char* name;
    std::vector<SimFault> faults;
    int target;
    UploadResult::Status status;
    std::string lastLine;
    std::size_t boxes;
    friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

class UploadFault : public UploadFixture, public ::testing::WithParamInterface<FaultCase> {};

// With the flags set by hand exchange 1 clears the mark; the write pass of the 2550 is
// exchanges 2..2401 and the read-back 2402..4321.
TEST_P(UploadFault, NeverMarksAndNeverSaysOk)
{
    const FaultCase& c = GetParam();
    auto model = attach(c.target);
    for (const auto& f : c.faults)
        usb.addFault(f);
    // 0x7800 bytes from 0x800 reach up to 0x7FFF, past the end of the smaller chip at 0x5FFF,
    // which gives the size refusal. The other cases use a program that fits.
    auto image = programImage(c.target == 1 ? 0x7800 : 0x1000);

    const UploadResult result = FlashImage(link, *image, kTargets.at(static_cast<std::size_t>(c.target)), gauge);

    EXPECT_EQ(result.status, c.status);
    EXPECT_FALSE(result.ok());
    EXPECT_FALSE(marked(*model));
    EXPECT_LE(count(*model, CmdWriteEeprom), 1u) << "at most the clearing";
    EXPECT_THAT(log.lines(), Not(Contains("OK")));
    EXPECT_EQ(log.lines().back(), c.lastLine);
    EXPECT_EQ(box.messages.size(), c.boxes);
    EXPECT_FALSE(gauge.visible);
}

// The addresses in the messages follow from the exchange numbers. A block takes five exchanges,
// erase first: 101 is 99 after the first erase, so it is the fourth write of block 19, at 0x0CC0 +
// 0x30 = 0x0CF0. In the read-back each exchange covers 16 bytes: 2501 is 99 chunks after 0x0800,
// at 0x0E30. An unplugged board, a short reply or a failed compare raises no message box; a
// timeout or a failed write raises one.
INSTANTIATE_TEST_SUITE_P(
    Upload, UploadFault,
    ::testing::Values(
        FaultCase{"UnplugWhileWriting",
                  {{SimFault::Kind::Unplug, 101, 0}},
                  0,
                  UploadResult::Status::TransferFailed,
                  "## upload stopped: writing the chunk at 0x0CF0 failed: the device could not be opened (unplugged?), "
                  "error code 2; the completion mark was not written",
                  0},
        FaultCase{"UnplugWhileReadingBack",
                  {{SimFault::Kind::Unplug, 2501, 0}},
                  0,
                  UploadResult::Status::TransferFailed,
                  "## upload stopped: reading back the chunk at 0x0E30 failed: the device could not be opened "
                  "(unplugged?), error code 2; the completion mark was not written",
                  0},
        FaultCase{"ShortReadReply",
                  {{SimFault::Kind::ShortRead, 2402, 0}},
                  0,
                  UploadResult::Status::TransferFailed,
                  "## upload stopped: reading back the chunk at 0x0800 failed: the reply was shorter than expected; "
                  "the completion mark was not written",
                  0},
        FaultCase{"ReadTimeout",
                  {{SimFault::Kind::Timeout, 3001, 0}},
                  0,
                  UploadResult::Status::TransferFailed,
                  "## upload stopped: reading back the chunk at 0x2D70 failed: the transfer failed, error code 121; "
                  "the completion mark was not written",
                  1},
        FaultCase{"EraseWriteFails",
                  {{SimFault::Kind::WriteFail, 7, 0}},
                  0,
                  UploadResult::Status::TransferFailed,
                  "## upload stopped: erasing the block at 0x0840 failed: the transfer failed, error code 31; the "
                  "completion mark was not written",
                  1},
        FaultCase{"StuckByte",
                  {{SimFault::Kind::StuckByte, 0, 0x900}},
                  0,
                  UploadResult::Status::FlashError,
                  "Flash-Error",
                  0},
        FaultCase{"AnnouncesZeroBytes",
                  {{SimFault::Kind::Announce, 2451, 0}},
                  0,
                  UploadResult::Status::FlashError,
                  "Flash-Error",
                  0},
        FaultCase{"Announces61Bytes",
                  {{SimFault::Kind::Announce, 2451, 61}},
                  0,
                  UploadResult::Status::FlashError,
                  "Flash-Error",
                  0},
        FaultCase{"TooLargeFor2455",
                  {},
                  1,
                  UploadResult::Status::TooLarge,
                  "## the file holds program data up to 0x7FFF, but PIC18F2455 / 4455 ends at 0x5FFF; nothing was sent",
                  0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(UploadFixture, TooLargeSendsNothingAndSaysWhy)
{
    auto model = attach(0);
    auto image = programImage(0x1000);
    // The first address past the range of this chip. A single cell there is enough to refuse the
    // whole file, although the rest of the program fits.
    image->Flash[0x8000] = 0x12;
    EXPECT_EQ(FlashImage(link, *image, kTargets[0], gauge).status, UploadResult::Status::TooLarge);
    EXPECT_TRUE(model->requests().empty());
    // The loader has said "code don't fits into FLASH" for such an image already.
    EXPECT_THAT(log.lines(), ElementsAre("## the file holds program data up to 0x8000, but PIC18F2550 / 4555 ends "
                                         "at 0x7FFF; nothing was sent"));
}

// Upload and compare cover program memory only; the file's other regions are named, one line
// each, before the first exchange of the pass.
struct OtherRegionCase {
    // The byte counts say how many cells of each region the file fills; a count of zero must
    // produce no log line. verify selects the compare without writing, in which case fast is not
    // used.
    const char* name;
    std::size_t idBytes, configBytes, eepromBytes;
    bool verify;
    bool fast;
    std::vector<std::string> log;
    friend void PrintTo(const OtherRegionCase& c, std::ostream* os) { *os << c.name; }
};

// These strings must stay above kOtherRegionCases. Objects at namespace scope are initialised in
// the order they are defined in a file, and the table below builds its log lines from them.
const std::string kNotWritten = " is not written; the upload writes program memory only";
const std::string kNotCompared = " is not compared; the read-back covers program memory only";
const std::vector<std::string> kClosing{"OK", "now remove the jumper (if there is one)",
                                        "then press the \"RESET\" button"};

std::vector<std::string> joined(std::vector<std::string> lines, const std::vector<std::string>& more)
{
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

// Regions are named in the order ID, configuration, EEPROM, and a single byte is written in the
// singular. The fast case rewrites 1 of 480 blocks because the board starts blank and the program
// fills just the first chunk. A verify ends at OK without the closing advice on jumper and reset.
const OtherRegionCase kOtherRegionCases[] = {
    {"FlashNamesEachRegion", 8, 14, 7, false, false,
     joined({"", "hex-File selected", "start to flash the control PIC", "## the file's ID data (8 bytes)" + kNotWritten,
             "## the file's configuration data (14 bytes)" + kNotWritten,
             "## the file's EEPROM data (7 bytes)" + kNotWritten, "", "check for correctnes", ""},
            kClosing)},
    {"FastFlashToo", 0, 0, 1, false, true,
     joined({"", "hex-File selected", "start to flash the control PIC",
             "## the file's EEPROM data (1 byte)" + kNotWritten,
             "-- fast mode: 1 of 480 blocks differ from the file and are rewritten", "", "check for correctnes", ""},
            kClosing)},
    {"VerifySaysNotCompared",
     1,
     2,
     0,
     true,
     false,
     {"## the file's ID data (1 byte)" + kNotCompared, "## the file's configuration data (2 bytes)" + kNotCompared, "",
      "check for correctnes", "", "OK"}},
};

class OtherRegions : public UploadFixture, public ::testing::WithParamInterface<OtherRegionCase> {};

TEST_P(OtherRegions, AreNamedAsLeftOut)
{
    const OtherRegionCase& c = GetParam();
    auto model = attach(0);
    auto image = programImage(0x10);
    for (std::size_t i = 0; i < c.idBytes; ++i)
        image->Id[i] = 0x11;
    for (std::size_t i = 0; i < c.configBytes; ++i)
        image->Config[i] = 0x22;
    for (std::size_t i = 0; i < c.eepromBytes; ++i)
        image->Eeprom[i] = 0x33;
    // A verify writes nothing, so the program has to be on the board already. Its 16 bytes are
    // enough, since the rest of the range is blank in both the file and the model.
    if (c.verify) {
        for (std::int32_t a = UploadStart; a < UploadStart + 0x10; ++a)
            model->flash()[static_cast<std::size_t>(a)] = flashByte(image->Flash[static_cast<std::size_t>(a)]);
    }

    const UploadResult result = c.verify ? VerifyImage(link, *image, kTargets[0], gauge)
                                         : FlashImage(link, *image, kTargets[0], gauge, {c.fast});

    EXPECT_TRUE(result.ok());
    EXPECT_EQ(log.lines(), c.log);
    // The file put 0x33 in this cell in the cases with EEPROM data, so 0xFF shows that the board
    // kept its own value.
    EXPECT_EQ(model->eeprom()[0], 0xFF) << "the file's EEPROM data is not sent";
}

INSTANTIATE_TEST_SUITE_P(Upload, OtherRegions, ::testing::ValuesIn(kOtherRegionCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(UploadFixture, StuckByteIsReportedWithItsAddress)
{
    auto model = attach(0);
    // The file has 0x41 at 0x905 (5 times 13 is 65), so a cell that reads 0xFF must come out as
    // one difference. A byte that is 0xFF in the file as well would match and hide the fault.
    usb.addFault({SimFault::Kind::StuckByte, 0, 0x905});
    auto image = programImage(0x1000);
    const UploadResult result = FlashImage(link, *image, kTargets[0], gauge);
    ASSERT_EQ(result.differenceCount, 1u);
    EXPECT_EQ(result.differences[0].address, 0x905);
    EXPECT_EQ(result.differences[0].expected, flashByte(image->Flash[0x905]));
    EXPECT_EQ(result.differences[0].found, 0xFF);
    EXPECT_THAT(gauge.colors, ElementsAre(kGaugeBlue, kGaugeGreen, kGaugeRed));
}

TEST_F(UploadFixture, DataBelowTheBootloaderEndIsWarnedOnceAndNotSent)
{
    auto model = attach(0);
    auto image = programImage(0x100);
    // Fills 2048 cells of the bootloader's range, yet a single warning is expected for the range
    // as a whole. The upload still succeeds, because this data is left out instead of refused.
    for (std::size_t a = 0; a < 0x800; ++a)
        image->Flash[a] = 0;
    EXPECT_TRUE(FlashImage(link, *image, kTargets[0], gauge).ok());
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const auto& l) { return l.starts_with("## "); }), 1);
    EXPECT_EQ(lines[3], "## the file holds program data below 0x0800; that memory belongs to the bootloader and is "
                        "not written");
    for (std::uint32_t a = 0; a < 0x800; ++a)
        ASSERT_EQ(model->flash()[a], BootloaderModel::bootloaderByte(a));
}

TEST_F(UploadFixture, FailedMarkIsNotOk)
{
    auto model = attach(1);
    // Strikes the request that sets the mark: one clearing, 352 blocks of five exchanges and 1408
    // reads come first, which makes it exchange 3170. The compare has already passed by then, so
    // this shows that OK waits for the mark itself.
    usb.addFault({SimFault::Kind::Timeout, 1 + 352 * 5 + 1408 + 1, 0});
    auto image = programImage(0x100);
    const UploadResult result = FlashImage(link, *image, kTargets[1], gauge);
    EXPECT_EQ(result.status, UploadResult::Status::TransferFailed);
    EXPECT_THAT(log.lines(), Not(Contains("OK")));
    EXPECT_EQ(box.messages.size(), 1u);
}

TEST_F(UploadFixture, VerifyComparesWithoutWriting)
{
    auto model = attach(0);
    auto image = programImage(0x1000);
    ASSERT_TRUE(FlashImage(link, *image, kTargets[0], gauge).ok());
    // Forgets the upload's own requests, so that the count at the end covers just the two verify
    // passes. Neither may touch the mark, even when the compare succeeds.
    model->clearHistory();
    EXPECT_TRUE(VerifyImage(link, *image, kTargets[0], gauge).ok());
    model->flash()[0x1234] ^= 0x40;
    const UploadResult result = VerifyImage(link, *image, kTargets[0], gauge);
    EXPECT_EQ(result.status, UploadResult::Status::FlashError);
    EXPECT_EQ(result.differenceCount, 1u);
    EXPECT_EQ(count(*model, CmdEraseFlash) + count(*model, CmdWriteFlash) + count(*model, CmdWriteEeprom), 0u);
}

TEST_F(UploadFixture, ReadProgramMemoryReturnsTheTargetRange)
{
    auto model = attach(1);
    // The last address of the smaller chip's range. The result starts at 0x800, so this byte must
    // be its last element; a range one byte short would lose it.
    model->flash()[0x5FFF] = 0x42;
    const auto memory = ReadProgramMemory(link, kTargets[1], gauge);
    ASSERT_EQ(memory.size(), 0x6000u - 0x800u);
    EXPECT_EQ(memory.back(), 0x42);
    // Exchange numbers go on counting from the first read, so the fault is placed relative to the
    // current count. A read broken off this way throws instead of returning the part it got.
    usb.addFault({SimFault::Kind::Unplug, usb.exchangeCount() + 5, 0});
    EXPECT_THROW(ReadProgramMemory(link, kTargets[1], gauge), TransferError);
}

TEST_F(UploadFixture, FastModeRewritesOnlyBlocksThatDiffer)
{
    auto model = attach(0);
    auto image = programImage(0x1000);
    ASSERT_TRUE(FlashImage(link, *image, kTargets[0], gauge).ok());

    // From here the board already matches the file. Fast mode reads the range once to find the
    // differences, and with nothing to erase it skips the clearing of the mark, which leaves a
    // single EEPROM write.
    model->clearHistory();
    EXPECT_TRUE(FlashImage(link, *image, kTargets[0], gauge, {true}).ok());
    EXPECT_EQ(count(*model, CmdEraseFlash) + count(*model, CmdWriteFlash), 0u) << "identical re-flash";
    EXPECT_EQ(count(*model, CmdReadFlash), 1920u);
    EXPECT_EQ(count(*model, CmdWriteEeprom), 1u);

    model->clearHistory();
    // One changed bit costs a whole block, since 64 bytes are erased together: 0x1234 lies in the
    // block at 0x1200. Its four chunks are then read back, on top of the 1920 reads of the first
    // pass.
    image->Flash[0x1234] ^= 0x01;
    EXPECT_TRUE(FlashImage(link, *image, kTargets[0], gauge, {true}).ok());
    ASSERT_EQ(count(*model, CmdEraseFlash), 1u);
    EXPECT_EQ(lastAddress(*model, CmdEraseFlash), 0x1200u);
    EXPECT_EQ(count(*model, CmdReadFlash), 1920u + 4u) << "the changed block is read back after its write";
    EXPECT_EQ(count(*model, CmdWriteEeprom), 2u) << "the mark is cleared before the erase and set after the compare";
    EXPECT_EQ(model->requests().front().command, CmdReadFlash) << "the first read comes before the clearing";
    EXPECT_EQ(model->flash()[0x1234], flashByte(image->Flash[0x1234]));
    EXPECT_THAT(log.lines(), Contains("-- fast mode: 1 of 480 blocks differ from the file and are rewritten"));
}

TEST_F(UploadFixture, FastModeSkipsBlankChunksAndStillVerifiesEverything)
{
    auto model = attach(0);
    // Zeros differ from the file in each block, so all 480 must be erased. After the erase a blank
    // chunk already holds the right value, and just the chunk with the program is written.
    std::fill(model->flash().begin() + 0x800, model->flash().end(), 0x00);
    auto image = programImage(0x10); // one chunk of program, the rest blank
    EXPECT_TRUE(FlashImage(link, *image, kTargets[0], gauge, {true}).ok());
    EXPECT_EQ(count(*model, CmdEraseFlash), 480u);
    EXPECT_EQ(count(*model, CmdWriteFlash), 1u);
    for (std::uint32_t a = 0x800; a < 0x8000; ++a)
        ASSERT_EQ(model->flash()[a], flashByte(image->Flash[a])) << a;
}

TEST_F(UploadFixture, FastModeStillFailsOnAStuckByte)
{
    auto model = attach(0);
    // The file holds 0x00 at 0x900 while the stuck cell reads 0xFF, so its block counts as
    // different. The rewrite cannot change the cell, and the read-back of the rewritten block has
    // to catch it before the mark is set.
    usb.addFault({SimFault::Kind::StuckByte, 0, 0x900});
    auto image = programImage(0x1000);
    EXPECT_EQ(FlashImage(link, *image, kTargets[0], gauge, {true}).status, UploadResult::Status::FlashError);
    EXPECT_FALSE(marked(*model));
    EXPECT_EQ(log.lines().back(), "Flash-Error");
}

} // namespace
