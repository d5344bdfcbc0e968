#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/sim/SimulatedUsb.h"
#include "protocol/BoardWatcher.h"

using namespace pindrel;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> names(const std::vector<AttachedBoard>& boards)
{
    std::vector<std::string> out;
    for (const AttachedBoard& b : boards)
        out.push_back(b.board.name);
    return out;
}

std::vector<std::string> names(const std::vector<Board>& boards)
{
    std::vector<std::string> out;
    for (const Board& b : boards)
        out.push_back(b.name);
    return out;
}

} // namespace

// A board plugged in again is a new arrival; one that stays is reported once.
TEST(BoardWatcher, ChangesNameEachArrivalAndDepartureOnce)
{
    SimulatedUsbLibrary usb;
    BoardWatcher watcher(usb);
    const int first = usb.attach();
    const int second = usb.attach();
    const std::string a = "1-" + std::to_string(first), b = "1-" + std::to_string(second);

    auto c = watcher.changes();
    EXPECT_EQ(names(c.arrived), (std::vector<std::string>{a, b}));
    EXPECT_TRUE(c.left.empty());

    c = watcher.changes();
    EXPECT_TRUE(c.arrived.empty() && c.left.empty()) << "nothing moved";

    usb.detach(first);
    const int third = usb.attach();
    c = watcher.changes();
    EXPECT_EQ(names(c.arrived), (std::vector<std::string>{"1-" + std::to_string(third)}));
    EXPECT_EQ(names(c.left), (std::vector<std::string>{a}));
}

TEST(BoardWatcher, WaitEndsAsTheFirstOfReadyTimeOutAndCancel)
{
    SimulatedUsbLibrary usb;
    struct Case {
        const char* name;
        int readyAtCall; // 0: never
        bool cancelAtStart;
        std::optional<BoardWatcher::Clock::duration> limit;
        BoardWatcher::WaitEnd end;
        int readyCalls;
        unsigned waitingCalls;
    };
    for (const Case& c : {
             Case{"ready at once", 1, false, 0s, BoardWatcher::WaitEnd::Ready, 1, 0},
             Case{"ready on the third look", 3, false, std::nullopt, BoardWatcher::WaitEnd::Ready, 3, 2},
             Case{"no time at all", 0, false, 0s, BoardWatcher::WaitEnd::TimedOut, 1, 1},
             Case{"cancelled before the first look", 1, true, std::nullopt, BoardWatcher::WaitEnd::Cancelled, 0, 0},
         }) {
        BoardWatcher watcher(
            usb, [&c] { return c.cancelAtStart; }, 1ms);
        int readyCalls = 0;
        unsigned waitingCalls = 0;
        std::vector<unsigned> rounds;
        const auto end = watcher.waitUntil([&] { return ++readyCalls == c.readyAtCall; }, c.limit,
                                           [&](unsigned round, BoardWatcher::Clock::duration) {
                                               rounds.push_back(round);
                                               ++waitingCalls;
                                           });
        EXPECT_EQ(end, c.end) << c.name;
        EXPECT_EQ(readyCalls, c.readyCalls) << c.name;
        EXPECT_EQ(waitingCalls, c.waitingCalls) << c.name;
        for (unsigned i = 0; i < rounds.size(); ++i)
            EXPECT_EQ(rounds[i], i) << c.name;
    }
}

// A cancel that comes while waiting ends the wait at the next look.
TEST(BoardWatcher, CancelDuringTheWaitStopsIt)
{
    SimulatedUsbLibrary usb;
    bool cancel = false;
    BoardWatcher watcher(
        usb, [&cancel] { return cancel; }, 1ms);
    int readyCalls = 0;
    const auto end = watcher.waitUntil([&] { return ++readyCalls == 10; }, std::nullopt,
                                       [&](unsigned round, BoardWatcher::Clock::duration) { cancel = round == 1; });
    EXPECT_EQ(end, BoardWatcher::WaitEnd::Cancelled);
    EXPECT_EQ(readyCalls, 2);
}

TEST(BoardWatcher, BootloaderAnswersOnlyForABoardThatIsThere)
{
    SimulatedUsbLibrary usb;
    const int id = usb.attach();
    BoardWatcher watcher(usb);
    const std::vector<AttachedBoard> boards = watcher.look();
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_TRUE(bootloaderAnswers(usb, 0, boards[0].board));
    usb.detach(id);
    usb.attach();
    EXPECT_FALSE(bootloaderAnswers(usb, 0, boards[0].board)) << "another board now sits at instance 0";
}
