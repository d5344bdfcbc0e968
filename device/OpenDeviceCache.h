#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pindrel {

// Devices kept open between exchanges, each released once it has been idle for a while. The
// device link closes both pipes after every exchange, and opening and claiming a device costs
// more than the exchange itself, so an upload would pay for it thousands of times over; at
// rest the device is still given back shortly after the last exchange.
//
// Each device has its own lock, held while it is opened, checked or closed, so that no board
// waits on another board's I/O; the cache's own lock only guards the bookkeeping. Its users
// reach the device without the lock: it is closed only where none of them has it. The clock is
// injected: with Releaser::ByHand no thread runs and releaseIdle() is called by the owner (the
// tests, with a clock of their own).
template <class Device> class OpenDeviceCache {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;
    enum class Releaser { Thread, ByHand };

    struct Entry {
        explicit Entry(std::string k) : key(std::move(k)) {}
        const std::string key;
        std::mutex lock;                // this device's own: held while it is opened, checked or closed
        std::unique_ptr<Device> device; // under lock; null until opened
        // Under the cache's lock.
        int users = 0;
        TimePoint idleSince{};
        // How long it had no user before its present ones, until the first of them has looked.
        std::chrono::nanoseconds idleUnseen{};
        bool gone = false; // a transfer found it unplugged: not worth keeping
    };

    OpenDeviceCache(std::chrono::milliseconds idle, Clock clock, Releaser releaser)
        : m_idle(idle), m_clock(std::move(clock)), m_ownThread(releaser == Releaser::Thread)
    {
    }
    OpenDeviceCache(const OpenDeviceCache&) = delete;
    OpenDeviceCache& operator=(const OpenDeviceCache&) = delete;

    ~OpenDeviceCache()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_releaser.joinable())
            m_releaser.join();
        m_entries.clear();
    }

    // A device taken for use: counted as one user more, its lock held and the device open; or,
    // when it would not open, no entry and the opener's result.
    struct Taken {
        std::shared_ptr<Entry> entry;
        std::unique_lock<std::mutex> lock;
        int result = 0;
    };

    // One user more of the device under key, opened by open(std::unique_ptr<Device>&) (a result,
    // 0 for success) when it is not open. A device kept open that had no user for checkAfter is
    // first asked whether it is still connected, and opened anew if not: a board unplugged
    // between two exchanges then fails to open, as one that was never there.
    template <class Open> Taken take(const std::string& key, std::chrono::nanoseconds checkAfter, Open&& open)
    {
        Taken taken{acquire(key), {}, 0};
        taken.lock = std::unique_lock(taken.entry->lock);
        auto& device = taken.entry->device;
        // Asked also when there is no device to check: the first user opens it, and a later one
        // must not take the idle time for its own.
        const auto idleFor = idleBeforeUse(taken.entry);
        if (device && idleFor >= checkAfter && !device->stillConnected())
            device.reset();
        if (!device) {
            taken.result = open(device);
            if (taken.result != 0) {
                taken.lock.unlock();
                release(taken.entry, true);
                taken.entry.reset();
            }
        }
        return taken;
    }

    // One user more of the device under key. The caller opens entry->device under entry->lock
    // if it is null.
    std::shared_ptr<Entry> acquire(const std::string& key)
    {
        std::lock_guard lock(m_mutex);
        auto& entry = m_entries[key];
        if (!entry) {
            entry = std::make_shared<Entry>(key);
            if (m_waitsForever)
                m_wake.notify_all();
        }
        if (entry->users == 0)
            entry->idleUnseen = m_clock() - entry->idleSince;
        ++entry->users;
        if (m_ownThread && !m_releaser.joinable())
            m_releaser = std::thread([this] { releaseLoop(); });
        return entry;
    }

    // Under entry->lock: how long the device had no user before its present ones, the time in
    // which it may have left the bus unnoticed. Told only to the first of them through the lock,
    // which alone may close it: a user that counted itself in first but comes through the lock
    // later may find the others already using the device.
    std::chrono::nanoseconds idleBeforeUse(const std::shared_ptr<Entry>& entry)
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(entry->idleUnseen, std::chrono::nanoseconds{});
    }

    // One user fewer. With none left, a device that is gone or not worth keeping (closeNow) is
    // closed at once, any other when it has been idle for the release time.
    void release(const std::shared_ptr<Entry>& entry, bool closeNow = false)
    {
        {
            std::lock_guard lock(m_mutex);
            if (--entry->users > 0)
                return;
            if (!entry->gone && !closeNow) {
                entry->idleSince = m_clock();
                // A releaser waiting for a deadline sees this device when it wakes; waking it on
                // every exchange would cost a thread switch each time.
                if (m_waitsForever)
                    m_wake.notify_all();
                return;
            }
            forget(entry);
        }
        // Nobody can reach the entry any more; closing is this device's own I/O.
        std::lock_guard deviceLock(entry->lock);
        entry->device.reset();
    }

    void markGone(const std::shared_ptr<Entry>& entry)
    {
        std::lock_guard lock(m_mutex);
        entry->gone = true;
    }

    // Closes every device idle for the release time. Returns when to look again
    // (TimePoint::max() when no device is left).
    TimePoint releaseIdle()
    {
        std::vector<std::shared_ptr<Entry>> due;
        {
            std::lock_guard lock(m_mutex);
            const TimePoint now = m_clock();
            for (const auto& [key, entry] : m_entries)
                if (entry->users == 0 && now - entry->idleSince >= m_idle)
                    due.push_back(entry);
        }
        for (const auto& entry : due) {
            std::lock_guard deviceLock(entry->lock);
            {
                std::lock_guard lock(m_mutex);
                if (entry->users != 0)
                    continue; // taken up again meanwhile
            }
            entry->device.reset();
            std::lock_guard lock(m_mutex);
            if (entry->users == 0)
                forget(entry);
        }
        std::lock_guard lock(m_mutex);
        return nextDeadline();
    }

    std::size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries.size();
    }

  private:
    // Under m_mutex.
    void forget(const std::shared_ptr<Entry>& entry)
    {
        const auto it = m_entries.find(entry->key);
        if (it != m_entries.end() && it->second == entry)
            m_entries.erase(it);
    }

    // Under m_mutex. A device in use is looked at again a release time from now: waking the
    // releaser at the end of every exchange instead would cost a thread switch each time.
    TimePoint nextDeadline() const
    {
        TimePoint next = TimePoint::max();
        for (const auto& [key, entry] : m_entries)
            next = std::min(next, entry->users == 0 ? entry->idleSince + m_idle : m_clock() + m_idle);
        return next;
    }

    void releaseLoop()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            lock.unlock();
            releaseIdle();
            lock.lock();
            // Taken again under the same hold as the wait, so that no release slips in between.
            const TimePoint next = nextDeadline();
            m_waitsForever = next == TimePoint::max();
            if (m_stopping)
                break;
            if (m_waitsForever)
                m_wake.wait(lock);
            else
                m_wake.wait_until(lock, next);
        }
    }

    const std::chrono::milliseconds m_idle;
    const Clock m_clock;
    const bool m_ownThread;
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Entry>> m_entries;
    std::condition_variable m_wake;
    std::thread m_releaser;
    bool m_waitsForever = true;
    bool m_stopping = false;
};

} // namespace pindrel
