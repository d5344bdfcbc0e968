#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/CancellableUsb.h"
#include "jobs/RecordGate.h"
#include "jobs/StationJournal.h"
#include "jobs/StationRecorder.h"
#include "jobs/StationRun.h"
#include "jobs/StationTally.h"
#include "window/StationView.h"

namespace pindrel {

struct TPIC;
class UsbLibrary;

namespace jobs {
class StationRun;
} // namespace jobs

// The fields a station's settings give: the window starts from the tool's options so.
StationFields stationFields(const std::string& file, const jobs::StationRequest& request);

// The station window's behaviour, for any view: the settings and their checks, the one button
// (Start, Stop, Stop now), the tiles, counters and failures, when the window may close. The
// station runs on a worker through jobs/StationRun, as the tool's does; each result is in the
// log before its tile shows it. Every call comes on the view's thread.
class StationModel {
  public:
    using Clock = std::chrono::steady_clock;

    // code: the number each record carries for its outcome, as the tool's exit codes.
    // line: what the command line fixes beyond the fields: the files the station reads and must
    // never write (a simulated board's memory), and the ledger.
    StationModel(StationWindowView& view, UsbLibrary& usb, StationFields fields, jobs::OutcomeCode code,
                 jobs::StationRequest line = {});
    ~StationModel();
    StationModel(const StationModel&) = delete;
    StationModel& operator=(const StationModel&) = delete;

    const StationPicture& picture() const { return m_picture; }

    // A setting changed; ignored unless the station is stopped.
    void setFields(const StationFields& fields);
    // Asks the view for the firmware file, then takes it.
    void chooseFile();
    // Start, Stop or Stop now, as the button stands.
    void pressButton();
    // true: close now. false: the close waits for the boards in flight (after asking the
    // operator whether to stop them), or the operator chose to stay.
    bool closeRequested();
    // The view's clock: the time since the start and the rate move on.
    void tick(Clock::time_point now = Clock::now());

    // Why the station would refuse to start as it is set; empty when it would start.
    std::string startProblem() const;

  private:
    class Sink;
    struct Loaded;

    void loadFile();
    void start();
    void finished(std::exception_ptr error, std::size_t results);
    void boardStarted(const std::string& port);
    void boardProgress(const std::string& port, StationPhase phase, int percent);
    void boardFinished(const StationResult& result, const std::string& resultName);
    void boardLeft(const std::string& port);
    void ledgerWaiting(bool waiting);
    StationTile& tileOf(const std::string& port);
    void setState(StationState state);
    void refreshNextSerial(std::optional<std::uint64_t> next);
    void drawCounters(Clock::time_point now);
    void draw();

    StationWindowView& m_view;
    std::atomic<bool> m_stopTaking{false};
    std::atomic<bool> m_cancelled{false};
    CancellableUsb m_usb;
    jobs::OutcomeCode m_code;
    jobs::StationRequest m_line;
    StationPicture m_picture;
    std::unique_ptr<Loaded> m_loaded;
    std::unique_ptr<jobs::StationRun> m_run;
    std::unique_ptr<Sink> m_sink;
    jobs::RecordGate m_gate;
    std::optional<jobs::StationTally> m_tally;
    Clock::time_point m_started;
    std::optional<std::size_t> m_count;
    std::thread m_worker;
    bool m_closeWhenStopped = false;
    // Reaches the posted tasks of a worker whose model is gone: they then do nothing.
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};

} // namespace pindrel
