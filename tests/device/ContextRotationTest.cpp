/*
 * Checks when a rotation hands out the libusb context it has and when it makes another, depending
 * on whether hotplug events arrive. The rotation gets two callables, one that makes a context and
 * one that tells whether events arrive, and the tests steer both through plain variables. Identity
 * is checked by comparing pointers, lifetime by counting contexts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "device/libusb/ContextRotation.h"

using namespace pindrel::libusb;

namespace {

// Counts the contexts alive, as the real one ends libusb when the last holder lets go.
struct CountedContext {
    explicit CountedContext(int& alive) : m_alive(alive) { ++m_alive; }
    ~CountedContext() { --m_alive; }
    int& m_alive;
};

struct RotationFixture : ::testing::Test {
    // Declared before the rotation and so destroyed after it: the last context still counts itself
    // down here.
    int alive = 0;
    int made = 0;
    bool events = false;
    bool startFails = false;
    ContextRotation<CountedContext> rotation{[this]() -> std::shared_ptr<CountedContext> {
                                                 if (startFails)
                                                     return nullptr;
                                                 // Counts successful starts only, as a failing one
                                                 // returns above.
                                                 ++made;
                                                 return std::make_shared<CountedContext>(alive);
                                             },
                                             [this] { return events; }};
};

TEST_F(RotationFixture, WithEventsEveryScanSharesOneContext)
{
    events = true;
    const auto first = rotation.forScan();
    EXPECT_EQ(rotation.forScan(), first);
    EXPECT_EQ(rotation.current(), first);
    EXPECT_EQ(made, 1);
}

TEST_F(RotationFixture, WithoutEventsEveryScanTakesAFreshContextAndLetsTheOldGo)
{
    for (int i = 0; i < 3; ++i)
        rotation.forScan();
    EXPECT_EQ(made, 3);
    // Only the one in use is left.
    EXPECT_EQ(alive, 1);
}

// Replacing drops only the rotation's own share. Two contexts live until the test resets its share
// of the old one, then one is left.
TEST_F(RotationFixture, AHeldContextOutlivesItsReplacement)
{
    auto held = rotation.forScan();
    const auto next = rotation.forScan();
    ASSERT_NE(held, next);
    EXPECT_EQ(alive, 2);
    EXPECT_EQ(rotation.current(), next);
    held.reset();
    EXPECT_EQ(alive, 1);
}

TEST_F(RotationFixture, CurrentMakesNoFreshContextOnceOneExists)
{
    const auto first = rotation.current();
    EXPECT_EQ(rotation.current(), first);
    EXPECT_EQ(made, 1);
}

// Changes of the events' arrival, scan by scan: whether each scan got a context of its own.
TEST(ContextRotation, AContextMadeWithoutEventsIsNeverKeptOnceEventsArrive)
{
    struct Case {
        std::vector<bool> events;
        std::vector<bool> fresh;
    };
    // In the last row the fourth scan is fresh although events are back, because the third scan's
    // context was made without them.
    const Case cases[] = {
        {{false, true, true}, {true, true, false}}, // udevd starts: one fresh, then kept
        {{true, false, false}, {true, true, true}}, // udevd stops: fresh every time
        {{true, true, false, true}, {true, false, true, true}},
    };
    for (const Case& c : cases) {
        bool events = false;
        ContextRotation<int> rotation([] { return std::make_shared<int>(0); }, [&] { return events; });
        // Holding the previous context keeps its address taken, so a fresh one cannot compare
        // equal by chance. It starts null, which makes the first scan count as fresh.
        std::shared_ptr<int> last;
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            events = c.events[i];
            const auto context = rotation.forScan();
            EXPECT_EQ(context != last, c.fresh[i]) << "case starting " << c.events.front() << ", scan " << i;
            last = context;
        }
    }
}

// A failed start returns null to the scan but does not replace the context that current() gives.
// The count ends at two: the first scan and the one after the failure.
TEST_F(RotationFixture, AFailedStartGivesNoContextToScanButKeepsTheOldAndIsTriedAgain)
{
    const auto first = rotation.forScan();
    startFails = true;
    EXPECT_EQ(rotation.forScan(), nullptr);
    EXPECT_EQ(rotation.current(), first);
    startFails = false;
    EXPECT_NE(rotation.forScan(), nullptr);
    EXPECT_EQ(made, 2);
}

TEST_F(RotationFixture, NoContextAtAllIsTriedAgainByCurrent)
{
    startFails = true;
    EXPECT_EQ(rotation.current(), nullptr);
    startFails = false;
    EXPECT_NE(rotation.current(), nullptr);
}

} // namespace
