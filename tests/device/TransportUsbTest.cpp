/*
 * Tests TransportUsb, which offers the MPUSB calls on top of a Transport. A device id and an
 * endpoint name are parsed first, a pipe is then opened on the transport, and the caller gets a
 * numeric handle for later reads, writes and the close. Failures come back as a return value plus
 * lastError and lastErrorHint. The table tests at the top cover the two parsers alone. The rest
 * run against ScriptedBus, whose queues decide how opens and transfers end and whose call log
 * shows what reached the transport.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <memory>
#include <optional>

#include "device/TransportUsb.h"
#include "device/UsbNames.h"
#include "wire/UsbIds.h"

using namespace pindrel;

namespace {

// The text may be null, and nullopt means that the parser must refuse it.
struct IdCase {
    const char* text;
    std::optional<UsbDeviceId> expected;
};

class DeviceIdTable : public ::testing::TestWithParam<IdCase> {};

TEST_P(DeviceIdTable, Parses)
{
    // Streaming a null char pointer is undefined, so the message uses a substitute text.
    EXPECT_EQ(parseDeviceId(GetParam().text), GetParam().expected) << (GetParam().text ? GetParam().text : "(null)");
}

constexpr UsbDeviceId kBootloader{0x04D8, 0xFF0B};

// Case and the order of the two parts don't matter, but both must be there exactly once with
// nothing else around them. Each number has exactly four hex digits: vid_4d8 with three and
// vid_004d8 with five are both refused.
INSTANTIATE_TEST_SUITE_P(
    , DeviceIdTable,
    ::testing::Values(IdCase{"vid_04d8&pid_ff0b", kBootloader}, IdCase{"VID_04D8&PID_FF0B", kBootloader},
                      IdCase{"pid_ff0b&vid_04d8", kBootloader},
                      IdCase{"vid_1234&pid_abcd", UsbDeviceId{0x1234, 0xABCD}}, IdCase{"vid_04d8", std::nullopt},
                      IdCase{"pid_ff0b", std::nullopt}, IdCase{"vid_04d8&pid_ff0b&mi_00", std::nullopt},
                      IdCase{"vid_04d8&pid_ff0b&", std::nullopt}, IdCase{"vid_04d8&&pid_ff0b", std::nullopt},
                      IdCase{"vid_04d8&vid_04d8", std::nullopt}, IdCase{"vid_4d8&pid_ff0b", std::nullopt},
                      IdCase{"vid_004d8&pid_ff0b", std::nullopt}, IdCase{"vid_04g8&pid_ff0b", std::nullopt},
                      IdCase{"vid04d8&pid_ff0b", std::nullopt}, IdCase{"", std::nullopt},
                      IdCase{nullptr, std::nullopt}));

TEST(DeviceIdString, SelectsTheBootloader)
{
    EXPECT_EQ(parseDeviceId(DeviceIdString), kBootloader);
}

struct EndpointCase {
    const char* name;
    std::uint32_t direction;
    std::optional<std::uint8_t> address;
};

class EndpointTable : public ::testing::TestWithParam<EndpointCase> {};

// Two steps lead to the address, and either can end in nullopt: the name gives the endpoint
// number, then the direction is added to it. A valid name with direction 2 therefore passes the
// first step and fails the second.
TEST_P(EndpointTable, NameAndDirectionGiveTheAddress)
{
    const auto& c = GetParam();
    const auto number = parseEndpointName(c.name);
    const auto pipe = number ? pipeAddress(*number, c.direction) : std::nullopt;
    const auto address = pipe ? std::optional<std::uint8_t>(pipe->usbAddress()) : std::nullopt;
    EXPECT_EQ(address, c.address) << (c.name ? c.name : "(null)") << " direction " << c.direction;
}

// Endpoint numbers run from 1 to 15, without a leading zero or trailing characters, and the name
// is case-sensitive. Reading sets the top bit of the address, so endpoint 15 becomes 0x80 + 0x0F =
// 0x8F.
INSTANTIATE_TEST_SUITE_P(
    , EndpointTable,
    ::testing::Values(EndpointCase{EndpointName, kWriteDirection, 0x01},
                      EndpointCase{EndpointName, kReadDirection, 0x81}, EndpointCase{EndpointName, 2, std::nullopt},
                      EndpointCase{"\\MCHP_EP2", 0, 0x02}, EndpointCase{"\\MCHP_EP15", 1, 0x8F},
                      EndpointCase{"\\MCHP_EP16", 0, std::nullopt}, EndpointCase{"\\MCHP_EP0", 0, std::nullopt},
                      EndpointCase{"\\MCHP_EP01", 0, std::nullopt}, EndpointCase{"\\MCHP_EP", 0, std::nullopt},
                      EndpointCase{"\\MCHP_EP1x", 0, std::nullopt}, EndpointCase{"\\mchp_ep1", 0, std::nullopt},
                      EndpointCase{"MCHP_EP1", 0, std::nullopt}, EndpointCase{nullptr, 0, std::nullopt}));

// A bus of scripted boards: opens fail or succeed as told, transfers answer from a queue.
struct ScriptedBus : Transport {
    // The second board has no location, so the tests can tell a board without one from a position
    // that doesn't exist only by asking for the board itself.
    std::vector<AttachedBoard> attached{{Board{"1-2", 7}, "1:7"}, {Board{"1-3", 8}, std::nullopt}};
    std::deque<std::optional<TransportError>> openFailures; // empty or nullopt: the open succeeds
    std::deque<Transferred> transfers;                      // empty: moves everything
    // Opens, writes and reads in order, with addresses in decimal: the read endpoint 0x81 appears
    // as 129. Calls to boards() and version() are not logged.
    std::vector<std::string> calls;
    int livePipes = 0;

    // Counts itself in livePipes for as long as it exists, which shows whether a closed handle
    // really released its pipe. It keeps a reference to the bus, so the bus must outlive it.
    struct Pipe : TransportPipe {
        Pipe(ScriptedBus& owner, PipeAddress pipe) : bus(owner), address(pipe) { ++bus.livePipes; }
        ~Pipe() override { --bus.livePipes; }
        Transferred write(std::span<const std::uint8_t> data, std::chrono::milliseconds timeout) override
        {
            bus.calls.push_back("write " + std::to_string(address.usbAddress()) + " " + std::to_string(data.size()) +
                                " " + std::to_string(timeout.count()));
            return bus.next(data.size());
        }
        Transferred read(std::span<std::uint8_t> into, std::chrono::milliseconds timeout) override
        {
            bus.calls.push_back("read " + std::to_string(address.usbAddress()) + " " + std::to_string(into.size()) +
                                " " + std::to_string(timeout.count()));
            // The whole span is filled whatever the scripted result is, so a test can see exactly
            // how much buffer the transport was given.
            std::fill(into.begin(), into.end(), std::uint8_t{0xAB});
            return bus.next(into.size());
        }
        ScriptedBus& bus;
        PipeAddress address;
    };

    // Takes the next scripted result, or reports the full size when none is queued. The scripted
    // count is not limited to the requested size, which lets a test play a reply longer than the
    // buffer.
    Transferred next(std::size_t size)
    {
        if (transfers.empty())
            return {size, std::nullopt};
        Transferred t = transfers.front();
        transfers.pop_front();
        return t;
    }

    std::uint32_t version() override { return 0x01020003; }
    std::vector<AttachedBoard> boards(const UsbDeviceId& id) override
    {
        return id == UsbDeviceId{kBootloaderVendorId, kBootloaderProductId} ? attached : std::vector<AttachedBoard>{};
    }
    OpenedPipe open(const Board& board, const UsbDeviceId&, PipeAddress address) override
    {
        // Logged before the scripted failure is looked at, so refused opens appear in the list
        // too.
        calls.push_back("open " + board.name + " " + std::to_string(address.usbAddress()));
        if (!openFailures.empty()) {
            // A nullopt entry is used up as well but lets this open succeed, so a later open can
            // be made to fail.
            auto failure = openFailures.front();
            openFailures.pop_front();
            if (failure)
                return *failure;
        }
        return std::make_unique<Pipe>(*this, address);
    }
};

// TransportUsb owns the bus. The raw pointer is taken before ownership moves, and it stays valid
// as long as usb does.
struct TransportUsbFixture : ::testing::Test {
    ScriptedBus* bus = nullptr;
    std::unique_ptr<TransportUsb> usb;

    void SetUp() override
    {
        auto owned = std::make_unique<ScriptedBus>();
        bus = owned.get();
        usb = std::make_unique<TransportUsb>(std::move(owned));
    }

    // Opens position 0, which is board 1-2 in the scripted list.
    UsbHandle open(std::uint32_t direction) { return usb->MPUSBOpen(0, DeviceIdString, EndpointName, direction, 0); }
};

// Each kind a transport reports leaves one number, whichever call met it, and the transport's
// hint beside it.
struct FailureCase {
    TransportFailure kind;
    std::uint32_t code;
};

class FailureTable : public TransportUsbFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTable, EveryCallLeavesTheKindsNumberAndHint)
{
    const auto [kind, code] = GetParam();
    const std::string hint = "hint " + std::to_string(code);

    // One failure is queued, so the first open uses it up and the two opens below succeed.
    bus->openFailures.push_back(TransportError{kind, hint});
    EXPECT_EQ(open(kWriteDirection), kInvalidHandle);
    EXPECT_EQ(usb->lastError(), code) << "open";
    EXPECT_EQ(usb->lastErrorHint(), hint) << "open";

    const UsbHandle w = open(kWriteDirection);
    const UsbHandle r = open(kReadDirection);
    std::array<std::uint8_t, 8> data{};
    std::uint32_t count = 99;
    // The transfer fails after 3 bytes: the call returns 0, yet the count still reports those 3.
    bus->transfers.push_back({3, TransportError{kind, hint + " write"}});
    EXPECT_EQ(usb->MPUSBWrite(w, data.data(), 8, &count, 100), 0u);
    EXPECT_EQ(count, 3u) << "what was sent before the failure";
    EXPECT_EQ(usb->lastError(), code) << "write";
    EXPECT_EQ(usb->lastErrorHint(), hint + " write");

    // A failure without a hint must clear the one left by the write, or the old text would be
    // shown with the new error.
    bus->transfers.push_back({0, TransportError{kind, {}}});
    EXPECT_EQ(usb->MPUSBRead(r, data.data(), 8, &count, 1000), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(usb->lastError(), code) << "read";
    EXPECT_EQ(usb->lastErrorHint(), "");
}

INSTANTIATE_TEST_SUITE_P(, FailureTable,
                         ::testing::Values(FailureCase{TransportFailure::NotFound, kErrorFileNotFound},
                                           FailureCase{TransportFailure::Gone, kErrorDeviceNotConnected},
                                           FailureCase{TransportFailure::Denied, kErrorAccessDenied},
                                           FailureCase{TransportFailure::TimedOut, kErrorSemTimeout},
                                           FailureCase{TransportFailure::Io, kErrorGenFailure},
                                           FailureCase{TransportFailure::Aborted, kErrorOperationAborted}));

TEST_F(TransportUsbFixture, HandlesNameOnePipeEachUntilClosed)
{
    const UsbHandle w = open(kWriteDirection);
    const UsbHandle r = open(kReadDirection);
    ASSERT_NE(w, kInvalidHandle);
    ASSERT_NE(r, kInvalidHandle);
    EXPECT_NE(w, r);
    EXPECT_EQ(bus->livePipes, 2);
    EXPECT_THAT(bus->calls, ::testing::ElementsAre("open 1-2 1", "open 1-2 129"));

    std::array<std::uint8_t, 4> data{1, 2, 3, 4};
    std::uint32_t count = 0;
    EXPECT_EQ(usb->MPUSBWrite(w, data.data(), 4, &count, 100), 1u);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(usb->MPUSBRead(r, data.data(), 4, &count, 1000), 1u);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(bus->calls.back(), "read 129 4 1000");

    usb->MPUSBClose(w);
    EXPECT_EQ(bus->livePipes, 1) << "closing the handle closes its pipe";
    // Closing w a second time must be harmless, and the write that follows must still be refused
    // as an invalid handle.
    usb->MPUSBClose(w);
    EXPECT_EQ(usb->MPUSBWrite(w, data.data(), 4, &count, 100), 0u) << "a closed handle names nothing";
    EXPECT_EQ(usb->lastError(), kErrorInvalidHandle);

    // Since numbers are not reused, a handle kept after its close can't reach a pipe opened later.
    const UsbHandle again = open(kWriteDirection);
    EXPECT_NE(again, w) << "a handle is not handed out twice";
    EXPECT_NE(again, r);
}

TEST_F(TransportUsbFixture, AHandleServesOnlyItsOwnDirection)
{
    const UsbHandle w = open(kWriteDirection);
    const UsbHandle r = open(kReadDirection);
    std::array<std::uint8_t, 4> data{1, 2, 3, 4};
    // The list ends with a handle that is open but belongs to a read pipe; it is refused like an
    // unknown one. The count starts at 99 to show that it is set to 0.
    for (const UsbHandle handle : {kInvalidHandle, UsbHandle{0}, UsbHandle{77}, r}) {
        std::uint32_t count = 99;
        EXPECT_EQ(usb->MPUSBWrite(handle, data.data(), 4, &count, 100), 0u) << handle;
        EXPECT_EQ(usb->lastError(), kErrorInvalidHandle);
        EXPECT_EQ(count, 0u);
    }
    for (const UsbHandle handle : {kInvalidHandle, UsbHandle{77}, w}) {
        std::uint32_t count = 99;
        EXPECT_EQ(usb->MPUSBRead(handle, data.data(), 4, &count, 100), 0u) << handle;
        EXPECT_EQ(usb->lastError(), kErrorInvalidHandle);
        EXPECT_EQ(count, 0u);
    }
    // The scripted read fills its buffer with 0xAB, so unchanged data means that no refused read
    // got as far as a pipe.
    EXPECT_EQ(data, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    usb->MPUSBClose(kInvalidHandle);
    EXPECT_EQ(bus->livePipes, 2);
}

TEST_F(TransportUsbFixture, ALongerReplyIsCountedButNotWrittenPastTheBuffer)
{
    const UsbHandle r = open(kReadDirection);
    std::array<std::uint8_t, 6> data{};
    // The bus reports 9 bytes for a buffer of 4. The call succeeds and passes on the 9, so a
    // caller has to compare the count with its own length; the two bytes behind the buffer stay 0.
    bus->transfers.push_back({9, std::nullopt});
    std::uint32_t count = 0;
    EXPECT_EQ(usb->MPUSBRead(r, data.data(), 4, &count, 1000), 1u);
    EXPECT_EQ(count, 9u);
    EXPECT_EQ(data, (std::array<std::uint8_t, 6>{0xAB, 0xAB, 0xAB, 0xAB, 0, 0}));
}

TEST_F(TransportUsbFixture, NamesThatSelectNoPipeNeverReachTheBus)
{
    struct OpenCase {
        const char* id;
        const char* endpoint;
        std::uint32_t direction;
    };
    for (const OpenCase& c :
         {OpenCase{DeviceIdString, "\\MCHP_EP0", kWriteDirection}, OpenCase{DeviceIdString, EndpointName, 2},
          OpenCase{"vid_04d8", EndpointName, kReadDirection}, OpenCase{nullptr, EndpointName, kReadDirection}}) {
        // Both ways of opening have to refuse these names, by position and by identity, and the
        // empty call log at the end shows that no open was tried.
        EXPECT_EQ(usb->MPUSBOpen(0, c.id, c.endpoint, c.direction, 0), kInvalidHandle) << c.endpoint;
        EXPECT_EQ(usb->lastError(), kErrorFileNotFound);
        EXPECT_EQ(usb->openBoard(Board{"1-2", 7}, c.id, c.endpoint, c.direction), kInvalidHandle);
        EXPECT_EQ(usb->lastError(), kErrorFileNotFound);
    }
    EXPECT_TRUE(bus->calls.empty());
}

TEST_F(TransportUsbFixture, ListsTheBoardsByPositionAndIdentity)
{
    EXPECT_EQ(usb->MPUSBGetDLLVersion(), 0x01020003u);
    EXPECT_EQ(usb->MPUSBGetDeviceCount(DeviceIdString), 2);
    EXPECT_EQ(usb->MPUSBGetDeviceCount("vid_04d8&pid_0001"), 0);
    // An id that can't be parsed counts as no boards, the same answer as for an id that nothing
    // matches.
    EXPECT_EQ(usb->MPUSBGetDeviceCount("no id"), 0);
    EXPECT_EQ(usb->boardAt(1, DeviceIdString), (Board{"1-3", 8}));
    // A position past the end gives an empty Board rather than an error.
    EXPECT_TRUE(usb->boardAt(2, DeviceIdString).empty());
    EXPECT_EQ(usb->instanceLocation(0), "1:7");
    EXPECT_EQ(usb->instanceLocation(1), std::nullopt);
    EXPECT_EQ(usb->instanceLocation(2), std::nullopt);
    ASSERT_EQ(usb->attachedBoards(DeviceIdString).size(), 2u);

    // By position: the board there now; by identity: that board, wherever it sits.
    EXPECT_NE(usb->MPUSBOpen(1, DeviceIdString, EndpointName, kWriteDirection, 0), kInvalidHandle);
    // This board is not in the scripted list, yet the open succeeds: the identity goes to the
    // transport as given, without a lookup by position.
    EXPECT_NE(usb->openBoard(Board{"1-9", 4}, DeviceIdString, EndpointName, kReadDirection), kInvalidHandle);
    EXPECT_THAT(bus->calls, ::testing::ElementsAre("open 1-3 1", "open 1-9 129"));
}

} // namespace
