#include "jobs/StationRecorder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

#include "jobs/LedgerSerials.h"
#include "jobs/Outcome.h"
#include "jobs/RecordGate.h"
#include "jobs/StationJournal.h"
#include "report/Error.h"

namespace pindrel::jobs {

namespace {

std::string recordText(const StationFacts& facts, const StationResult& result, int code)
{
    nlohmann::json record;
    record["time"] = isoTimeNow();
    record["host"] = facts.host;
    record["port"] = result.port;
    record["bootloaderVersion"] = result.bootloaderVersion ? nlohmann::json(*result.bootloaderVersion) : nullptr;
    record["file"] = facts.file;
    record["fileSha256"] = facts.fileSha256;
    record["target"] = facts.target;
    record["mode"] = facts.fast ? "fast" : "full";
    record["serial"] = result.serial ? nlohmann::json(*result.serial) : nullptr;
    if (result.serialKept)
        record["serialKept"] = true;
    record["result"] = stationResultName(result.outcome);
    record["failure"] = result.failure;
    record["exitCode"] = code;
    record["seconds"] = result.seconds;
    record["exchanges"] = result.exchanges;
    record["bytesWritten"] = result.bytesWritten;
    // Replaced rather than refused: a file name need not be valid UTF-8.
    return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string_view stationResultName(StationOutcome outcome)
{
    return outcomeName(outcomeOf(outcome));
}

std::string isoTimeNow()
{
    using namespace std::chrono;
    const auto now = time_point_cast<milliseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date(day);
    const hh_mm_ss time(now - day);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

StationRecorder::StationRecorder(RecordWriter& log, StationView& view, RecordWriter* shown, RecordGate& gate,
                                 StationFacts facts, OutcomeCode code)
    : m_log(log), m_view(view), m_shown(shown), m_gate(gate), m_facts(std::move(facts)), m_code(std::move(code))
{
}

void StationRecorder::started(const std::string& port)
{
    m_gate.owe();
    m_view.started(port);
}

void StationRecorder::progress(const std::string& port, StationPhase phase, int percent)
{
    m_view.progress(port, phase, percent);
}

std::string StationRecorder::recordFor(const StationResult& result) const
{
    return recordText(m_facts, result, m_code(result.outcome));
}

void StationRecorder::result(const StationResult& result)
{
    const int code = m_code(result.outcome);
    const std::string record = recordText(m_facts, result, code);
    {
        // Owed until written, or until writing it failed; a last stop waits for it.
        struct Settle {
            RecordGate& gate;
            ~Settle() { gate.settle(); }
        } settle{m_gate};
        const auto writing = m_gate.writing();
        // On the disk first: a result the user has seen is one the log keeps, power cut or not.
        try {
            m_log.write(record);
        } catch (const FileAccessError& e) {
            // The board holds what the record says, its serial number among it: when the log
            // cannot keep it, the user must still see it before the station stops.
            if (m_shown)
                m_shown->write(record);
            throw StationLogError(std::string(e.what()) + "; the record it did not take: " + record);
        }
    }
    if (m_shown)
        m_shown->write(record);
    // The log has the record: the board counts and shows even when the spool refuses it.
    std::optional<StationLogError> spoolError;
    if (m_ledger) {
        const bool passed = result.outcome == StationOutcome::Ok;
        const std::string reason = passed ? "" : std::string(stationResultName(result.outcome)) + ": " + result.failure;
        try {
            // A kept number was committed before, for this board: it is settled already.
            m_ledger->settle(result.serialKept ? std::nullopt : result.serial, passed, result.port, reason, record);
        } catch (const FileAccessError& e) {
            spoolError.emplace(std::string(e.what()) + "; the record it did not take: " + record);
        }
    }
    m_worst = std::max(m_worst, code);
    if (result.outcome == StationOutcome::Ok)
        ++m_passed;
    else
        ++m_failed;
    m_view.finished(result, stationResultName(result.outcome));
    if (spoolError)
        throw *spoolError;
}

} // namespace pindrel::jobs
