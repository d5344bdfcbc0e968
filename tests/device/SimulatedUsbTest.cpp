/*
 * Drives DeviceLink against SimulatedUsbLibrary, so that requests travel from the link's
 * SendBuffer through simulated pipes to a BootloaderModel and the replies come back in
 * ReceiveBuffer. The tests look at both ends: the result of TransferPacket, and the memory and
 * requests the model recorded. Faults added to the library are matched by exchange number, by
 * address or by board name, which makes the order of the transfers part of several tests. A link
 * must be bound to a board by detection or bindBoard where the test depends on which board
 * answers.
 */
#include <gtest/gtest.h>

#include <memory>

#include "device/DeviceLink.h"
#include "device/sim/SimulatedUsb.h"
#include "report/Log.h"
#include "support/FakeUsb.h"
#include "wire/Commands.h"
#include "wire/Targets.h"

using namespace pindrel;
using namespace pindrel::test;

namespace {

// The link takes the library, log and message box in its constructor, so it is declared after
// them: members are built in declaration order.
struct SimFixture : ::testing::Test {
    SimulatedUsbLibrary usb;
    LineLog log;
    RecordingMessageBox box;
    DeviceLink link{usb, log, box};

    // These tests call TransferPacket without a detection first, so the flag is set by hand.
    void SetUp() override { link.DevicePresent = true; }

    // Builds a request in the link's own buffer and runs one exchange. The caller gives both byte
    // counts: a 16-byte write sends 5 header bytes plus 16 data bytes, 21, and expects 1 back,
    // while a 16-byte read sends 5 and expects 21. The data has to fit in the buffer behind the
    // header.
    std::int32_t request(std::uint8_t command, std::uint8_t length, std::int32_t address,
                         std::vector<std::uint8_t> data, std::uint8_t send, std::uint8_t expect)
    {
        link.SendBuffer[kCommandByte] = command;
        link.SendBuffer[kLengthByte] = length;
        setRequestAddress(link.SendBuffer, address);
        std::copy(data.begin(), data.end(), link.SendBuffer.begin() + kDataByte);
        return link.TransferPacket(send, expect);
    }
};

} // namespace

TEST_F(SimFixture, AnswersEveryCommandWithItsReplyLength)
{
    usb.attach();
    auto model = usb.model(0);
    EXPECT_EQ(request(CmdReadVersion, 0, 0, {}, 1, 4), kResultOk);
    EXPECT_EQ(link.ReceiveBuffer[2], 2);
    EXPECT_EQ(link.ReceiveBuffer[3], 1);

    // The erase covers 0x840 to 0x87F, so the write at 0x850 lands in erased flash.
    EXPECT_EQ(request(CmdEraseFlash, 1, 0x840, {}, 5, 1), kResultOk);
    EXPECT_EQ(request(CmdWriteFlash, 16, 0x850, std::vector<std::uint8_t>(16, 0x3C), 21, 1), kResultOk);
    EXPECT_EQ(request(CmdReadFlash, 16, 0x850, {}, 5, 21), kResultOk);
    EXPECT_EQ(link.ReceiveBuffer[1], 16);
    EXPECT_EQ(link.ReceiveBuffer[5], 0x3C);
    EXPECT_EQ(request(CmdWriteEeprom, 2, 0xFE, {0, 0}, 7, 1), kResultOk);
    EXPECT_EQ(model->eeprom()[0xFE], 0);
    EXPECT_EQ(model->eeprom()[0xFF], 0);
    // A reset expects no reply bytes, hence the 0, and the model's flag shows that the request
    // arrived.
    EXPECT_EQ(request(CmdReset, 0, 0, {}, 1, 0), kResultOk);
    EXPECT_TRUE(model->resetReceived());
    EXPECT_EQ(usb.openPipeCount(), 0u);
}

TEST_F(SimFixture, FlashProgramsLikeFlashAndGuardsTheBootloader)
{
    usb.attach(kTargets[1].flashSize);
    auto model = usb.model(0);
    // Programming can turn ones into zeros but not back: 0xF0 followed by 0x0F leaves 0xF0 & 0x0F
    // = 0x00.
    request(CmdWriteFlash, 16, 0x900, std::vector<std::uint8_t>(16, 0xF0), 21, 1);
    request(CmdWriteFlash, 16, 0x900, std::vector<std::uint8_t>(16, 0x0F), 21, 1);
    EXPECT_EQ(model->flash()[0x900], 0x00) << "writing without an erase only clears bits";
    // 0x910 is rounded down to its 64-byte block, 0x900 to 0x93F, which is why the byte at 0x900
    // is erased too.
    request(CmdEraseFlash, 1, 0x910, {}, 5, 1);
    EXPECT_EQ(model->flash()[0x900], 0xFF) << "the erase clears the aligned 64-byte block";
    EXPECT_TRUE(model->refused().empty());

    // One request falls just below 0x800, in the bootloader, and the other just past the end of
    // this target's flash. The model lists both as refused in order of arrival, and the bootloader
    // byte keeps its value.
    request(CmdEraseFlash, 1, 0x7C0, {}, 5, 1);
    request(CmdWriteFlash, 16, 0x6000, std::vector<std::uint8_t>(16, 0), 21, 1);
    ASSERT_EQ(model->refused().size(), 2u);
    EXPECT_EQ(model->refused()[0].address, 0x7C0u);
    EXPECT_EQ(model->refused()[1].address, 0x6000u);
    EXPECT_EQ(model->flash()[0x7C0], BootloaderModel::bootloaderByte(0x7C0));
}

