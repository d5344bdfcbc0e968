/*
 * Turns each finished board into a JSON record and hands it on in a fixed order: log, JSON output,
 * counts, view. The record is built once, so all of them carry the same time and code. A log that
 * refuses the record ends this path with an exception, before the board is counted or shown as
 * finished.
 */
#include "cli/StationRecorder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "cli/Interrupt.h"
#include "cli/JsonOutput.h"
#include "cli/StationLog.h"
#include "jobs/Outcome.h"
#include "report/Error.h"

namespace pindrel::cli {

std::string_view stationResultName(StationOutcome outcome)
{
    return outcomeName(outcomeOf(outcome));
}

// Maps each outcome to a process exit code. A removed board shares the code of a failed transfer,
// and signalCode matters for an interrupted board alone.
int stationExitCode(StationOutcome outcome, int signalCode)
{
    switch (outcome) {
    case StationOutcome::Ok:
        return static_cast<int>(ExitCode::Ok);
    case StationOutcome::FlashError:
        return static_cast<int>(ExitCode::FlashError);
    case StationOutcome::NoBootloader:
        return static_cast<int>(ExitCode::NoDevice);
    case StationOutcome::TransferFailed:
    case StationOutcome::Removed: // "the device was lost"
        return static_cast<int>(ExitCode::TransferFailed);
    case StationOutcome::Interrupted:
        break;
    }
    return signalCode;
}

std::string isoTimeNow()
{
    using namespace std::chrono;
    const auto now = time_point_cast<milliseconds>(system_clock::now());
    // The day is floored off first, so that what remains is the time of day in UTC. Fixed widths
    // with leading zeros make the texts sort by time.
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

StationRecorder::StationRecorder(RecordWriter& log, StationView& view, JsonOutput* json, StationFacts facts,
                                 std::function<int()> signalCode)
    : m_log(log), m_view(view), m_json(json), m_facts(std::move(facts)), m_signalCode(std::move(signalCode))
{
}

void StationRecorder::started(const std::string& port)
{
    // Owed before the view hears of the board; the matching settle() comes in result(), so a
    // started board needs a result.
    recordGate().owe();
    m_view.started(port);
}

void StationRecorder::progress(const std::string& port, StationPhase phase, int percent)
{
    m_view.progress(port, phase, percent);
}

nlohmann::json StationRecorder::recordFor(const StationResult& result) const
{
    nlohmann::json record;
    record["time"] = isoTimeNow();
    record["host"] = m_facts.host;
    record["port"] = result.port;
    // An unknown version or serial becomes null instead of leaving its key out, so the records all
    // have the same keys.
    record["bootloaderVersion"] = result.bootloaderVersion ? nlohmann::json(*result.bootloaderVersion) : nullptr;
    record["file"] = m_facts.file;
    record["fileSha256"] = m_facts.fileSha256;
    record["target"] = m_facts.target;
    record["mode"] = m_facts.fast ? "fast" : "full";
    record["serial"] = result.serial ? nlohmann::json(*result.serial) : nullptr;
    record["result"] = stationResultName(result.outcome);
    record["failure"] = result.failure;
    // m_signalCode is called for each record, whatever the outcome, so it must not be an empty
    // function.
    record["exitCode"] = stationExitCode(result.outcome, m_signalCode());
    record["seconds"] = result.seconds;
    record["exchanges"] = result.exchanges;
    record["bytesWritten"] = result.bytesWritten;
    return record;
}

void StationRecorder::result(const StationResult& result)
{
    const nlohmann::json record = recordFor(result);
    {
        // Owed until written, or until writing it failed; a third signal waits for it.
        struct Settle {
            // Runs on the normal way out and on a throw alike. Being declared before writing, it
            // is destroyed after it, and after the catch block has emitted the record.
            ~Settle() { recordGate().settle(); }
        } settle;
        const auto writing = recordGate().writing();
        // On the disk first: a result the user has seen is one the log keeps, power cut or not.
        try {
            m_log.write(record);
        } catch (const HexFileError& e) {
            // The board holds what the record says, its serial number among it: when the log
            // cannot keep it, the user must still see it before the station stops.
            if (m_json)
                m_json->emit(record);
            // The replace handler puts a substitute for invalid UTF-8; the default one would throw
            // here and lose the record's text.
            throw HexFileError(std::string(e.what()) + "; the record it did not take: " +
                               record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        }
    }
    if (m_json)
        m_json->emit(record);
    const int code = record["exitCode"].get<int>();
    // The worst code only rises: boards ending with 0, 3 and 0 leave it at 3.
    m_worst = std::max(m_worst, code);
    if (result.outcome == StationOutcome::Ok)
        ++m_passed;
    else
        ++m_failed;
    m_view.finished(result, stationResultName(result.outcome));
}

} // namespace pindrel::cli
