#include "cli/Interrupt.h"

#include <atomic>
#include <cstdlib>

#include "platform/FileReplace.h"

namespace pindrel::cli {

namespace {

std::atomic<int> g_signal{0};
// Whether this thread's last open was refused here, so that its last-error code says why.
thread_local bool t_refused = false;
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch a lock-free flag");

// Only async-signal-safe calls here.
extern "C" void onInterrupt(int signal)
{
    int none = 0;
    if (!g_signal.compare_exchange_strong(none, signal)) {
        removeUnfinishedTemporaryFiles();
        std::_Exit(exitCodeForSignal(signal));
    }
}

#ifdef _WIN32
// The C runtime's handlers: Ctrl+C arrives as SIGINT on a thread of its own.
void (*install(int signal))(int)
{
    return std::signal(signal, onInterrupt);
}

void restore(int signal, void (*old)(int))
{
    std::signal(signal, old);
}
#else
struct sigaction install(int signal, void (*handler)(int) = onInterrupt)
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // A blocking call goes on; the run stops at its next exchange.
    action.sa_flags = SA_RESTART;
    struct sigaction old {};
    ::sigaction(signal, &action, &old);
    return old;
}

void restore(int signal, const struct sigaction& old)
{
    ::sigaction(signal, &old, nullptr);
}
#endif

} // namespace

InterruptHandlers::InterruptHandlers()
{
    g_signal = 0;
    m_oldInt = install(SIGINT);
    m_oldTerm = install(SIGTERM);
#ifndef _WIN32
    m_oldHup = install(SIGHUP);
    // A write to a closed pipe then fails with EPIPE, which the console does not heed.
    m_oldPipe = install(SIGPIPE, SIG_IGN);
#endif
}

InterruptHandlers::~InterruptHandlers()
{
    restore(SIGINT, m_oldInt);
    restore(SIGTERM, m_oldTerm);
#ifndef _WIN32
    restore(SIGHUP, m_oldHup);
    restore(SIGPIPE, m_oldPipe);
#endif
}

int interruptSignal()
{
    return g_signal.load();
}

const char* signalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
#ifndef _WIN32
    case SIGHUP:
        return "SIGHUP";
#endif
    default:
        return "a signal";
    }
}

UsbHandle InterruptibleUsb::_MPUSBOpen(std::uint32_t instance, const char* deviceId, const char* endpoint,
                                       std::uint32_t direction, std::uint32_t reserved)
{
    t_refused = interruptSignal() != 0;
    if (t_refused)
        return kInvalidHandle;
    return m_inner._MPUSBOpen(instance, deviceId, endpoint, direction, reserved);
}

UsbHandle InterruptibleUsb::openBoard(const Board& board, const char* deviceId, const char* endpoint,
                                      std::uint32_t direction)
{
    t_refused = interruptSignal() != 0;
    if (t_refused)
        return kInvalidHandle;
    return m_inner.openBoard(board, deviceId, endpoint, direction);
}

std::uint32_t InterruptibleUsb::GetLastError()
{
    return t_refused ? kErrorOperationAborted : m_inner.GetLastError();
}

std::string InterruptibleUsb::lastErrorHint()
{
    return t_refused ? std::string() : m_inner.lastErrorHint();
}

} // namespace pindrel::cli
