#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace pindrel::libusb {

// The libusb context a look at the bus uses. A context's device list changes only by hot-plug
// events; where none can arrive, each look takes a fresh context, so that boards plugged in or
// pulled since are seen. An older context lives on as long as a device found through it is
// referenced or open: everything handed out holds its shared_ptr, and a context is ended only
// when the last holder lets go. Where events arrive, one context serves every look.
template <typename Context> class ContextRotation {
  public:
    // make gives a started context or nullptr; eventsArrive tells whether hot-plug events reach
    // a context made now.
    ContextRotation(std::function<std::shared_ptr<Context>()> make, std::function<bool()> eventsArrive)
        : m_make(std::move(make)), m_eventsArrive(std::move(eventsArrive))
    {
    }

    // For a look at the bus: the context in use while events keep its list true, else a new
    // one. nullptr when a new one was needed and could not be made.
    std::shared_ptr<Context> forScan()
    {
        const bool events = m_eventsArrive();
        std::lock_guard lock(m_mutex);
        // A context made without events never gets them, even once a udev daemon starts.
        if (m_current && m_currentHasEvents && events)
            return m_current;
        return replace(events);
    }

    // The context in use, made when there is none yet (a failed start is tried again).
    std::shared_ptr<Context> current()
    {
        std::lock_guard lock(m_mutex);
        return m_current ? m_current : replace(m_eventsArrive());
    }

  private:
    // Under m_mutex. A failed start keeps the older context for current().
    std::shared_ptr<Context> replace(bool events)
    {
        auto fresh = m_make();
        if (fresh) {
            m_current = fresh;
            m_currentHasEvents = events;
        }
        return fresh;
    }

    const std::function<std::shared_ptr<Context>()> m_make;
    const std::function<bool()> m_eventsArrive;
    std::mutex m_mutex;
    std::shared_ptr<Context> m_current;
    bool m_currentHasEvents = false;
};

} // namespace pindrel::libusb