TEST_F(SimFixture, InstancesAddressTheirOwnDevice)
{
    usb.attach();
    usb.attach();
    // The last argument is the instance, the position of the board on the bus, counted from 0.
    DeviceLink second(usb, log, box, 1);
    second.DevicePresent = true;
    second.SendBuffer[kCommandByte] = CmdEraseFlash;
    second.SendBuffer[kLengthByte] = 1;
    setRequestAddress(second.SendBuffer, 0x800);
    second.TransferPacket(5, 1);
    EXPECT_TRUE(usb.model(0)->requests().empty());
    EXPECT_EQ(usb.model(1)->requests().size(), 1u);
    EXPECT_EQ(usb.instanceLocation(1), "1:3");
}

// Three boards, a link on the middle one, that board taken off between two exchanges: the link
// fails as a board that is gone, and the board that moved up into its place receives nothing.
TEST(BoardIdentity, LinkOfADetachedBoardFailsAndItsNeighbourReceivesNothing)
{
    SimulatedUsbLibrary usb;
    const int first = usb.attach();
    const int middle = usb.attach();
    usb.attach();
    const auto firstModel = usb.model(0);
    const auto neighbour = usb.model(2);
    LineLog log;
    RecordingMessageBox box;
    DeviceLink link(usb, log, box, 1);
    ASSERT_TRUE(link.DetectDevices());
    link.DevicePresent = true;
    EXPECT_EQ(link.board().name, "1-" + std::to_string(middle));
    link.SendBuffer[kCommandByte] = CmdEraseFlash;
    link.SendBuffer[kLengthByte] = 1;
    setRequestAddress(link.SendBuffer, 0x800);
    // This exchange has to succeed, so that the failure further down can only come from the
    // detach.
    ASSERT_EQ(link.TransferPacket(5, 1), kResultOk);

    usb.detach(middle);
    // Without this shift the test would prove nothing: position 1 must now hold a different board,
    // one that a link working by position would erase.
    ASSERT_EQ(usb.model(1), neighbour) << "the third board moved up to position 1";
    EXPECT_EQ(link.TransferPacket(5, 1), kResultNoPipe);
    EXPECT_EQ(link.lastPipeError(), kErrorFileNotFound);
    EXPECT_TRUE(neighbour->requests().empty());
    EXPECT_TRUE(firstModel->requests().empty());
    EXPECT_EQ(usb.openPipeCount(), 0u);
    EXPECT_EQ(usb.boardAt(0, DeviceIdString).name, "1-" + std::to_string(first));
}

// A detection binds the link anew: the window's instance 0 is whatever board is first then.
TEST(BoardIdentity, EveryDetectionTakesTheBoardNowAtTheInstance)
{
    SimulatedUsbLibrary usb;
    const int first = usb.attach();
    const int second = usb.attach();
    LineLog log;
    RecordingMessageBox box;
    DeviceLink link(usb, log, box);
    ASSERT_TRUE(link.DetectDevices());
    EXPECT_EQ(link.board(), (Board{"1-" + std::to_string(first), static_cast<std::uint32_t>(first)}));
    usb.detach(first);
    ASSERT_TRUE(link.DetectDevices());
    EXPECT_EQ(link.board(), (Board{"1-" + std::to_string(second), static_cast<std::uint32_t>(second)}));
    link.DevicePresent = true;
    link.SendBuffer[kCommandByte] = CmdReadVersion;
    EXPECT_EQ(link.TransferPacket(1, 4), kResultOk);
    // Position 0 is now the second board. Its single request is the version read, so detection
    // itself sent the model none.
    EXPECT_EQ(usb.model(0)->requests().size(), 1u);
}

