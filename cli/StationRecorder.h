#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <string>

#include "cli/ExitCode.h"
#include "protocol/Station.h"

namespace pindrel::cli {

class JsonOutput;
class RecordWriter;

// What shows the station to the user.
class StationView {
  public:
    virtual ~StationView() = default;
    virtual void started(const std::string& port) = 0;
    virtual void progress(const std::string& port, StationPhase phase, int percent) = 0;
    // resultName: "ok" or the failure's kind.
    virtual void finished(const StationResult& result, std::string_view resultName) = 0;
};

// What every record of a run shares.
struct StationFacts {
    std::string host;
    std::string file; // as absolute path
    std::string fileSha256;
    std::string target;
    bool fast = false;
};

// "ok", "flash-error", "transfer-failed", "removed", "no-bootloader", "interrupted".
std::string_view stationResultName(StationOutcome outcome);

// The exit code a board's result would have had alone; interrupted boards have the
// process's own code after the signal (signalCode).
int stationExitCode(StationOutcome outcome, int signalCode);

// The station's results: each is written to the log (and so on the disk) before anything
// shows it, then to --json's standard output and the view. Keeps the counts and the worst
// exit code. Each board started owes its record at the process's recordGate until it is
// written, so that a third stop signal ends the process only once the log is complete. A
// record the log refuses goes to --json's standard output and into the error thrown, whose
// text the station shows on standard error as it stops.
class StationRecorder : public StationSink {
  public:
    // signalCode: the process's code after the stop signal, asked when a board was interrupted.
    StationRecorder(RecordWriter& log, StationView& view, JsonOutput* json, StationFacts facts,
                    std::function<int()> signalCode);

    void started(const std::string& port) override;
    void progress(const std::string& port, StationPhase phase, int percent) override;
    void result(const StationResult& result) override;

    nlohmann::json recordFor(const StationResult& result) const;

    std::size_t passed() const { return m_passed; }
    std::size_t failed() const { return m_failed; }
    // The highest exit code of all results so far, 0 when all passed or none came.
    int worstExitCode() const { return m_worst; }

  private:
    RecordWriter& m_log;
    StationView& m_view;
    JsonOutput* m_json;
    StationFacts m_facts;
    std::function<int()> m_signalCode;
    std::size_t m_passed = 0;
    std::size_t m_failed = 0;
    int m_worst = 0;
};

// ISO 8601 in UTC to the millisecond: "2026-12-16T18:40:12.345Z".
std::string isoTimeNow();

} // namespace pindrel::cli
