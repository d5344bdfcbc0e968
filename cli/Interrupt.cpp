#include "cli/Interrupt.h"

#include <cstdlib>

#include "platform/FileReplace.h"
#include "platform/Signals.h"

namespace pindrel::cli {

namespace {

std::atomic<int> g_signal{0};
std::atomic<int> g_count{0};
std::atomic<int> g_ending{0}; // the third signal while draining
std::atomic<bool> g_cancelled{false};
std::atomic<bool> g_drain{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handler may only touch lock-free flags");

// Made once and never closed: a handler running late on another thread still writes to it.
SignalWake& wake()
{
    static SignalWake* const wake = new SignalWake;
    return *wake;
}

// Only async-signal-safe calls here.
extern "C" void onInterrupt(int signal)
{
    const int count = ++g_count;
    if (count == 1)
        g_signal = signal;
    if (g_drain) {
        if (count == 2)
            g_cancelled = true;
        else if (count == 3) {
            g_ending = signal;
            wake().give();
        }
        return;
    }
    if (count == 1) {
        g_cancelled = true;
        return;
    }
    removeUnfinishedTemporaryFiles();
    std::_Exit(exitCodeForSignal(signal));
}

} // namespace

InterruptHandlers::InterruptHandlers()
{
    g_signal = 0;
    g_count = 0;
    g_ending = 0;
    g_cancelled = false;
    g_drain = false;
    wake();
    m_handlers = std::make_unique<StopSignalHandlers>(onInterrupt);
}

InterruptHandlers::~InterruptHandlers()
{
    m_handlers.reset();
    if (m_ender.joinable()) {
        m_quit = true;
        wake().give();
        m_ender.join();
    }
}

void InterruptHandlers::setMode(StopMode mode)
{
    if (mode == StopMode::Drain && !m_ender.joinable())
        m_ender = std::thread([this] { endAfterRecords(); });
    g_drain = mode == StopMode::Drain;
}

void InterruptHandlers::endAfterRecords()
{
    // A wake left over from an earlier run is not the third signal.
    while (g_ending == 0) {
        if (m_quit)
            return;
        wake().wait();
    }
    const auto third = std::chrono::steady_clock::now();
    recordGate().waitSettled(third + kLastRecordsWait);
    const auto closed = recordGate().close(third + kLastRecordsWait + kLastRecordWrite);
    removeUnfinishedTemporaryFiles();
    // The records' code, which the signal that began the stop decides.
    std::_Exit(exitCodeForSignal(g_signal));
}

int interruptSignal()
{
    return g_signal.load();
}

const std::atomic<bool>& cancelFlag()
{
    return g_cancelled;
}

RecordGate& recordGate()
{
    static RecordGate gate;
    return gate;
}

} // namespace pindrel::cli
