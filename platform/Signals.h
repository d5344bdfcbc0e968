#pragma once

#include <cstdint>
#include <memory>

namespace pindrel {

// The signals that ask a process to stop: SIGINT and SIGTERM everywhere, SIGHUP (a closed
// terminal) where there is one. While an object lives, they go to handler, also when the
// process was started with them blocked (one that came before is then handled at once), and
// SIGPIPE, where there is one, is ignored: a write to a closed pipe then fails with EPIPE
// instead of ending the process. The earlier handlers and mask come back when it goes.
class StopSignalHandlers {
  public:
    explicit StopSignalHandlers(void (*handler)(int));
    ~StopSignalHandlers();
    StopSignalHandlers(const StopSignalHandlers&) = delete;
    StopSignalHandlers& operator=(const StopSignalHandlers&) = delete;

  private:
    struct Saved;
    std::unique_ptr<Saved> m_saved;
};

// A wake-up that a signal handler gives and a thread waits for: the work a handler may not do
// itself (locks, waits) is done on that thread.
class SignalWake {
  public:
    SignalWake();
    ~SignalWake();
    SignalWake(const SignalWake&) = delete;
    SignalWake& operator=(const SignalWake&) = delete;

    // Async-signal-safe; a wake given while nobody waits is kept for the next wait.
    void give() noexcept;
    // Returns after a give, at once for one given before.
    void wait() noexcept;

  private:
    std::intptr_t m_handles[2]; // a pipe's two ends, or a semaphore on Windows
};

// "SIGINT", "SIGTERM", "SIGHUP"; "a signal" for any other.
const char* signalName(int signal);

} // namespace pindrel
