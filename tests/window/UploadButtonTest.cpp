/*
 * Presses the upload button against a simulated board and checks the result, the log, the status
 * panels, the message boxes and the board's memory. Each press takes one scripted dialog answer
 * through a new session, while link, loader and log last as long as the fixture, so a second press
 * in a test builds on the first. A refusal is shown by the board's request count staying at zero.
 * The parameterised rows generate HEX files to probe which addresses and values count as program
 * data for a target.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "device/DeviceLink.h"
#include "device/sim/SimulatedUsb.h"
#include "image/HexLoader.h"
#include "image/HexWriter.h"
#include "image/Pic.h"
#include "report/Error.h"
#include "report/Log.h"
#include "support/FakeUsb.h"
#include "support/RecordingGauge.h"
#include "window/UploadSession.h"
#include "wire/Targets.h"

using namespace pindrel;
using namespace pindrel::test;
using ::testing::ElementsAre;

namespace {

// Answers the file dialog from a queue: a path confirms, nothing cancels.
struct ScriptedChooser {
    std::deque<std::optional<std::string>> answers;

    // Takes one answer off the queue, so a test must queue one for each press; front() on an empty
    // deque is undefined.
    std::optional<std::string> next()
    {
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Keeps just the latest text of each panel. The index is not checked and must be 0 or 1.
class RecordingStatus : public StatusBar {
  public:
    std::string panel[2];
    void setPanelText(int index, std::string_view text) override { panel[index] = std::string(text); }
};

// Members are built in the order written, and link and loader bind to usb, log, box, image and
// status, so they must stay below those.
struct ButtonFixture : ::testing::Test {
    SimulatedUsbLibrary usb;
    LineLog log;
    RecordingMessageBox box;
    RecordingGauge gauge;
    RecordingStatus status;
    ScriptedChooser chooser;
    DeviceLink link{usb, log, box};
    std::unique_ptr<TPIC> image = std::make_unique<TPIC>();
    HexLoader loader{*image, log, status, box};
    const Target* target = &kTargets[0]; // the chip the window's radio group names

    // Builds a session from the fixture's lasting parts; an exception from the load passes
    // straight through to the test.
    UploadResult press()
    {
        UploadSession session{link, loader, status, gauge, *target};
        return Button45Click(session, chooser.next());
    }
    std::filesystem::path dir;

    void SetUp() override
    {
        usb.attach();
        // Set by hand instead of through a detection, so the board has seen no request when a test
        // starts and requestCount() counts presses alone.
        link.BootloaderPresent = true;
        dir = std::filesystem::temp_directory_path() /
              ("pindrel-button-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string writeFile(const std::string& name, const std::string& text)
    {
        const auto path = dir / name;
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // a press opens the file.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    std::size_t requestCount() const { return usb.model(0)->requests().size(); }
};

// The second record holds one byte, 0xAA, for address 0x0800. Its bytes add up to 0x01 + 0x08 +
// 0xAA = 0xB3, and the checksum 0x4D brings the low byte of the sum to zero.
const char* kOneByteAt800 = ":020000040000FA\n:01080000AA4D\n:00000001FF\n";
const char* kOneByteAt800Changed = ":020000040000FA\n:01080000BB3C\n:00000001FF\n";

TEST_F(ButtonFixture, CancelBeforeAnyFileDoesNothingMore)
{
    // No earlier path exists to fall back on, so the name after the log heading stays empty and no
    // box appears.
    chooser.answers = {std::nullopt};
    const UploadResult result = press();
    EXPECT_EQ(result.status, UploadResult::Status::NotLoaded);
    EXPECT_THAT(log.lines(), ElementsAre("", "HEX-file-name : "));
    EXPECT_EQ(status.panel[0], "");
    EXPECT_FALSE(loader.FileLoaded);
    EXPECT_TRUE(box.messages.empty());
    EXPECT_EQ(requestCount(), 0u);

    EXPECT_EQ(uploadFileDialog().title, "load HEX-File");
    EXPECT_EQ(uploadFileDialog().filter, "*.hex");
    EXPECT_EQ(uploadFileDialog().initialName, "*.hex");
    EXPECT_FALSE(uploadFileDialog().mustExist);
}

TEST_F(ButtonFixture, CancelAfterAFileLoadsThatPathAgainAsItNowStands)
{
    const std::string path = writeFile("app.hex", kOneByteAt800);
    chooser.answers = {path, std::nullopt};
    ASSERT_TRUE(press().ok());
    EXPECT_EQ(status.panel[0], "app.hex");
    EXPECT_EQ(usb.model(0)->flash()[0x800], 0xAA);

    // Same path, new content: 0xBB in flash shows that the cancelled dialog led to a fresh read of
    // the file, not to a second upload of the image held from the first press.
    writeFile("app.hex", kOneByteAt800Changed);
    ASSERT_TRUE(press().ok());
    EXPECT_EQ(usb.model(0)->flash()[0x800], 0xBB);
    EXPECT_EQ(loader.HexFileName, path);
}

TEST_F(ButtonFixture, MissingFileIsReportedAndNothingIsSent)
{
    const std::string path = (dir / "gone.hex").string();
    chooser.answers = {path};
    EXPECT_EQ(press().status, UploadResult::Status::NotLoaded);
    EXPECT_THAT(box.messages, ElementsAre("HEX-File  " + path + "  nicht gefunden"));
    EXPECT_EQ(status.panel[1], "!! file load ERROR !!");
    EXPECT_EQ(log.lines().back(), "## HEX-file  gone.hex don't exists");
    EXPECT_EQ(requestCount(), 0u);
}

TEST_F(ButtonFixture, CorruptFileAbandonsTheUploadBeforeAnythingIsSent)
{
    // The checksum is one too high: 0x01 + 0x08 + 0xAA + 0x4E = 0x101, whose low byte is 1 instead
    // of 0. The load throws, so press() returns no result to look at.
    chooser.answers = {writeFile("bad.hex", ":020000040000FA\n:01080000AA4E\n:00000001FF\n")};
    EXPECT_THROW(press(), HexFileError);
    EXPECT_EQ(requestCount(), 0u);
    EXPECT_EQ(usb.model(0)->eeprom()[0xFE], 0xFF);
}

// What a file must hold to be flashed: program data, all of it inside the target. Cells of
// 0xFF are what an erased chip holds and count as no data; each refusal comes before anything
// is sent, and "code don't fits into FLASH" is said once per load, by the loader or the upload.
struct FitCase {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> data;
    // Index into kTargets; the expected messages put the end of program memory at 0x7FFF for 0 and
    // at 0x5FFF for 1.
    int target;
    UploadResult::Status status;
    int tooLargeLines;
    std::string lastLine;
    friend void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }
};

// Both ends are included: 0x803 to 0x7FFF gives 0x8000 - 0x803 = 0x77FD bytes. If last + 1 were
// below from, the unsigned difference would wrap to a huge size.
std::vector<std::uint8_t> ffUpTo(std::uint32_t from, std::uint32_t last)
{
    return std::vector<std::uint8_t>(last + 1 - from, 0xFF);
}

const std::vector<std::uint8_t> kProgram{0x12, 0x34, 0x56};
const std::string kOk = "then press the \"RESET\" button";
const std::string kNoData2550 = "## the file holds no program data between 0x0800 and 0x7FFF; nothing was sent";

class FileFit : public ButtonFixture, public ::testing::WithParamInterface<FitCase> {};

TEST_P(FileFit, IsFlashedOrRefusedBeforeAnythingIsSent)
{
    const FitCase& c = GetParam();
    std::vector<HexSegment> segments;
    for (const auto& [address, bytes] : c.data)
        segments.push_back({address, bytes});
    chooser.answers = {writeFile("fit.hex", formatIntelHex(segments))};
    target = &kTargets.at(static_cast<std::size_t>(c.target));
    // The cells start at zero so that the refusal check below would notice an upload that had
    // changed 0xFE before it turned the file down.
    usb.model(0)->eeprom()[0xFE] = 0;
    usb.model(0)->eeprom()[0xFF] = 0;

    const UploadResult result = press();

    EXPECT_EQ(result.status, c.status);
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "## code don't fits into FLASH"), c.tooLargeLines);
    EXPECT_EQ(lines.back(), c.lastLine);
    if (!result.ok()) {
        EXPECT_EQ(requestCount(), 0u);
        EXPECT_EQ(usb.model(0)->eeprom()[0xFE], 0) << "a refused file leaves the board as it was";
    }
}

// A TooLarge message names the highest address holding something other than 0xFF: with data at
// 0x9000 and 0x1FFFF0 it is 0x1FFFF0. That row has nothing between 0x0800 and 0x5FFF either, yet
// ends as TooLarge, so the size check wins over the one for missing data. Padding up to 0x7FFF
// passes on a target ending at 0x5FFF because it is blank.
INSTANTIATE_TEST_SUITE_P(
    Upload, FileFit,
    ::testing::Values(
        FitCase{"PaddedWithFFTo7FFFOnA2550",
                {{0x800, kProgram}, {0x803, ffUpTo(0x803, 0x7FFF)}},
                0,
                UploadResult::Status::Ok,
                0,
                kOk},
        FitCase{"PaddedWithFFTo7FFFOnA2455",
                {{0x800, kProgram}, {0x803, ffUpTo(0x803, 0x7FFF)}},
                1,
                UploadResult::Status::Ok,
                0,
                kOk},
        FitCase{"FFPastTheWindowIsNoProgram",
                {{0x800, kProgram}, {0x100000, {0xFF, 0xFF}}},
                0,
                UploadResult::Status::Ok,
                0,
                kOk},
        FitCase{"ProgramAt6000OnA2455",
                {{0x800, kProgram}, {0x6000, {0x01}}},
                1,
                UploadResult::Status::TooLarge,
                1,
                "## the file holds program data up to 0x6000, but PIC18F2455 / 4455 ends at 0x5FFF; nothing was sent"},
        FitCase{"ProgramAt8000OnA2550",
                {{0x800, kProgram}, {0x8000, {0x01}}},
                0,
                UploadResult::Status::TooLarge,
                1,
                "## the file holds program data up to 0x8000, but PIC18F2550 / 4555 ends at 0x7FFF; nothing was sent"},
        FitCase{"ProgramPastTheImageWindow",
                {{0x800, kProgram}, {0x100000, {0x01}}},
                0,
                UploadResult::Status::TooLarge,
                1,
                "## the file holds program data up to 0x100000, but PIC18F2550 / 4555 ends at 0x7FFF; nothing was "
                "sent"},
        FitCase{"ProgramPastTheWindowAndPast8000",
                {{0x9000, {0x01}}, {0x1FFFF0, {0x01}}},
                1,
                UploadResult::Status::TooLarge,
                1,
                "## the file holds program data up to 0x1FFFF0, but PIC18F2455 / 4455 ends at 0x5FFF; nothing was "
                "sent"},
        FitCase{"NoDataAtAll", {}, 0, UploadResult::Status::NoProgramData, 0, kNoData2550},
        FitCase{"OnlyBootloaderData", {{0x0, kProgram}}, 0, UploadResult::Status::NoProgramData, 0, kNoData2550},
        FitCase{"OnlyFFInTheRange",
                {{0x800, ffUpTo(0x800, 0x8FF)}},
                0,
                UploadResult::Status::NoProgramData,
                0,
                kNoData2550},
        FitCase{"NoDataInTheRangeOfA2455",
                {{0x6000, {0xFF}}},
                1,
                UploadResult::Status::NoProgramData,
                0,
                "## the file holds no program data between 0x0800 and 0x5FFF; nothing was sent"}),
    [](const auto& row) { return std::string(row.param.name); });

// The loader's limit is the same for both targets; a blank byte past it is explained right
// after the warning, and the upload goes on as before.
TEST_F(ButtonFixture, BlankBytePast7FFFIsExplainedAfterTheWarning)
{
    const std::string path = writeFile("padded.hex", ":01080000AA4D\n:01800000FF80\n:00000001FF\n");
    for (const Target& chip : kTargets) {
        SCOPED_TRACE(chip.name);
        // The log runs on through both passes, so the search starts at this press's lines; from
        // the beginning it would find the first chip's warning again.
        const auto before = static_cast<std::ptrdiff_t>(log.lines().size());
        chooser.answers = {path};
        target = &chip;
        EXPECT_TRUE(press().ok());
        const auto lines = log.lines();
        const auto warning = std::find(lines.begin() + before, lines.end(), "## code don't fits into FLASH");
        ASSERT_NE(warning, lines.end());
        ASSERT_NE(warning + 1, lines.end());
        EXPECT_EQ(*(warning + 1), "-- past 0x7FFF the file holds only 0xFF, which blank FLASH holds anyway");
        EXPECT_EQ(lines.back(), kOk);
    }
}

} // namespace
