/*
 * Tests the simulated bench from its parts up to the whole: a player that applies timed plug and
 * unplug events to a simulated bus, and the bench that adds settings, faults and memory files to
 * it. The player takes its time as an argument, so those tests need no waiting. The bench runs on
 * its own clock, so its tests use only times that are due at once or an hour away. Memory is
 * checked by a round trip: a model is saved to a file, a bench loads it, and a real DeviceLink
 * reads the byte back over the simulated bus.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/DeviceLink.h"
#include "device/sim/SimBench.h"
#include "device/sim/SimMemory.h"
#include "device/sim/SimPlan.h"
#include "report/Error.h"
#include "report/Log.h"
#include "support/FakeUsb.h"
#include "support/TempDir.h"
#include "wire/Commands.h"
#include "wire/UsbIds.h"

using namespace pindrel;
using namespace pindrel::test;

namespace {

// Keeps the order in which the library lists the boards, and the cases below rely on it: a board
// on 1-3 plugged in before one on 1-1 is expected first.
std::vector<std::string> boardNames(UsbLibrary& usb)
{
    std::vector<std::string> names;
    for (const AttachedBoard& attached : usb.attachedBoards(DeviceIdString))
        names.push_back(attached.board.name);
    return names;
}

// The clock's duration counts whole ticks, so a fractional number of seconds needs the explicit
// cast.
std::chrono::steady_clock::duration seconds(double value)
{
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(value));
}

// Makes a separate model for each entry. The player takes entry k-1 for port k, so "1-2" gets the
// second one.
std::vector<std::shared_ptr<BootloaderModel>> freshBoards(std::size_t count)
{
    std::vector<std::shared_ptr<BootloaderModel>> boards;
    for (std::size_t i = 0; i < count; ++i)
        boards.push_back(std::make_shared<BootloaderModel>());
    return boards;
}

// The first flash byte of the program, as the first board on the bus answers a read for it.
std::uint8_t programByte(UsbLibrary& usb)
{
    LineLog log;
    RecordingMessageBox box;
    DeviceLink link{usb, log, box};
    // TransferPacket makes no library call unless this is set.
    link.DevicePresent = true;
    link.SendBuffer[kCommandByte] = CmdReadFlash;
    link.SendBuffer[kLengthByte] = 1;
    setRequestAddress(link.SendBuffer, BootloaderModel::kBootloaderEnd);
    // Five request bytes go out, and the reply to a one-byte read is six long. The check is
    // non-fatal because a fatal one cannot be used in a function that returns a value, so after a
    // failure the returned byte means nothing.
    EXPECT_EQ(link.TransferPacket(5, 6), kResultOk);
    return link.ReceiveBuffer[kDataByte];
}

// Sets the first byte after the bootloader, the same address that the function above reads, and
// saves the whole model.
void writeMemory(const std::string& path, std::uint8_t programByte)
{
    BootloaderModel model;
    model.flash()[BootloaderModel::kBootloaderEnd] = programByte;
    saveSimMemory(model, path);
}

} // namespace

// The plan's events are applied once each, when they are due, in order, whatever the times of
// the calls that look.
TEST(SimPlanPlayer, AppliesWhatIsDueByEachLook)
{
    struct Case {
        const char* plan;
        std::vector<double> looks; // seconds after the start
        std::vector<std::string> attached;
    };
    // An event is due at its exact time: "attach@1" does nothing at 0.5 and plugs in at 1. Looking
    // again at 2 must not plug the board in twice. In the row with two attaches and a detach, the
    // look at 0 plugs in 1-1 and 1-2, and the look at 1 takes 1-1 away, leaving 1-2.
    for (const Case& c : {
             Case{"attach@1:1-1", {0.5}, {}},
             Case{"attach@1:1-1", {1}, {"1-1"}},
             Case{"attach@1:1-1", {1, 2, 2}, {"1-1"}},
             Case{"attach@0:1-3,attach@2:1-1", {1}, {"1-3"}},
             Case{"attach@0:1-3,attach@2:1-1", {0, 5}, {"1-3", "1-1"}},
             Case{"attach@0:1-1,detach@1:1-1", {1}, {}},
             Case{"attach@0:1-1,attach@0:1-2,detach@1:1-1", {0, 1}, {"1-2"}},
             Case{"attach@0:1-1,detach@1:1-1,attach@2:1-1", {0, 1, 3}, {"1-1"}},
         }) {
        const auto plan = parseSimPlan(c.plan);
        SimulatedUsbLibrary usb;
        // The player refuses a list that is too short for the plan's ports, so the plan itself
        // gives the number of models.
        SimPlanPlayer player(plan, freshBoards(static_cast<std::size_t>(simPlanPorts(plan))));
        for (const double look : c.looks)
            player.play(usb, seconds(look));
        EXPECT_EQ(boardNames(usb), c.attached) << c.plan;
    }
}

TEST(SimPlanPlayer, ABoardPluggedInAgainIsTheSameBoardWithItsMemory)
{
    const auto boards = freshBoards(2);
    SimulatedUsbLibrary usb;
    SimPlanPlayer player(parseSimPlan("attach@0:1-2,detach@1:1-2,attach@2:1-2"), boards);
    // One late look applies all three events in their order, so the board ends up plugged in.
    player.play(usb, seconds(3));
    ASSERT_EQ(usb.attachedCount(), 1u);
    // Compares shared pointers: the board is the very same model, not a copy, and so still has its
    // flash contents.
    EXPECT_EQ(usb.model(0), boards[1]);
}

// The plan plugs in a single board, but port 3 needs a third entry in the list, so two models are
// not enough.
TEST(SimPlanPlayer, RefusesAPlanWithPortsItHasNoBoardFor)
{
    EXPECT_THROW(SimPlanPlayer(parseSimPlan("attach@0:1-3"), freshBoards(2)), std::invalid_argument);
}

// The boards are plugged in together once their time has come, or as the plan has them.
TEST(SimBench, PlugsInTheBoardsWhenTheyAreDue)
{
    struct Case {
        std::size_t boards;
        double attachAfter;
        const char* plan;
        std::vector<std::string> attached;
    };
    // A plan overrides both other settings: with one board, a delay of an hour and "attach@0:1-2",
    // the board is there at once and on port 2. Without a plan the delay applies to all the boards
    // together.
    for (const Case& c : {
             Case{2, 0, "", {"1-1", "1-2"}},
             Case{0, 0, "", {}},
             Case{2, 3600, "", {}},
             Case{1, 0, "attach@0:1-3", {"1-3"}},
             Case{1, 0, "attach@3600:1-1", {}},
             Case{1, 3600, "attach@0:1-2", {"1-2"}},
         }) {
        SimBenchSettings settings;
        settings.boards = c.boards;
        settings.attachAfter = c.attachAfter;
        // No plan is the setting left untouched, not an empty text given to the parser.
        if (*c.plan != '\0')
            settings.plan = parseSimPlan(c.plan);
        SimBench bench(std::move(settings));
        EXPECT_EQ(boardNames(bench), c.attached) << c.boards << " " << c.attachAfter << " " << c.plan;
        // The count has to agree with the list, as callers may use either one.
        EXPECT_EQ(bench.MPUSBGetDeviceCount(DeviceIdString), static_cast<std::int32_t>(c.attached.size()));
    }
}

TEST(SimBench, TheFaultsReachTheBus)
{
    struct Case {
        std::vector<SimFault> faults;
        bool replied;
        std::uint8_t versionByte; // byte 3 of the version reply
    };
    // The timeout is aimed at exchange 1, which is the only one each new bench sees, so no reply
    // comes. The bad version still replies, but with 2 in byte 3 where a board without faults has
    // 1.
    for (const Case& c : {Case{{}, true, 1}, Case{{SimFault(SimFault::Kind::Timeout, 1)}, false, 0},
                          Case{{SimFault(SimFault::Kind::BadVersion)}, true, 2}}) {
        SimBenchSettings settings;
        settings.faults = c.faults;
        SimBench bench(std::move(settings));
        LineLog log;
        RecordingMessageBox box;
        DeviceLink link{bench, log, box};
        link.DevicePresent = true;
        link.SendBuffer[kCommandByte] = CmdReadVersion;
        const bool replied = link.TransferPacket(1, 4) == kResultOk;
        EXPECT_EQ(replied, c.replied) << c.faults.size();
        // Without a reply the receive buffer holds no version byte to compare.
        if (replied) {
            EXPECT_EQ(link.ReceiveBuffer[3], c.versionByte) << c.faults.size();
        }
    }
}

// Each board's memory comes from its own file: the plan's port k from the (k-1)th.
TEST(SimBench, LoadsEachBoardsMemoryFromItsFile)
{
    TempDir dir;
    const std::string memory = dir.file("board.hex");
    // File numbers start at 0 and port numbers at 1.
    writeMemory(simMemoryPath(memory, 0), 0x12);
    writeMemory(simMemoryPath(memory, 1), 0x34);
    struct Case {
        const char* plan;
        std::uint8_t byte;
    };
    // In the last row only port 2 has a board, so it is the first on the bus and must answer 0x34
    // from the second file.
    for (const Case& c : {Case{"", 0x12}, Case{"attach@0:1-1", 0x12}, Case{"attach@0:1-2", 0x34}}) {
        SimBenchSettings settings;
        settings.memoryFile = memory;
        if (*c.plan != '\0')
            settings.plan = parseSimPlan(c.plan);
        SimBench bench(std::move(settings));
        EXPECT_EQ(programByte(bench), c.byte) << c.plan;
    }
}

TEST(SimBench, SavesEveryBoardsMemoryPluggedInOrNot)
{
    TempDir dir;
    const std::string memory = dir.file("board.hex");
    SimBenchSettings settings;
    settings.memoryFile = memory;
    // The event is an hour away, so nothing is plugged in during the test. Port 2 in the plan
    // still gives the bench two boards, and both get a file.
    settings.plan = parseSimPlan("attach@3600:1-2");
    const SimBench bench(std::move(settings));
    // Building the bench creates no memory file; only saving does.
    EXPECT_FALSE(std::filesystem::exists(simMemoryPath(memory, 0)));
    bench.saveMemory();
    EXPECT_TRUE(std::filesystem::exists(simMemoryPath(memory, 0)));
    EXPECT_TRUE(std::filesystem::exists(simMemoryPath(memory, 1)));
}

TEST(SimBench, AnotherBenchMayNotUseTheFilesUntilTheFirstHasGone)
{
    // Declared first and so destroyed last, after the benches that use files in it.
    TempDir dir;
    SimBenchSettings settings;
    settings.memoryFile = dir.file("board.hex");
    // Held by pointer so that the test can end its life midway. The settings are copied, not
    // moved, because two more benches are built from them.
    auto first = std::make_unique<SimBench>(settings);
    EXPECT_THROW(SimBench{settings}, FileAccessError);
    first.reset();
    EXPECT_NO_THROW(SimBench{settings});
}

// Saving the memory must overwrite neither the run's own file nor another board's.
TEST(SimBench, RefusesAMemoryFileThatIsAnotherFile)
{
    TempDir dir;
    const std::string memory = dir.file("board.hex");
    const std::string second = simMemoryPath(memory, 1);
    // Two names of one file, as a link makes them: a hard one, which Windows makes without privileges.
    writeMemory(memory, 0xFF);
    // The two paths differ as text, so comparing names alone would miss that they are one file.
    std::filesystem::create_hard_link(memory, second);
    const std::string other = dir.file("other.hex");
    const std::string third = dir.file("run-2.hex");
    struct Case {
        std::string memory;
        std::size_t boards;
        std::string runFile;
        std::string error; // empty: taken
    };
    // The linked second name does no harm with one board, which never uses it. The run file is
    // checked against every board's file: with three boards on run.hex the third one uses
    // run-2.hex, and that clashes although no such file exists yet.
    for (const Case& c : {
             Case{memory, 1, "", ""},
             Case{memory, 1, other, ""},
             Case{memory, 1, memory,
                  memory + " is the same file as " + memory + ", which saving the simulated memory would overwrite"},
             Case{dir.file("run.hex"), 3, third,
                  third + " is the same file as " + third + ", which saving the simulated memory would overwrite"},
             Case{memory, 2, other,
                  second + " is the same file as " + memory + ": each simulated device needs a file of its own"},
         }) {
        SimBenchSettings settings;
        settings.boards = c.boards;
        settings.memoryFile = c.memory;
        settings.runFile = c.runFile;
        // Either way out is compared with the expected text: a bench that gets built needs an
        // empty one, and a refusal needs the exact message.
        try {
            const SimBench bench(std::move(settings));
            EXPECT_EQ(c.error, "") << c.memory << " " << c.boards << " " << c.runFile;
        } catch (const SimMemoryClash& e) {
            EXPECT_EQ(e.what(), c.error) << c.memory << " " << c.boards << " " << c.runFile;
        }
    }
}
