#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <thread>
#include <vector>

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
        auto entry = cache.acquire(key);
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
    const auto again = cache.acquire("1-1@2");
    EXPECT_EQ(cache.idleBeforeUse(again), 200ms);
    EXPECT_EQ(cache.idleBeforeUse(again), 0ns) << "told once";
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

namespace {

// A board that has been unplugged: each check says so, and each open gives a new device.
// Closing one while a user is in the middle of an exchange on it is what must never happen.
struct UnpluggedDevice {
    struct Record {
        std::atomic<int> inUse{0};
        std::atomic<bool> closedInUse{false};
    };
    explicit UnpluggedDevice(Record& r) : record(r) {}
    ~UnpluggedDevice() { record.closedInUse = record.closedInUse || record.inUse > 0; }
    bool stillConnected() const { return false; }
    Record& record;
};

} // namespace

// Four threads at a time take one board after every idle spell, while the release thread looks
// at the cache without pause (each look moves the clock on). Only the first user through the
// device's lock may check the device and close it: the others are already using it.
TEST(OpenDeviceCache, ThreadsTakingOneIdleDeviceAtOnceNeverHaveItClosedUnderThem)
{
    using UnpluggedCache = OpenDeviceCache<UnpluggedDevice>;
    constexpr int kUsers = 4;
    std::atomic<long> ticks{0};
    std::mutex recordsMutex;
    std::deque<UnpluggedDevice::Record> records;
    std::atomic<int> closedUnderAUser{0};
    {
        // Every reading of the clock is a millisecond on: each idle spell passes the check time.
        UnpluggedCache cache(
            3ms, [&] { return UnpluggedCache::TimePoint{} + std::chrono::milliseconds(++ticks); },
            UnpluggedCache::Releaser::Thread);
        const auto open = [&](std::unique_ptr<UnpluggedDevice>& device) {
            std::lock_guard lock(recordsMutex);
            device = std::make_unique<UnpluggedDevice>(records.emplace_back());
            return 0;
        };
        const auto user = [&] {
            for (int round = 0; round < 5000; ++round) {
                auto taken = cache.take("1-1@2", 1ns, open);
                ASSERT_NE(taken.entry, nullptr);
                UnpluggedDevice* const device = taken.entry->device.get();
                auto& record = device->record;
                ++record.inUse;
                taken.lock.unlock();
                // The exchange: a pipe reaches its device without the device's lock.
                std::this_thread::yield();
                if (taken.entry->device.get() != device || record.closedInUse)
                    ++closedUnderAUser;
                --record.inUse;
                cache.release(taken.entry);
            }
        };
        std::vector<std::thread> others;
        for (int i = 1; i < kUsers; ++i)
            others.emplace_back(user);
        user();
        for (auto& thread : others)
            thread.join();
    }
    EXPECT_EQ(closedUnderAUser, 0);
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [](const auto& r) { return r.closedInUse.load(); }), 0);
}
