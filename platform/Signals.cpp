/*
 * Sends the stop signals to one handler while a StopSignalHandlers lives, and carries a wake-up
 * from such a handler to a waiting thread. The constructor keeps what it replaces in Saved and the
 * destructor puts it back, so nested objects must end in the reverse order of their making.
 * SignalWake counts its wakes, in a semaphore on Windows and as bytes in a pipe elsewhere, so a
 * give that comes before the wait is not lost.
 */
#include "platform/Signals.h"

#include <csignal>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#endif

namespace pindrel {

#ifdef _WIN32
// The C runtime's handlers: Ctrl+C arrives as SIGINT on a thread of its own.
struct StopSignalHandlers::Saved {
    void (*interrupt)(int) = nullptr;
    void (*terminate)(int) = nullptr;
};

StopSignalHandlers::StopSignalHandlers(void (*handler)(int)) : m_saved(std::make_unique<Saved>())
{
    // signal returns the handler it replaces, which the destructor installs again.
    m_saved->interrupt = std::signal(SIGINT, handler);
    m_saved->terminate = std::signal(SIGTERM, handler);
}

StopSignalHandlers::~StopSignalHandlers()
{
    std::signal(SIGINT, m_saved->interrupt);
    std::signal(SIGTERM, m_saved->terminate);
}

// The count starts at 0, so a first wait blocks until a give; two gives let two waits through. The
// second handle is not used here.
SignalWake::SignalWake()
    : m_handles{reinterpret_cast<std::intptr_t>(::CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr)), 0}
{
}

SignalWake::~SignalWake()
{
    ::CloseHandle(reinterpret_cast<HANDLE>(m_handles[0]));
}

void SignalWake::give() noexcept
{
    ::ReleaseSemaphore(reinterpret_cast<HANDLE>(m_handles[0]), 1, nullptr);
}

void SignalWake::wait() noexcept
{
    ::WaitForSingleObject(reinterpret_cast<HANDLE>(m_handles[0]), INFINITE);
}
#else
namespace {

struct sigaction install(int signal, void (*handler)(int))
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

} // namespace

struct StopSignalHandlers::Saved {
    struct sigaction interrupt {};
    struct sigaction terminate {};
    struct sigaction hangUp {};
    struct sigaction pipe {};
    sigset_t mask{};
};

StopSignalHandlers::StopSignalHandlers(void (*handler)(int)) : m_saved(std::make_unique<Saved>())
{
    m_saved->interrupt = install(SIGINT, handler);
    m_saved->terminate = install(SIGTERM, handler);
    m_saved->hangUp = install(SIGHUP, handler);
    m_saved->pipe = install(SIGPIPE, SIG_IGN);
    // A stop asked for while the signals were blocked (a parent's mask) is a stop all the same.
    sigset_t stops;
    // Unblocking comes after the handlers are in place: a pending signal is delivered at once, and
    // would otherwise meet the earlier action, which may end the process.
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    ::pthread_sigmask(SIG_UNBLOCK, &stops, &m_saved->mask);
}

StopSignalHandlers::~StopSignalHandlers()
{
    ::pthread_sigmask(SIG_SETMASK, &m_saved->mask, nullptr);
    // The old mask is back by now, so a stop signal that it blocks stays pending while the
    // handlers change.
    restore(SIGINT, m_saved->interrupt);
    restore(SIGTERM, m_saved->terminate);
    restore(SIGHUP, m_saved->hangUp);
    restore(SIGPIPE, m_saved->pipe);
}

SignalWake::SignalWake() : m_handles{-1, -1}
{
    int fds[2];
    // Close-on-exec keeps both ends out of programs this process starts.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot make a pipe for the stop signals");
    m_handles[0] = fds[0];
    m_handles[1] = fds[1];
}

SignalWake::~SignalWake()
{
    ::close(static_cast<int>(m_handles[0]));
    ::close(static_cast<int>(m_handles[1]));
}

void SignalWake::give() noexcept
{
    // A handler can interrupt code that is about to read errno, so the write must not leave its
    // own value there.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(static_cast<int>(m_handles[1]), &byte, 1);
    errno = saved;
}

void SignalWake::wait() noexcept
{
    char byte = 0;
    // A signal may interrupt the read before a byte comes, which is no wake, so it is tried again.
    // Each wait takes one byte and leaves further gives for later waits.
    while (::read(static_cast<int>(m_handles[0]), &byte, 1) < 0 && errno == EINTR) {
    }
}
#endif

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

} // namespace pindrel
