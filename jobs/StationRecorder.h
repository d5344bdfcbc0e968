#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "protocol/Station.h"

namespace pindrel::jobs {

class LedgerSerials;
class RecordGate;
class RecordWriter;

// What shows the station to the user.
class StationView {
  public:
    virtual ~StationView() = default;
    virtual void started(const std::string& port) = 0;
    virtual void progress(const std::string& port, StationPhase phase, int percent) = 0;
    // resultName: "ok" or the failure's kind.
    virtual void finished(const StationResult& result, std::string_view resultName) = 0;
    // A board left the port: its place is free for the next one.
    virtual void left(const std::string& /*port*/) {}
    // No board is taken until the ledger answers (true), or it answers again (false).
    virtual void waitingForLedger(bool /*waiting*/) {}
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

// The number a front end gives an outcome (the tool's exit code): recorded with each result,
// and the highest one kept.
using OutcomeCode = std::function<int(StationOutcome)>;

// The station's results: each is written to the log (and so on the disk) before anything
// shows it, then to the shown records (the tool's --json) and the view. Keeps the counts and
// the highest code. Each board started owes its record at the gate until it is written, so
// that a last stop ends the process only once the log is complete. A record the log refuses
// goes to the shown records and into the error thrown, whose text the station shows as it
// stops.
class StationRecorder : public StationSink {
  public:
    // shown: may be null.
    StationRecorder(RecordWriter& log, StationView& view, RecordWriter* shown, RecordGate& gate, StationFacts facts,
                    OutcomeCode code);

    void started(const std::string& port) override;
    void progress(const std::string& port, StationPhase phase, int percent) override;
    void result(const StationResult& result) override;
    void left(const std::string& port) override { m_view.left(port); }
    void waitingForSerials(bool waiting) override { m_view.waitingForLedger(waiting); }

    // Each result goes to the ledger too, after the log and before the view.
    void setLedger(LedgerSerials* ledger) { m_ledger = ledger; }

    // The record of a result: one JSON object on one line.
    std::string recordFor(const StationResult& result) const;

    std::size_t passed() const { return m_passed; }
    std::size_t failed() const { return m_failed; }
    // The highest code of all results so far, 0 when none came.
    int worstCode() const { return m_worst; }

  private:
    RecordWriter& m_log;
    StationView& m_view;
    RecordWriter* m_shown;
    RecordGate& m_gate;
    StationFacts m_facts;
    OutcomeCode m_code;
    LedgerSerials* m_ledger = nullptr;
    std::size_t m_passed = 0;
    std::size_t m_failed = 0;
    int m_worst = 0;
};

// ISO 8601 in UTC to the millisecond: "2026-12-16T18:40:12.345Z".
std::string isoTimeNow();

} // namespace pindrel::jobs