// unplug@N takes off the board whose exchange N is, and only that one: the count drops, the
// boards behind it move up, the others go on.
TEST(SimulatedUnplug, TakesOffOnlyTheBoardThatCarriesTheExchange)
{
    SimulatedUsbLibrary usb;
    for (int i = 0; i < 3; ++i)
        usb.attach();
    const auto third = usb.model(2);
    LineLog log;
    RecordingMessageBox box;
    std::vector<std::unique_ptr<DeviceLink>> links;
    // All links are bound while the three boards are still attached, so that link i belongs to
    // board i even after positions shift.
    for (std::uint32_t i = 0; i < 3; ++i) {
        links.push_back(std::make_unique<DeviceLink>(usb, log, box, i));
        ASSERT_TRUE(links.back()->DetectDevices());
        links.back()->DevicePresent = true;
        links.back()->SendBuffer[kCommandByte] = CmdReadVersion;
    }
    // Exchanges 1 to 3 go to boards 1, 2, 3 in turn; exchange 5 is the middle board's second.
    usb.addFault({SimFault::Kind::Unplug, 5, 0});
    for (auto& link : links)
        ASSERT_EQ(link->TransferPacket(1, 4), kResultOk);
    // This is exchange 4. The next one, by the middle board, is number 5 and meets the fault.
    EXPECT_EQ(links[0]->TransferPacket(1, 4), kResultOk);
    EXPECT_EQ(links[1]->TransferPacket(1, 4), kResultNoPipe);
    EXPECT_EQ(usb.MPUSBGetDeviceCount(DeviceIdString), 2);
    EXPECT_EQ(usb.model(1), third);
    EXPECT_EQ(links[2]->TransferPacket(1, 4), kResultOk);
    EXPECT_EQ(links[1]->TransferPacket(1, 4), kResultNoPipe) << "gone for good";
    // The third board answered exchange 3 and the one after the unplug, and got nothing meant for
    // the middle board.
    EXPECT_EQ(third->requests().size(), 2u);
}

// One row of the fault table. PrintTo makes GoogleTest show the row's name in place of a dump of
// its bytes.
struct FaultCase {
    const char* name;
    friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
    SimFault fault;
    std::int32_t result; // of exchange 2, a read of 16 bytes at 0x800
    // Message boxes counted after both exchanges, so a box raised by the first would also fail the
    // row.
    std::size_t boxes;
};

// SimFixture already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class FaultTable : public SimFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTable, HitsTheNamedExchangeOnly)
{
    usb.attach();
    usb.addFault(GetParam().fault);
    // The faults in the table name exchange 2, so the first read must pass untouched.
    EXPECT_EQ(request(CmdReadFlash, 16, 0x800, {}, 5, 21), kResultOk);
    EXPECT_EQ(request(CmdReadFlash, 16, 0x800, {}, 5, 21), GetParam().result);
    EXPECT_EQ(box.messages.size(), GetParam().boxes);
    EXPECT_EQ(usb.openPipeCount(), 0u);
}

