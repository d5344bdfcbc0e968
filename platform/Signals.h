#pragma once

#include <memory>

namespace pindrel {

// The signals that ask a process to stop: SIGINT and SIGTERM everywhere, SIGHUP (a closed
// terminal) where there is one. While an object lives, they go to handler, and SIGPIPE, where
// there is one, is ignored: a write to a closed pipe then fails with EPIPE instead of ending
// the process. The earlier handlers come back when it goes.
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

// "SIGINT", "SIGTERM", "SIGHUP"; "a signal" for any other.
const char* signalName(int signal);

} // namespace pindrel
