#include <gtest/gtest.h>

#include "device/OpenDeviceCache.h"

using namespace pindrel;
using namespace std::chrono_literals;

namespace {

// Counts its closing, as the real device's destructor closes it.
struct CountingDevice {
    explicit CountingDevice(int& closes) : m_closes(closes) {}
    ~CountingDevice() { ++m_closes; }
    int& m_closes;
};

using Cache = OpenDeviceCache<CountingDevice>;

// A cache without its thread, on a clock the test moves.
struct CacheFixture : ::testing::Test {
    Cache::TimePoint now{};
    Cache cache{250ms, [this] { return now; }, Cache::Releaser::ByHand};
    int closes = 0;

    std::shared_ptr<Cache::Entry> openOne(const std::string& key)
    {
        std::chrono::nanoseconds idleFor{};
        auto entry = cache.acquire(key, idleFor);
        std::lock_guard lock(entry->lock);
        if (!entry->device)
            entry->device = std::make_unique<CountingDevice>(closes);
        return entry;
    }
};

} // namespace

TEST_F(CacheFixture, KeepsADeviceWhileUsedAndReleasesItOnceIdleForTheReleaseTime)
{
    const auto entry = openOne("1-1@2");
    now += 10s;
    EXPECT_EQ(cache.releaseIdle(), now + 250ms) << "a device in use is looked at again later";
    EXPECT_EQ(closes, 0) << "a device in use is never released";

    cache.release(entry);
    EXPECT_EQ(cache.releaseIdle(), now + 250ms);
    now += 249ms;
    cache.releaseIdle();
    EXPECT_EQ(closes, 0);
    now += 1ms;
    EXPECT_EQ(cache.releaseIdle(), Cache::TimePoint::max());
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(cache.size(), 0u);
}

TEST_F(CacheFixture, ADeviceTakenAgainStaysOpenAndItsIdleTimeStartsAnew)
{
    cache.release(openOne("1-1@2"));
    now += 200ms;
    std::chrono::nanoseconds idleFor{};
    const auto again = cache.acquire("1-1@2", idleFor);
    EXPECT_EQ(idleFor, 200ms);
    EXPECT_NE(again->device, nullptr) << "the open device is reused";
    cache.release(again);
    now += 200ms;
    cache.releaseIdle();
    EXPECT_EQ(closes, 0);
    now += 50ms;
    cache.releaseIdle();
    EXPECT_EQ(closes, 1);
}

TEST_F(CacheFixture, EachDeviceKeepsItsOwnIdleTime)
{
    const auto first = openOne("1-1@2");
    const auto second = openOne("1-2@3");
    cache.release(first);
    now += 200ms;
    cache.release(second);
    now += 50ms;
    EXPECT_EQ(cache.releaseIdle(), now + 200ms);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(cache.size(), 1u);
}

TEST_F(CacheFixture, AGoneDeviceOrOneNotWorthKeepingClosesWithItsLastUser)
{
    const auto gone = openOne("1-1@2");
    const auto spare = openOne("1-1@2");
    cache.markGone(gone);
    cache.release(spare);
    EXPECT_EQ(closes, 0) << "still one user";
    cache.release(gone);
    EXPECT_EQ(closes, 1);

    cache.release(openOne("1-2@3"), true);
    EXPECT_EQ(closes, 2);
    EXPECT_EQ(cache.size(), 0u);
}
