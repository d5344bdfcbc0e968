#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "RecordingView.h"
#include "device/sim/SimulatedUsb.h"
#include "support/GateUsb.h"
#include "support/TempDir.h"
#include "window/WindowModel.h"
#include "wire/Targets.h"

using namespace pindrel;
using namespace pindrel::test;
using ::testing::ElementsAre;

namespace {

const char* kTwoBytesAt800 = ":020800000102F3\r\n:00000001FF\r\n";

// A window after its start-up detection, its bootloader on a gate that holds the given pipe
// open (0: none), and a folder for files.
struct UploadFixture : ::testing::Test {
    SimulatedUsbLibrary usb;
    TempDir dir;
    std::unique_ptr<GateUsb> gate;
    RecordingView view;
    std::unique_ptr<WindowModel> model;
    std::vector<std::optional<UploadResult>> ended;

    void open(int holdAtOpen = 0)
    {
        usb.attach(kTargets[0].flashSize);
        gate = std::make_unique<GateUsb>(usb, holdAtOpen);
        model = std::make_unique<WindowModel>(view, *gate);
        model->onUploadEnded = [this](const std::optional<UploadResult>& result) { ended.push_back(result); };
        model->start();
        view.events.clear();
    }
    void SetUp() override { open(); }
    void TearDown() override { model.reset(); }

