#include "platform/Signals.h"

#include <csignal>

namespace pindrel {

#ifdef _WIN32
// The C runtime's handlers: Ctrl+C arrives as SIGINT on a thread of its own.
struct StopSignalHandlers::Saved {
    void (*interrupt)(int) = nullptr;
    void (*terminate)(int) = nullptr;
};

StopSignalHandlers::StopSignalHandlers(void (*handler)(int)) : m_saved(std::make_unique<Saved>())
{
    m_saved->interrupt = std::signal(SIGINT, handler);
    m_saved->terminate = std::signal(SIGTERM, handler);
}

StopSignalHandlers::~StopSignalHandlers()
{
    std::signal(SIGINT, m_saved->interrupt);
    std::signal(SIGTERM, m_saved->terminate);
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
};

StopSignalHandlers::StopSignalHandlers(void (*handler)(int)) : m_saved(std::make_unique<Saved>())
{
    m_saved->interrupt = install(SIGINT, handler);
    m_saved->terminate = install(SIGTERM, handler);
    m_saved->hangUp = install(SIGHUP, handler);
    m_saved->pipe = install(SIGPIPE, SIG_IGN);
}

StopSignalHandlers::~StopSignalHandlers()
{
    restore(SIGINT, m_saved->interrupt);
    restore(SIGTERM, m_saved->terminate);
    restore(SIGHUP, m_saved->hangUp);
    restore(SIGPIPE, m_saved->pipe);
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
