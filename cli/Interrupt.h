#pragma once

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>

#include "cli/ExitCode.h"
#include "jobs/RecordGate.h"
#include "platform/Signals.h"

namespace pindrel::cli {

// SIGINT, SIGTERM and SIGHUP (a closed terminal) while a device command runs: the first one
// asks the run to stop after the exchange in flight, a second one removes the temporary file
// of a save under way and ends the process at once. SIGPIPE is ignored meanwhile: output to a
// reader that went away is lost, but the upload and the save go on.
//
// A command that drains instead (the station) hears three: the first takes no new work and
// lets the work in flight finish, the second stops that after the exchange in flight, the
// third ends the process as soon as every record owed is on the disk (kLastRecordsWait at
// most), never in the middle of one. Further signals change nothing.
enum class StopMode { AtOnce, Drain };

// How long the third signal waits for the records owed before it ends the process anyway.
constexpr std::chrono::milliseconds kLastRecordsWait{1500};
// And for a record being written, after that: the process has ended by then.
constexpr std::chrono::milliseconds kLastRecordWrite{500};

// Installed first thing, so that no stop signal meets the default action's sudden end; a
// signal before the mode is set counts as AtOnce's.
class InterruptHandlers {
  public:
    InterruptHandlers();
    ~InterruptHandlers();
    InterruptHandlers(const InterruptHandlers&) = delete;
    InterruptHandlers& operator=(const InterruptHandlers&) = delete;

    void setMode(StopMode mode);

  private:
    void endAfterRecords();

    std::unique_ptr<StopSignalHandlers> m_handlers;
    std::thread m_ender; // waits for the third signal while draining
    std::atomic<bool> m_quit{false};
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

using jobs::RecordGate;

// The process's one gate, for the station's recorder.
RecordGate& recordGate();

} // namespace pindrel::cli
