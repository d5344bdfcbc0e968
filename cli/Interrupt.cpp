#include "cli/Interrupt.h"

#include <cstdlib>

#include "platform/FileReplace.h"
#include "platform/Signals.h"

namespace pindrel::cli {

namespace {

std::atomic<int> g_signal{0};
std::atomic<bool> g_cancelled{false};
std::atomic<bool> g_drain{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handler may only touch lock-free flags");

// Only async-signal-safe calls here.
extern "C" void onInterrupt(int signal)
{
    int none = 0;
    if (g_signal.compare_exchange_strong(none, signal)) {
        if (!g_drain)
            g_cancelled = true;
        return;
    }
    if (!g_cancelled.exchange(true))
        return;
    removeUnfinishedTemporaryFiles();
    std::_Exit(exitCodeForSignal(signal));
}

} // namespace

InterruptHandlers::InterruptHandlers(StopMode mode)
{
    g_signal = 0;
    g_cancelled = false;
    g_drain = mode == StopMode::Drain;
    m_handlers = std::make_unique<StopSignalHandlers>(onInterrupt);
}

InterruptHandlers::~InterruptHandlers() = default;

int interruptSignal()
{
    return g_signal.load();
}

const std::atomic<bool>& cancelFlag()
{
    return g_cancelled;
}

} // namespace pindrel::cli