    std::string writeFile(const std::string& name, const std::string& text)
    {
        std::ofstream(dir.file(name), std::ios::binary) << text;
        return dir.file(name);
    }
    void settle()
    {
        view.pumpUntil([&] { return !model->running(); });
    }
    std::size_t requests() const { return usb.model(0)->requests().size(); }
};

TEST_F(UploadFixture, EndsWithOkAndHiddenGauge)
{
    view.fileAnswers = {writeFile("fw.hex", kTwoBytesAt800)};
    usb.model(0)->clearHistory();

    model->uploadClicked(0);
    // The view's thread is back at once; the upload goes on on the worker.
    EXPECT_TRUE(model->running());
    EXPECT_THAT(view.events, ElementsAre("controls off", "file dialog"));
    settle();

    ASSERT_EQ(view.dialogs.size(), 1u);
    EXPECT_EQ(view.dialogs[0].title, "load HEX-File");
    EXPECT_EQ(view.dialogs[0].filter, "*.hex");
    EXPECT_EQ(view.dialogs[0].initialName, "*.hex");
    EXPECT_FALSE(view.dialogs[0].mustExist);

    const auto lines = view.logLines();
    EXPECT_THAT(lines, ::testing::Contains("HEX-file-name : fw.hex"));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_THAT(std::vector<std::string>(lines.end() - 3, lines.end()),
                ElementsAre("OK", "now remove the jumper (if there is one)", "then press the \"RESET\" button"));
    EXPECT_TRUE(view.saw("panel 0 fw.hex"));
    EXPECT_TRUE(view.saw("gauge shown"));
    // Hidden after its last step, and the controls come back last.
    EXPECT_LT(view.indexOf("gauge shown"), view.indexOf("gauge hidden"));
    EXPECT_EQ(view.events.back(), "controls on");
    EXPECT_FALSE(view.progress.empty());
    EXPECT_EQ(view.progress.back(), 100);

    EXPECT_EQ(usb.model(0)->flash()[0x800], 0x01);
    EXPECT_EQ(usb.model(0)->flash()[0x801], 0x02);
    EXPECT_EQ(usb.model(0)->eeprom()[0xFE], 0x00);
    EXPECT_EQ(usb.model(0)->eeprom()[0xFF], 0x00);
    ASSERT_TRUE(model->lastUpload());
    EXPECT_TRUE(model->lastUpload()->ok());
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(uploadResultText(ended[0]), "OK");
    EXPECT_FALSE(view.saw("close"));
}

// The log names what the load and the upload leave out.
TEST_F(UploadFixture, NamesWhatItLeavesOut)
{
    view.fileAnswers = {writeFile("two.hex", ":020800000102F3\r\n:0200000400F00A\r\n:0100000042BD\r\n:00000001FF\r\n"
                                             ":020800000304EF\r\n:00000001FF\r\n")};
    model->uploadClicked(0);
    settle();
    ASSERT_TRUE(model->lastUpload() && model->lastUpload()->ok());
    EXPECT_THAT(view.logLines(), ::testing::Contains("## 2 records after the end-of-file record were not read"));
    EXPECT_THAT(view.logLines(),
                ::testing::Contains(
                    "## the file's EEPROM data (1 byte) is not written; the upload writes program memory only"));
    EXPECT_EQ(usb.model(0)->flash()[0x800], 0x01);
}

TEST_F(UploadFixture, CancelInTheFileDialogLoadsNothing)
{
    usb.model(0)->clearHistory();
    view.fileAnswers = {std::nullopt};
    model->uploadClicked(0);
    settle();
    EXPECT_THAT(view.logLines(), ElementsAre("", "HEX-file-name : "));
    EXPECT_TRUE(view.saw("panel 0 "));
    EXPECT_EQ(requests(), 0u);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(uploadResultText(ended[0]), "no file loaded");
}

// The worker stops at the loader's box until it is dismissed: the log line after the box is not
// written while the box is up, and the events keep the loader's order.
TEST_F(UploadFixture, MissingFileBoxHoldsTheWorkerUntilDismissed)
{
    usb.model(0)->clearHistory();
    const std::string path = dir.file("missing.hex");
    view.fileAnswers = {path};
    const std::string gone = "## HEX-file  missing.hex don't exists";
    bool lineWhileUp = true;
    view.whileBoxUp = [&] {
        const auto lines = model->log().lines();
        lineWhileUp = std::find(lines.begin(), lines.end(), gone) != lines.end();
    };

    model->uploadClicked(0);
    settle();

    EXPECT_FALSE(lineWhileUp);
    const std::size_t panel = view.indexOf("panel 1 !! file load ERROR !!");
    const std::size_t box = view.indexOf("box HEX-File  " + path + "  nicht gefunden");
    const std::size_t line = view.indexOf("log " + gone);
    EXPECT_LT(panel, box);
    EXPECT_LT(box, line);
    EXPECT_LT(line, view.events.size());
    EXPECT_EQ(requests(), 0u);
    EXPECT_EQ(uploadResultText(model->lastUpload()), "no file loaded");
}

TEST_F(UploadFixture, BadFileShowsTheErrorDialogAndTheWindowStaysUsable)
{
    usb.model(0)->clearHistory();
    // No end-of-file record.
    view.fileAnswers = {writeFile("cut.hex", ":020800000102F3\r\n")};
    model->uploadClicked(0);
    settle();

    std::string error;
    for (const std::string& e : view.events)
        if (e.rfind("error ", 0) == 0)
            error = e.substr(6);
    EXPECT_THAT(error, ::testing::HasSubstr("cut.hex"));
    ASSERT_FALSE(error.empty());
    EXPECT_EQ(error.back(), '.');
    // The controls come back once the dialog is dismissed.
    EXPECT_LT(view.indexOf("error " + error), view.indexOf("controls on"));
    EXPECT_FALSE(model->lastUpload());
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(uploadResultText(ended[0]), "abandoned by an error");
    EXPECT_EQ(requests(), 0u);

    model->resetClicked();
    settle();
    EXPECT_EQ(view.logLines().back(), "finished");
}

TEST_F(UploadFixture, CloseDuringTheErrorDialogComesOnceItIsDismissed)
{
    view.fileAnswers = {writeFile("cut.hex", ":020800000102F3\r\n")};
    bool closeAccepted = true;
    bool closedWhileUp = true;
    view.whileErrorUp = [&] {
        closeAccepted = model->closeRequested();
        closedWhileUp = view.saw("close");
    };
    model->uploadClicked(0);
    settle();
    EXPECT_FALSE(closeAccepted);
    EXPECT_FALSE(closedWhileUp);
    EXPECT_EQ(view.events.back(), "close");
    EXPECT_EQ(std::count(view.events.begin(), view.events.end(), "close"), 1);
}

struct HeldUpload : UploadFixture {
    // The write pass's first pipe: detection is done, the upload is under way.
    void SetUp() override { open(3); }
};

// While the worker is held inside the upload the view's thread is free: clicks do nothing, a
// close is put off, and the window closes once the upload has ended, after its result.
TEST_F(HeldUpload, ClicksWaitAndCloseComesAtTheEnd)
{
    view.fileAnswers = {writeFile("fw.hex", kTwoBytesAt800)};
    model->uploadClicked(0);
    gate->waitUntilHeld();
    EXPECT_TRUE(model->running());

    model->resetClicked();
    model->detectClicked();
    model->uploadClicked(0);
    EXPECT_EQ(view.dialogs.size(), 1u);
    EXPECT_FALSE(model->closeRequested());
    EXPECT_FALSE(view.saw("close"));

    gate->release();
    settle();
    EXPECT_FALSE(usb.model(0)->resetReceived());
    ASSERT_TRUE(model->lastUpload() && model->lastUpload()->ok());
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(view.events.back(), "close");
    EXPECT_EQ(std::count(view.events.begin(), view.events.end(), "controls off"), 1);
}

TEST_F(HeldUpload, CancelStopsAfterTheExchangeInFlightWithoutTheMark)
{
    view.fileAnswers = {writeFile("fw.hex", kTwoBytesAt800)};
    usb.model(0)->eeprom()[0xFE] = 0x12;
    model->uploadClicked(0);
    gate->waitUntilHeld();
    model->requestCancel();
    EXPECT_TRUE(model->cancelFlag());
    gate->release();
    settle();
    ASSERT_TRUE(model->lastUpload());
    EXPECT_EQ(model->lastUpload()->status, UploadResult::Status::TransferFailed);
    EXPECT_THAT(model->lastUpload()->failure, ::testing::HasSubstr("interrupted"));
    EXPECT_NE(usb.model(0)->eeprom()[0xFE], 0x00);
    EXPECT_EQ(uploadResultText(ended.at(0)), "transfer failed");

    // The next operation starts with the flag down.
    model->detectClicked();
    settle();
    EXPECT_FALSE(model->cancelFlag());
    EXPECT_TRUE(model->bootloaderPresent());
}

// Every end an upload can have, as the view sees it: the result line, the gauge turning red only
// from a mismatch on, the mark only after a clean compare, the controls back last.
struct ResultCase {
    const char* name;
    const char* file;
    std::optional<SimFault> fault;
    UploadResult::Status status;
    const char* lastLine; // the result line, or a part of the last line that names the failure
    bool red;
};

class UploadResults : public UploadFixture, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(UploadResults, EndAsTheViewSeesIt)
{
    const ResultCase& c = GetParam();
    if (c.fault)
        usb.addFault(*c.fault);
    // Held here: an unplugged board leaves the bus's list.
    const std::shared_ptr<BootloaderModel> board = usb.model(0);
    board->eeprom()[0xFE] = 0x12;
    view.fileAnswers = {writeFile("fw.hex", c.file)};
    model->uploadClicked(0);
    settle();

