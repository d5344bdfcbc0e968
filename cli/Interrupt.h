#pragma once

#include <atomic>
#include <csignal>
#include <memory>

#include "cli/ExitCode.h"
#include "platform/Signals.h"

namespace pindrel::cli {

// SIGINT, SIGTERM and SIGHUP (a closed terminal) while a device command runs: the first one
// asks the run to stop after the exchange in flight, a second one removes the temporary file
// of a save under way and ends the process at once. SIGPIPE is ignored meanwhile: output to a
// reader that went away is lost, but the upload and the save go on.
//
// A command that drains instead (the station) hears three: the first takes no new work and
// lets the work in flight finish, the second stops that after the exchange in flight, the
// third ends the process at once.
enum class StopMode { AtOnce, Drain };

class InterruptHandlers {
  public:
    explicit InterruptHandlers(StopMode mode = StopMode::AtOnce);
    ~InterruptHandlers();
    InterruptHandlers(const InterruptHandlers&) = delete;
    InterruptHandlers& operator=(const InterruptHandlers&) = delete;

  private:
    std::unique_ptr<StopSignalHandlers> m_handlers;
};

// A wait ended by a signal; runCli reports the signal.
class InterruptedError : public CliError {
  public:
    InterruptedError() : CliError(ExitCode::NoDevice, "interrupted") {}
};

// The first signal received since the handlers were installed, 0 when none.
int interruptSignal();
using pindrel::signalName;
// The process's exit code after the signal, as shells report it: 130, 143, 129.
constexpr int exitCodeForSignal(int signal)
{
    return 128 + signal;
}

// Set by the first signal (by the second one when draining), for CancellableUsb: the run stops
// at its next exchange.
const std::atomic<bool>& cancelFlag();

} // namespace pindrel::cli
