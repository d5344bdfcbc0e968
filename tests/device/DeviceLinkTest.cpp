/*
 * Drives a DeviceLink against a fake USB library that records each call as a line of text and
 * answers from queues the test fills. An exchange opens the write pipe, then the read pipe, writes
 * the request, reads the reply and closes both, and the tests compare that whole sequence. The
 * result code, the verbose log and the message boxes are checked beside it, since one failure can
 * show in several of them. Device detection is tested apart, with a log that starts out quiet.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "device/DeviceLink.h"
#include "report/Log.h"
#include "support/FakeUsb.h"

using namespace pindrel;
using namespace pindrel::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The link is built from the three members above it, so it has to stay declared after them.
struct LinkFixture : ::testing::Test {
    FakeUsb usb;
    LineLog log;
    RecordingMessageBox box;
    DeviceLink link{usb, log, box};

    void SetUp() override
    {
        // Verbose is on so that the tests can tell a silent exchange from one whose log line was
        // merely held back.
        log.VerboseLog = true;
        // Without this flag TransferPacket returns kResultNoPipe before it reaches the library.
        link.DevicePresent = true;
    }
};

// The first number is the device instance. The one after the pipe name is the direction: 0 opens
// for writing, 1 for reading.
const std::string kOpenWrite = "open 0 vid_04d8&pid_ff0b \\MCHP_EP1 0 0";
const std::string kOpenRead = "open 0 vid_04d8&pid_ff0b \\MCHP_EP1 1 0";

} // namespace

TEST_F(LinkFixture, NoPresenceFlagMeansNoLibraryCallAtAll)
{
    link.DevicePresent = false;
    // A marker: it must still be there afterwards, as a refused transfer may not touch the receive
    // buffer.
    link.ReceiveBuffer[0] = 0x42;
    EXPECT_EQ(link.TransferPacket(1, 4), kResultNoPipe);
    EXPECT_THAT(usb.calls, IsEmpty());
    EXPECT_THAT(log.lines(), IsEmpty());
    EXPECT_EQ(link.ReceiveBuffer[0], 0x42);
}

TEST_F(LinkFixture, ExchangeOpensWriteThenReadAndClosesBoth)
{
    // One queued reply of exactly the four bytes asked for. Its last byte, 1, must arrive at index
    // 3 of the receive buffer.
    usb.replies.push_back({true, {0, 0, 2, 1}});
    EXPECT_EQ(link.TransferPacket(1, 4), kResultOk);
    EXPECT_THAT(usb.calls,
                ElementsAre(kOpenWrite, kOpenRead, "write 10 1 100", "read 11 4 1000", "close 10", "close 11"));
    // Both handles go back to the invalid value after the close, so the link keeps no number of a
    // closed pipe.
    EXPECT_EQ(link.WritePipe, kInvalidHandle);
    EXPECT_EQ(link.ReadPipe, kInvalidHandle);
    EXPECT_EQ(link.ReceiveBuffer[3], 1);
    EXPECT_THAT(log.lines(), IsEmpty());
}

// One row per way an exchange can end: the result, the verbose line, the boxes shown and the
// calls after both opens.
struct ExchangeCase {
    const char* name;
    // googletest finds this by argument-dependent lookup and prints the row's name instead of its
    // raw bytes.
    friend void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }
    // Handles for the write pipe and then the read pipe. Left empty, the fake gives out 10 and 11,
    // as the expected calls show.
    std::deque<UsbHandle> opens;
    std::deque<std::uint32_t> writeErrors;
    std::deque<FakeUsb::Reply> replies;
    // The reply length asked for. It reappears as the second number of the read call: 21 gives
    // "read 11 21 1000".
    std::uint8_t expected;
    std::int32_t result;
    std::vector<std::string> logLines;
    std::vector<std::string> boxes;
    std::vector<std::string> callsAfterOpens;
};

class ExchangeTable : public LinkFixture, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ExchangeTable, EndsAsExpectedAndLeavesNothingOpen)
{
    const ExchangeCase& c = GetParam();
    usb.openResults = c.opens;
    usb.writeErrors = c.writeErrors;
    usb.replies = c.replies;

    EXPECT_EQ(link.TransferPacket(5, c.expected), c.result);
    EXPECT_EQ(log.lines(), c.logLines);
    EXPECT_EQ(box.messages, c.boxes);
    // Fatal, because the lines below index the first two calls and build a range starting at the
    // third.
    ASSERT_GE(usb.calls.size(), 2u);
    EXPECT_EQ(usb.calls[0], kOpenWrite);
    EXPECT_EQ(usb.calls[1], kOpenRead) << "the read pipe is opened also when the write pipe failed";
    // Compares the complete rest, so an extra or missing close fails the row as much as a wrong
    // order does.
    EXPECT_EQ(std::vector<std::string>(usb.calls.begin() + 2, usb.calls.end()), c.callsAfterOpens);
    EXPECT_EQ(link.WritePipe, kInvalidHandle);
    EXPECT_EQ(link.ReadPipe, kInvalidHandle);
}

// The row names become parts of test names, so they must be unique and made of letters and digits.
// With four bytes expected, three give kResultShort and five give kResultFailed: a reply that is
// too long is not cut to fit. When a pipe fails to open, nothing is written or read, yet both
// handles are closed, the invalid one too, which is where "close -1" comes from. Only the failed
// write and the timed-out read show a message box, with the system's error code.
INSTANTIATE_TEST_SUITE_P(
    DeviceLink, ExchangeTable,
    ::testing::Values(ExchangeCase{"WritePipeFails",
                                   {kInvalidHandle, 11},
                                   {},
                                   {},
                                   1,
                                   kResultNoPipe,
                                   {"USB Error, no pipes"},
                                   {},
                                   {"close -1", "close 11"}},
                      ExchangeCase{"ReadPipeFails",
                                   {10, kInvalidHandle},
                                   {},
                                   {},
                                   1,
                                   kResultNoPipe,
                                   {"USB Error, no pipes"},
                                   {},
                                   {"close 10", "close -1"}},
                      ExchangeCase{"ShortReply",
                                   {},
                                   {},
                                   {{true, {0, 0, 2}}},
                                   4,
                                   kResultShort,
                                   {"USB Error :2"},
                                   {},
                                   {"write 10 5 100", "read 11 4 1000", "close 10", "close 11"}},
                      ExchangeCase{"LongReply",
                                   {},
                                   {},
                                   {{true, {0, 0, 2, 1, 9}}},
                                   4,
                                   kResultFailed,
                                   {"USB Error :100"},
                                   {},
                                   {"write 10 5 100", "read 11 4 1000", "close 10", "close 11"}},
                      ExchangeCase{"WriteFailsNoRead",
                                   {},
                                   {kErrorGenFailure},
                                   {},
                                   1,
                                   kResultFailed,
                                   {"USB Error :100"},
                                   {"Error Code :31"},
                                   {"write 10 5 100", "close 10", "close 11"}},
                      ExchangeCase{"ReadTimesOut",
                                   {},
                                   {},
                                   {{false, {}, kErrorSemTimeout}},
                                   21,
                                   kResultFailed,
                                   {"USB Error :100"},
                                   {"Error Code :121"},
                                   {"write 10 5 100", "read 11 21 1000", "close 10", "close 11"}},
                      // An invalid handle closes the pipes silently; TransferPacket closes them once more.
                      ExchangeCase{
                          "ReadInvalidHandle",
                          {},
                          {},
                          {{false, {}, kErrorInvalidHandle}},
                          1,
                          kResultFailed,
                          {"USB Error :100"},
                          {},
                          {"write 10 5 100", "read 11 1 1000", "close 10", "close 11", "close -1", "close -1"}},
                      ExchangeCase{"ZeroByteReplyExpected",
                                   {},
                                   {},
                                   {{true, {}}},
                                   0,
                                   kResultOk,
                                   {},
                                   {},
                                   {"write 10 5 100", "read 11 0 1000", "close 10", "close 11"}}),
    [](const auto& row) { return std::string(row.param.name); });

// No read follows a failed write, so the buffer still holds whatever was there before. A caller
// can tell this from a reply only by the result.
TEST_F(LinkFixture, FailedWriteLeavesReceiveBufferAsItWas)
{
    link.ReceiveBuffer.fill(0x5A);
    usb.writeErrors.push_back(kErrorGenFailure);
    link.TransferPacket(5, 21);
    for (auto b : link.ReceiveBuffer)
        ASSERT_EQ(b, 0x5A);
}

TEST_F(LinkFixture, SecondInstanceIsAddressedWhenAsked)
{
    // The fourth constructor argument is the instance, and it shows up as the number right after
    // "open". The fixture's own link made no call, so the first recorded one belongs to this link.
    DeviceLink second(usb, log, box, 1);
    second.DevicePresent = true;
    usb.replies.push_back({true, {3}});
    second.TransferPacket(5, 1);
    EXPECT_EQ(usb.calls[0], "open 1 vid_04d8&pid_ff0b \\MCHP_EP1 0 0");
}

// Verbose is left off here: a missing device is reported regardless of it.
TEST(DetectDevices, NoDeviceLogsExactlyOneLine)
{
    FakeUsb usb;
    usb.deviceCount = 0;
    LineLog log;
    RecordingMessageBox box;
    DeviceLink link(usb, log, box);
    EXPECT_FALSE(link.DetectDevices());
    EXPECT_THAT(log.lines(), ElementsAre("##  NO device detected!"));
}

// The same two devices are detected twice on one link. The quiet pass returns true without a line,
// and the verbose pass adds the library version, as eight hex digits, and the count.
TEST(DetectDevices, VerboseLinesOnlyWhenVerbose)
{
    FakeUsb usb;
    usb.deviceCount = 2;
    LineLog log;
    RecordingMessageBox box;
    DeviceLink link(usb, log, box);
    EXPECT_TRUE(link.DetectDevices());
    EXPECT_THAT(log.lines(), IsEmpty());

    log.VerboseLog = true;
    EXPECT_TRUE(link.DetectDevices());
    EXPECT_THAT(log.lines(), ElementsAre("-- USB-DLL-Version : 0000ABCD", "-- 2 device(s) detected"));
    EXPECT_EQ(usb.calls[1], "count vid_04d8&pid_ff0b");
}
