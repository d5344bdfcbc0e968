#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "device/DeviceLink.h"
#include "device/sim/SimulatedUsb.h"
#include "protocol/Bootloader.h"
#include "report/Log.h"
#include "support/FakeUsb.h"

using namespace pindrel;
using namespace pindrel::test;
using ::testing::ElementsAre;

struct VersionCase {
    const char* name;
    friend void PrintTo(const VersionCase& c, std::ostream* os) { *os << c.name; }
    std::vector<std::uint8_t> reply;
    bool present;
    std::vector<std::string> lines;
};

class VersionReply : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionReply, DecidesPresenceAndPanel)
{
    FakeUsb usb;
    LineLog log;
    RecordingMessageBox box;
    RecordingPanel panel;
    DeviceLink link(usb, log, box);
    usb.replies.push_back({true, GetParam().reply});

    EXPECT_EQ(CheckForUsbKorbat(link, panel), GetParam().present);
    EXPECT_EQ(link.BootloaderPresent, GetParam().present);
    EXPECT_TRUE(link.DevicePresent);
    EXPECT_THAT(panel.states, ElementsAre(GetParam().present));
    EXPECT_EQ(log.lines(), GetParam().lines);
    ASSERT_EQ(usb.written.size(), 1u);
    EXPECT_EQ(usb.written[0], std::vector<std::uint8_t>{0});
    EXPECT_THAT(usb.readLengths, ElementsAre(4u));
}

INSTANTIATE_TEST_SUITE_P(Detection, VersionReply,
                         ::testing::Values(VersionCase{"Version5", {0, 0x77, 5, 1}, true, {"-- Bootloader, V. 5"}},
                                           VersionCase{"MarkNotOne", {0, 0x77, 5, 2}, false, {}},
                                           VersionCase{"CommandNotZero", {1, 0, 5, 1}, false, {}},
                                           VersionCase{"ShortReply", {0, 0, 5}, false, {}}),
                         [](const auto& row) { return std::string(row.param.name); });

// An exchange that brings back nothing must not find the bootloader from bytes an earlier
// detection left in ReceiveBuffer.
TEST(Detection, StaleReplyBytesDoNotCount)
{
    FakeUsb usb;
    LineLog log;
    RecordingMessageBox box;
    NullBootPanel panel;
    DeviceLink link(usb, log, box);
    usb.replies.push_back({true, {0, 0, 2, 1}});
    ASSERT_TRUE(CheckForUsbKorbat(link, panel));

    usb.replies.push_back({false, {}, kErrorSemTimeout});
    EXPECT_FALSE(CheckForUsbKorbat(link, panel));
    usb.openResults = {kInvalidHandle, kInvalidHandle};
    EXPECT_FALSE(CheckForUsbKorbat(link, panel));
    EXPECT_EQ(link.ReceiveBuffer[3], 1) << "the buffer itself is never cleared";
}

TEST(Detection, AgainstSimulatedDevice)
{
    SimulatedUsbLibrary usb;
    LineLog log;
    RecordingMessageBox box;
    RecordingPanel panel;
    DeviceLink link(usb, log, box);

    EXPECT_FALSE(CheckForUsbKorbat(link, panel));
    const int id = usb.attach();
    EXPECT_TRUE(CheckForUsbKorbat(link, panel));
    usb.detach(id);
    EXPECT_FALSE(CheckForUsbKorbat(link, panel));
    EXPECT_THAT(log.lines(), ElementsAre("##  NO device detected!", "-- Bootloader, V. 2", "##  NO device detected!"));
    EXPECT_THAT(panel.states, ElementsAre(false, true, false));
    EXPECT_TRUE(box.messages.empty());
}

TEST(Detection, BadVersionFaultHidesThePanel)
{
    SimulatedUsbLibrary usb;
    usb.attach();
    usb.addFault({SimFault::Kind::BadVersion});
    LineLog log;
    RecordingMessageBox box;
    RecordingPanel panel;
    DeviceLink link(usb, log, box);
    EXPECT_FALSE(CheckForUsbKorbat(link, panel));
    EXPECT_TRUE(log.lines().empty());
}

TEST(Reset, SendsOneByteFFAndExpectsNothing)
{
    FakeUsb usb;
    LineLog log;
    RecordingMessageBox box;
    DeviceLink link(usb, log, box);
    link.BootloaderPresent = true;
    link.SendBuffer.fill(0x11);
    usb.replies.push_back({true, {}});

    const ResetResult result = ResetDevice(link);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.failure, "");
    ASSERT_EQ(usb.written.size(), 1u);
    EXPECT_EQ(usb.written[0], std::vector<std::uint8_t>{0xFF});
    EXPECT_THAT(usb.readLengths, ElementsAre(0u));
    EXPECT_THAT(log.lines(), ElementsAre("", " ", "finished"));
    EXPECT_TRUE(link.BootloaderPresent);
}

namespace {

struct ResetFailureCase {
    const char* name;
    friend void PrintTo(const ResetFailureCase& c, std::ostream* os) { *os << c.name; }
    std::deque<UsbHandle> opens;
    std::uint32_t writeError;
    std::optional<FakeUsb::Reply> reply;
    ResetResult::Outcome outcome;
    std::string failure;
};

class ResetFailure : public ::testing::TestWithParam<ResetFailureCase> {};

} // namespace

TEST_P(ResetFailure, NamesTheFailureInsteadOfFinished)
{
    const ResetFailureCase& c = GetParam();
    FakeUsb usb;
    LineLog log;
    RecordingMessageBox box;
    DeviceLink link(usb, log, box);
    link.BootloaderPresent = true;
    usb.openResults = c.opens;
    if (c.writeError != 0)
        usb.writeErrors.push_back(c.writeError);
    if (c.reply)
        usb.replies.push_back(*c.reply);

    const ResetResult result = ResetDevice(link);
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_THAT(log.lines(), ElementsAre("", " ", "## " + c.failure));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ResetFailure,
    ::testing::Values(ResetFailureCase{"NoPipe",
                                       {kInvalidHandle, kInvalidHandle},
                                       0,
                                       std::nullopt,
                                       ResetResult::Outcome::NotSent,
                                       "the reset command did not reach the device, error code 2"},
                      ResetFailureCase{"WriteFails",
                                       {},
                                       kErrorGenFailure,
                                       std::nullopt,
                                       ResetResult::Outcome::NotSent,
                                       "the reset command did not reach the device, error code 31"},
                      ResetFailureCase{"ReadTimesOut",
                                       {},
                                       0,
                                       FakeUsb::Reply{false, {}, kErrorSemTimeout},
                                       ResetResult::Outcome::NoReply,
                                       "the reset command was sent but got no reply, error code 121"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Reset, ReachesTheSimulatedDevice)
{
    SimulatedUsbLibrary usb;
    usb.attach();
    LineLog log;
    RecordingMessageBox box;
    DeviceLink link(usb, log, box);
    link.BootloaderPresent = true;
    ResetDevice(link);
    EXPECT_TRUE(usb.model(0)->resetReceived());
    EXPECT_TRUE(box.messages.empty());
}
