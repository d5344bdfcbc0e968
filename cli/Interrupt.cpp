#include "cli/Interrupt.h"

#include <cstdlib>

#include "platform/FileReplace.h"

namespace pindrel::cli {

namespace {

std::atomic<int> g_signal{0};
std::atomic<bool> g_cancelled{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handler may only touch lock-free flags");

// Only async-signal-safe calls here.
extern "C" void onInterrupt(int signal)
{
    int none = 0;
    if (g_signal.compare_exchange_strong(none, signal)) {
        g_cancelled = true;
        return;
    }
    removeUnfinishedTemporaryFiles();
    std::_Exit(exitCodeForSignal(signal));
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
    g_cancelled = false;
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

const std::atomic<bool>& cancelFlag()
{
    return g_cancelled;
}

} // namespace pindrel::cli
