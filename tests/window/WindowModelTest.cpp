/*
 * Drives the window's model with clicks and compares what reaches the view, recorded as short
 * strings such as "face detect" and "controls off". start() finishes its detection before it
 * returns; a detection or reset by click runs on a worker, and its results wait in the view's
 * queue until settle() pumps it. A test therefore calls start() before it clicks, often clears the
 * events in between, and settles before it compares. Faults, replies and unplugging on the bus
 * choose how an operation ends.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "RecordingView.h"
#include "device/sim/SimulatedUsb.h"
#include "support/FakeUsb.h"
#include "support/UnopenableUsb.h"
#include "window/WindowModel.h"
#include "wire/Targets.h"

using namespace pindrel;
using namespace pindrel::test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// The model over a view that the test pumps; the model goes before the view and the library.
template <typename Usb = SimulatedUsbLibrary> struct Window {
    // Members are destroyed in reverse order, so model must stay last: placed higher, it would
    // shut down with references to a view and a library already gone.
    Usb usb;
    RecordingView view;
    std::unique_ptr<WindowModel> model = std::make_unique<WindowModel>(view, usb);

    // Pumps until the running operation has ended.
    void settle()
    {
        view.pumpUntil([&] { return !model->running(); });
    }
};

TEST(WindowModel, InitialLogIsTheMemosFiveLines)
{
    // Asked of the class without a window; start() does not send these lines to the view, as the
    // StartUp rows show.
    EXPECT_THAT(WindowModel::initialLogLines(),
                ElementsAre("Upload new Firmware", "=================", "",
                            "press the \"Upload new Firmware\" button to select the HEX",
                            "-File with the new firmware (e.g. xxxx.hex)"));
}

struct StartCase {
    const char* name;
    bool attached;
    // The whole sequence start() must produce, in order; "log " is an empty line and "problem " an
    // empty problem text.
    std::vector<std::string> events;
    friend void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
};

class StartUp : public ::testing::TestWithParam<StartCase> {};

// The face is settled when start returns, before the window shows: nothing waits in the queue.
TEST_P(StartUp, SettlesTheFaceBeforeReturning)
{
    Window<> w;
    if (GetParam().attached)
        w.usb.attach(kTargets[0].flashSize);
    w.model->start();
    EXPECT_EQ(w.view.events, GetParam().events);
    EXPECT_EQ(w.view.queued(), 0u);
    EXPECT_FALSE(w.model->running());
    EXPECT_EQ(w.model->bootloaderPresent(), GetParam().attached);
}

INSTANTIATE_TEST_SUITE_P(
    WindowModel, StartUp,
    ::testing::Values(StartCase{"NoDevice", false, {"log ", "log ##  NO device detected!", "face detect", "problem "}},
                      StartCase{
                          "Bootloader", true, {"log ", "log -- Bootloader, V. 2", "face bootloader", "problem "}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(WindowModel, BoxFromTheStartUpDetectionComesBeforeStartReturns)
{
    Window<> w;
    w.usb.attach(kTargets[0].flashSize);
    // Exchange 1 is the first on this bus, so the fault hits the detection that start() makes. Its
    // box must be shown directly; queued, it would be left waiting for a pump.
    w.usb.addFault({SimFault::Kind::WriteFail, 1});
    w.model->start();
    EXPECT_TRUE(w.view.saw("box Error Code :31"));
    EXPECT_TRUE(w.view.saw("face detect"));
    EXPECT_EQ(w.view.queued(), 0u);
}

TEST(WindowModel, DetectRunsOffTheViewThreadWithTheControlsOff)
{
    Window<> w;
    w.model->start();
    const int id = w.usb.attach(kTargets[0].flashSize);
    w.view.events.clear();

    w.model->detectClicked();
    EXPECT_TRUE(w.model->running());
    // The worker may already have its answer, but nothing more reaches the view before it is
    // pumped, so this exact match does not depend on timing.
    EXPECT_THAT(w.view.events, ElementsAre("controls off"));
    w.settle();

    EXPECT_THAT(w.view.events,
                ElementsAre("controls off", "log -- Bootloader, V. 2", "face bootloader", "problem ", "controls on"));
    EXPECT_TRUE(w.model->bootloaderPresent());

    w.usb.detach(id);
    w.view.events.clear();
    w.model->detectClicked();
    w.settle();
    EXPECT_THAT(w.view.events,
                ElementsAre("controls off", "log ##  NO device detected!", "face detect", "problem ", "controls on"));
}

// A device that answers with anything but the bootloader's version reply.
TEST(WindowModel, SilentDeviceIsNamedOnTheDetectFace)
{
    Window<FakeUsb> w;
    // The exchange succeeds but carries five zero bytes, so the message speaks of a missing answer
    // and gives no error code.
    w.usb.replies.push_back({true, std::vector<std::uint8_t>(5, 0)});
    w.model->start();
    EXPECT_TRUE(w.view.saw("face detect"));
    EXPECT_TRUE(
        w.view.saw("problem A device with the bootloader's ID 04D8:FF0B is attached, but no bootloader answered."));
}

struct ProblemCase {
    const char* name;
    // Text from the backend; when it is empty, the shown text is derived from code.
    std::string hint;
    std::uint32_t code;
    std::string shown;
    friend void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.name; }
};

class DetectProblem : public ::testing::TestWithParam<ProblemCase> {};

// The backend's hint when it has one, else what the error code says; again on every detection,
// although the log names the hint only once; gone once a bootloader answers.
TEST_P(DetectProblem, IsShownOnTheDetectFaceUntilFixed)
{
    Window<UnopenableUsb> w;
    w.usb.attach(kTargets[0].flashSize);
    w.usb.hint = GetParam().hint;
    w.usb.errorCode = GetParam().code;
    const std::string shown = "problem " + GetParam().shown;

    w.model->start();
    EXPECT_THAT(w.view.events, ::testing::Contains("face detect"));
    // Here the problem is the last event; after a click "controls on" follows it, so the later
    // checks look for it anywhere in the list.
    EXPECT_EQ(w.view.events.back(), shown);

    w.view.events.clear();
    w.model->detectClicked();
    w.settle();
    EXPECT_THAT(w.view.events, ::testing::Contains(shown));
    EXPECT_THAT(w.view.events, ::testing::Contains("face detect"));

    w.usb.denied = false;
    w.view.events.clear();
    w.model->detectClicked();
    w.settle();
    EXPECT_THAT(w.view.events, ::testing::Contains("face bootloader"));
    EXPECT_THAT(w.view.events, ::testing::Contains("problem "));
    EXPECT_FALSE(w.view.saw(shown));
}

const std::string kPermission =
    "No permission to open the bootloader at 1:7 (/dev/bus/usb/001/007). Install the udev rule 70-pindrel.rules, "
    "which gives the desktop user access: sudo cmake --install on the build puts it into /usr/lib/udev/rules.d, or "
    "from the source tree sudo cp packaging/udev/70-pindrel.rules /etc/udev/rules.d/; then run sudo udevadm control "
    "--reload-rules && sudo udevadm trigger and plug the device in again.";
const std::string kBusy = "The bootloader at 1:7 is in use by another program; close that program and try again.";

// The first two rows share one error code and differ in the hint alone, which shows that the hint
// wins. With no hint, the access-denied code has a sentence of its own, and another code such as
// 31 is put into the text as a number.
INSTANTIATE_TEST_SUITE_P(
    WindowModel, DetectProblem,
    ::testing::Values(ProblemCase{"NoPermission", kPermission, kErrorAccessDenied, kPermission},
                      ProblemCase{"InUse", kBusy, kErrorAccessDenied, kBusy},
                      ProblemCase{"NoHint", "", kErrorAccessDenied,
                                  "A device with the bootloader's ID 04D8:FF0B is attached, but access to it was "
                                  "denied: another program may be using it, or this user lacks the permission."},
                      ProblemCase{"OtherCode", "", 31,
                                  "A device with the bootloader's ID 04D8:FF0B is attached, but the bootloader could "
                                  "not be reached (error code 31)."}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(WindowModel, ResetLogsItsThreeLines)
{
    Window<> w;
    w.usb.attach(kTargets[0].flashSize);
    w.model->start();
    w.model->resetClicked();
    w.settle();
    EXPECT_TRUE(w.usb.model(0)->resetReceived());
    // The first two lines come from start(); the reset adds an empty line, a line holding a single
    // space, and "finished".
    EXPECT_THAT(w.view.logLines(), ElementsAre("", "-- Bootloader, V. 2", "", " ", "finished"));
    EXPECT_FALSE(w.view.saw("face detect"));
    EXPECT_EQ(w.view.events.back(), "controls on");
}

struct ResetCase {
    const char* name;
    // "unplug" and "write" are recognised; any other text becomes a timeout.
    std::string failure;
    std::string line;
    std::vector<std::string> boxes;
    bool received;
    friend void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }
};

class ResetFailure : public ::testing::TestWithParam<ResetCase> {};

TEST_P(ResetFailure, NamesTheFailure)
{
    const ResetCase& c = GetParam();
    Window<> w;
    const int id = w.usb.attach(kTargets[0].flashSize);
    w.model->start();
    // The start-up detection has already used up exchanges, so the fault goes on the next one,
    // exchangeCount() + 1, which is the reset itself. Unplugging needs no number, as the board is
    // gone from then on.
    if (c.failure == "unplug")
        w.usb.detach(id);
    else
        w.usb.addFault(
            {c.failure == "write" ? SimFault::Kind::WriteFail : SimFault::Kind::Timeout, w.usb.exchangeCount() + 1});

    w.model->resetClicked();
    w.settle();

    // After an unplug model(0) is null; testing it first avoids the call and gives false, as that
    // row expects.
    EXPECT_EQ(w.usb.model(0) && w.usb.model(0)->resetReceived(), c.received);
    EXPECT_THAT(w.view.logLines(), ElementsAre("", "-- Bootloader, V. 2", "", " ", c.line));
    std::vector<std::string> boxes;
    for (const std::string& e : w.view.events)
        if (e.rfind("box ", 0) == 0)
            boxes.push_back(e.substr(4));
    EXPECT_EQ(boxes, c.boxes);
}

// In the timeout row the command arrives and just the reply is lost, so received is true although
// the reset failed. The unplugged row logs its error code but shows no box.
INSTANTIATE_TEST_SUITE_P(
    WindowModel, ResetFailure,
    ::testing::Values(
        ResetCase{"WriteFails",
                  "write",
                  "## the reset command did not reach the device, error code 31",
                  {"Error Code :31"},
                  false},
        ResetCase{"Unplugged", "unplug", "## the reset command did not reach the device, error code 2", {}, false},
        ResetCase{"NoReply",
                  "timeout",
                  "## the reset command was sent but got no reply, error code 121",
                  {"Error Code :121"},
                  true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(WindowModel, NoBackendIsSaidInTheLogAndInABox)
{
    Window<> w;
    w.model->start();
    w.view.events.clear();
    w.model->reportNoBackend();
    EXPECT_THAT(w.view.events,
                ElementsAre("log ## no USB backend: this build was made without one",
                            "box This build of Pindrel has no USB backend, so it cannot reach a device.\nStart it "
                            "with --simulate to use the simulated bootloader."));
}

TEST(WindowModel, CloseWithNothingRunningClosesAtOnce)
{
    Window<> w;
    w.model->start();
    // True lets the caller close now, so no "close" event follows; false means the model sends
    // that event itself later.
    EXPECT_TRUE(w.model->closeRequested());
    EXPECT_FALSE(w.view.saw("close"));
}

// Detection and reset hold the window like the upload: a close waits for their end.
TEST(WindowModel, CloseDuringDetectionWaitsForItsEnd)
{
    Window<> w;
    w.usb.attach(kTargets[0].flashSize);
    w.model->start();
    w.model->detectClicked();
    // The end of the detection needs a pump, so it still counts as running here even if the worker
    // was quick.
    EXPECT_FALSE(w.model->closeRequested());
    EXPECT_FALSE(w.view.saw("close"));
    w.settle();
    EXPECT_EQ(w.view.events.back(), "close");
    // The close must follow directly once the controls are back on, with no event in between.
    EXPECT_EQ(w.view.indexOf("close"), w.view.indexOf("controls on") + 1);
}

} // namespace