    ASSERT_TRUE(model->lastUpload());
    EXPECT_EQ(model->lastUpload()->status, c.status);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(uploadResultText(ended[0]), uploadResultText(*model->lastUpload()));
    const auto lines = view.logLines();
    EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr(c.lastLine)));
    EXPECT_EQ(view.saw("gauge color 255,0,0"), c.red);
    EXPECT_EQ(board->eeprom()[0xFE] == 0x00, c.status == UploadResult::Status::Ok);
    EXPECT_EQ(view.events.back(), "controls on");
    EXPECT_FALSE(view.saw("close"));
}

INSTANTIATE_TEST_SUITE_P(
    WindowModel, UploadResults,
    ::testing::Values(ResultCase{"Ok", kTwoBytesAt800, std::nullopt, UploadResult::Status::Ok, "OK", false},
                      ResultCase{"FlashError", kTwoBytesAt800, SimFault(SimFault::Kind::StuckByte, 0, 0x801),
                                 UploadResult::Status::FlashError, "Flash-Error", true},
                      ResultCase{"TransferFailed", kTwoBytesAt800, SimFault(SimFault::Kind::Unplug, 20),
                                 UploadResult::Status::TransferFailed, "## ", false},
                      ResultCase{"TooLarge", ":020800000102F3\r\n:01800000423D\r\n:00000001FF\r\n", std::nullopt,
                                 UploadResult::Status::TooLarge, "## ", false},
                      ResultCase{"NoProgramData", ":0200000400F00A\r\n:0100000042BD\r\n:00000001FF\r\n", std::nullopt,
                                 UploadResult::Status::NoProgramData, "## ", false}),
    [](const auto& row) { return std::string(row.param.name); });

// The window goes while the worker waits for a box nobody will dismiss: it stops, and no
// task it left behind reaches the view.
TEST_F(UploadFixture, WindowGoingAwayStopsAWaitingWorker)
{
    view.fileAnswers = {dir.file("missing.hex")};
    model->uploadClicked(0);
    view.pumpUntil([&] { return view.saw("panel 1 !! file load ERROR !!"); });
    model.reset();
    EXPECT_FALSE(view.saw("controls on"));
}

TEST_F(UploadFixture, FileGivenFirstIsOfferedOnce)
{
    const std::string path = writeFile("given.hex", kTwoBytesAt800);
    model->preselectFile(path);
    view.fileAnswers = {path, std::nullopt};
    model->uploadClicked(0);
    settle();
    model->uploadClicked(0);
    settle();
    ASSERT_EQ(view.dialogs.size(), 2u);
    EXPECT_EQ(view.dialogs[0].initialName, path);
    EXPECT_EQ(view.dialogs[1].initialName, "*.hex");
    EXPECT_EQ(usb.model(0)->flash()[0x800], 0x01);
}

TEST_F(UploadFixture, AutomaticFileNeedsNoDialog)
{
    model->setAutomaticFile(writeFile("auto.hex", kTwoBytesAt800));
    model->uploadClicked(1);
    settle();
    EXPECT_TRUE(view.dialogs.empty());
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(uploadResultText(ended[0]), "OK");
}

} // namespace