// Unplug and ShortRead show up in the result alone, while Timeout and WriteFail also raise a
// message box. The Announce row still returns kResultOk without a box. The row name becomes part
// of the test name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(SimulatedUsb, FaultTable,
                         ::testing::Values(FaultCase{"Unplug", {SimFault::Kind::Unplug, 2, 0}, kResultNoPipe, 0},
                                           FaultCase{"ShortRead", {SimFault::Kind::ShortRead, 2, 0}, kResultShort, 0},
                                           FaultCase{"Timeout", {SimFault::Kind::Timeout, 2, 0}, kResultFailed, 1},
                                           FaultCase{"WriteFail", {SimFault::Kind::WriteFail, 2, 0}, kResultFailed, 1},
                                           FaultCase{"Announce", {SimFault::Kind::Announce, 2, 61}, kResultOk, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SimFixture, UnplugStaysForEveryLaterExchangeAndCount)
{
    usb.attach();
    usb.addFault({SimFault::Kind::Unplug, 1, 0});
    EXPECT_EQ(request(CmdReadFlash, 16, 0x800, {}, 5, 21), kResultNoPipe);
    EXPECT_EQ(usb.MPUSBGetDeviceCount(DeviceIdString), 0);
    // The fault names exchange 1 alone; this later exchange fails because the board is no longer
    // attached.
    EXPECT_EQ(request(CmdReadFlash, 16, 0x800, {}, 5, 21), kResultNoPipe);
}

TEST_F(SimFixture, StuckByteReadsBackDifferent)
{
    usb.attach();
    // For this kind the last number is the flash address, here 0x805, not a count.
    usb.addFault({SimFault::Kind::StuckByte, 0, 0x805});
    request(CmdWriteFlash, 16, 0x800, std::vector<std::uint8_t>(16, 0x12), 21, 1);
    request(CmdReadFlash, 16, 0x800, {}, 5, 21);
    // Data starts at index 5 of the reply, so 0x805 is at 5 + 5. Its neighbour takes the new
    // value, while the stuck byte stays erased at 0xFF.
    EXPECT_EQ(link.ReceiveBuffer[5 + 4], 0x12);
    EXPECT_EQ(link.ReceiveBuffer[5 + 5], 0xFF);
}

TEST_F(SimFixture, VirtualTimingAddsModelledTimeWithoutSleeping)
{
    usb.attach();
    usb.setTiming({SimTiming::Mode::Virtual, 1.0, 2.0, 2.0, 0.0});
    request(CmdEraseFlash, 1, 0x800, {}, 5, 1);
    request(CmdWriteFlash, 16, 0x800, std::vector<std::uint8_t>(16, 0), 21, 1);
    request(CmdReadFlash, 16, 0x800, {}, 5, 21);
    // Each exchange costs 1 ms on the bus; the erase and the write add 2 ms of chip time and the
    // read adds none. That gives 3 + 3 + 1 ms, in microseconds.
    EXPECT_DOUBLE_EQ(usb.virtualTimeUs(), 3000.0 + 3000.0 + 1000.0);
}

TEST(SimTiming, ChipTimeOfEachRequestWithoutTheBus)
{
    const SimTiming timing{SimTiming::Mode::RealTime, 1.0, 2.0, 3.0, 0.5};
    struct Case {
        std::vector<std::uint8_t> request;
        double chip;
    };
    // Erase time grows with the block count, so 4 blocks take 4 * 2.0 = 8.0 ms. A write costs 3.0
    // ms both for 16 flash bytes and for 2 EEPROM bytes. A request cut off before its length, or
    // an empty one, has no chip time, but exchangeMs still adds the bus millisecond.
    const Case cases[] = {
        {{CmdEraseFlash, 1, 0x00, 0x08, 0}, 2.0},
        {{CmdEraseFlash, 4, 0x00, 0x08, 0}, 8.0},
        {{CmdWriteFlash, 16, 0x00, 0x08, 0}, 3.0},
        {{CmdWriteEeprom, 2, 0xFE, 0, 0}, 3.0},
        {{CmdReadFlash, 16, 0x00, 0x08, 0}, 0.5},
        {{CmdReadVersion, 0, 0, 0, 0}, 0.0},
        {{CmdEraseFlash}, 0.0},
        {{}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.request));
        EXPECT_DOUBLE_EQ(chipMs(timing, c.request), c.chip);
        EXPECT_DOUBLE_EQ(exchangeMs(timing, c.request), 1.0 + c.chip);
    }
}

// A fault aimed at one board counts that board's exchanges alone, over all its attachments:
// unplug@2:1-2 takes board 1-2 off at its own second exchange, whatever the others did, and
// the same port plugged in again is not hit a second time.
TEST(SimulatedUnplug, AFaultForOneBoardCountsThatBoardsExchanges)
{
    SimulatedUsbLibrary usb;
    usb.attachAt(1, std::make_shared<BootloaderModel>());
    usb.attachAt(2, std::make_shared<BootloaderModel>());
    usb.addFault({SimFault::Kind::Unplug, 2, 0, "1-2"});
    LineLog log;
    RecordingMessageBox box;
    // Binds a new link to the board with the given name rather than by position. The lookup
    // happens at the call, so a board plugged in later needs a new link even if its name is the
    // same.
    const auto linkTo = [&](const std::string& name) {
        auto link = std::make_unique<DeviceLink>(usb, log, box);
        for (const AttachedBoard& b : usb.attachedBoards(DeviceIdString))
            if (b.board.name == name)
                link->bindBoard(b.board);
        link->DevicePresent = true;
        link->SendBuffer[kCommandByte] = CmdReadVersion;
        return link;
    };
    auto one = linkTo("1-1");
    auto two = linkTo("1-2");
    // Three exchanges here carry the bus past its second exchange, so a count shared by all boards
    // would unplug 1-1.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(one->TransferPacket(1, 4), kResultOk) << "board 1-1 is not counted";
    EXPECT_EQ(two->TransferPacket(1, 4), kResultOk);
    EXPECT_EQ(two->TransferPacket(1, 4), kResultNoPipe) << "its own second exchange";
    EXPECT_EQ(usb.MPUSBGetDeviceCount(DeviceIdString), 1);

    usb.attachAt(2, std::make_shared<BootloaderModel>());
    auto again = linkTo("1-2");
    // The port's count goes on at 3, 4 and 5. If it started again with the new attachment, the
    // exchange at i = 1 would be the second and hit the fault again.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(again->TransferPacket(1, 4), kResultOk) << "exchange " << i + 3 << " of the port";
}
