/*
 * Pauses one chosen pipe open of a forwarded USB library until the test lets it go. Both ways of
 * opening run through pass(), which counts them under the mutex and, at the chosen number, marks
 * itself held and sleeps. The test calls waitUntilHeld(), acts, then calls release().
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "device/ForwardingUsb.h"

namespace pindrel::test {

// Holds the thread that makes the given pipe open (counted from 1) until the test releases it,
// so a test can act while an operation is surely in flight; 0 holds none.
class GateUsb : public ForwardingUsb {
  public:
    GateUsb(UsbLibrary& inner, int holdAtOpen) : ForwardingUsb(inner), m_holdAt(holdAtOpen) {}

    UsbHandle MPUSBOpen(std::uint32_t instance, const char* deviceId, const char* endpoint, std::uint32_t direction,
                        std::uint32_t reserved) override
    {
        pass();
        return ForwardingUsb::MPUSBOpen(instance, deviceId, endpoint, direction, reserved);
    }
    UsbHandle openBoard(const Board& board, const char* deviceId, const char* endpoint,
                        std::uint32_t direction) override
    {
        pass();
        return ForwardingUsb::openBoard(board, deviceId, endpoint, direction);
    }

    void waitUntilHeld()
    {
        std::unique_lock lock(m_mutex);
        // The limit turns an open that never comes into an error instead of a hang. The predicate
        // also covers a gate reached before this call.
        if (!m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_held; }))
            throw std::runtime_error("the gate was never reached");
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

  private:
    void pass()
    {
        std::unique_lock lock(m_mutex);
        if (++m_opens != m_holdAt)
            return;
        m_held = true;
        m_changed.notify_all();
        // Waiting gives up the mutex, without which release() could not set the flag.
        m_changed.wait(lock, [&] { return m_released; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_holdAt;
    int m_opens = 0;
    bool m_held = false;
    bool m_released = false;
};

} // namespace pindrel::test
