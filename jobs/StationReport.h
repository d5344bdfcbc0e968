#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "jobs/StationJournal.h"

namespace pindrel::jobs {

// What a report takes from one record of a station's log.
struct LoggedResult {
    double end = 0;      // seconds since 1970, UTC: when the result was recorded
    double spent = 0;    // seconds the board took
    std::string station; // a log's: the record's host; a ledger's: the station that sent it
    std::string port;
    std::string firmware; // the file's SHA-256
    std::string file;
    std::string result; // "ok" or the failure's kind
    std::optional<std::uint64_t> serial;
    // Initialized here, so that a list of the fields above is a whole result without warnings.
    std::string time = {}; // as the record gives it
    std::string host = {}; // the record's
};

// "2026-12-16T18:40:12.345Z" as seconds since 1970; nothing for any other text.
std::optional<double> isoTimeSeconds(const std::string& text);

// One record's JSON text, a log's line or a ledger's result. Throws StationLogError naming
// `where` when it is not a station record.
LoggedResult loggedResultOf(const std::string& record, const std::string& where);

// The records of a station log, in order. A record cut off as it was written (a crash; the
// station goes on on a line of its own when it starts again) is left out and named in `cutOff`
// ("FILE:LINE"): a last line without its line end, or a line that is the start of a JSON object
// and ends too soon. Any other line that is not a record throws StationLogError naming the file
// and the line, as does a file that cannot be read.
struct StationLog {
    std::vector<LoggedResult> results;
    std::vector<std::string> cutOff;
};
StationLog readStationLog(const std::string& path);

// What a ledger holds (jobs/pg/PgLedger::read): every result with the station that sent it, and
// every number of each series by its state.
struct LedgerResult {
    std::string station; // as the station names itself to the ledger: host:log path
    std::uint64_t sequence = 0;
    std::string record; // the JSON object of the station's log line
};
struct LedgerSeries {
    std::uint64_t start = 0;
    std::uint64_t step = 1;
    std::string format;
    std::uint64_t address = 0;
    // Each sorted. Void: its board failed or left, or its station ended before the result.
    std::vector<std::uint64_t> committed, voided, released, reserved;
};
struct LedgerContents {
    std::vector<LedgerResult> results; // by station, then sequence
    std::vector<LedgerSeries> series;  // the series that have numbers
};

// The ledger's results, each under the station that sent it rather than its record's host: two
// stations on one host are two. Throws StationLogError naming `ledger`, the station and the
// sequence for a result that is not a station record.
std::vector<LoggedResult> ledgerResults(const LedgerContents& contents, const std::string& ledger);

// A record read from two sources (a station's log and the ledger it sent its results to, or one
// database under two connection strings), whose board would so count twice: the first such, with
// the indices of the two sources. A record is known by its host, port, time, serial and result.
struct SharedRecord {
    std::size_t first = 0;
    std::size_t second = 0;
    LoggedResult result;
};
std::optional<SharedRecord> sharedRecord(const std::vector<std::vector<LoggedResult>>& sources);

// Runs of numbers each one more than the one before: {first, last}.
using SerialRanges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
SerialRanges serialRanges(std::vector<std::uint64_t> serials);
// "1000-1004, 1006"; "none" when empty.
std::string serialRangesText(const SerialRanges& ranges);

// The figures of a set of results.
struct ReportFigures {
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::map<std::string, std::size_t> failuresByKind; // "removed": 2
    std::vector<std::uint64_t> committed;              // serials of boards that passed, sorted
    std::vector<std::uint64_t> voided;                 // serials of boards that failed, sorted
    double firstStart = 0;                             // the earliest board's start, seconds since 1970
    double lastEnd = 0;

    void add(const LoggedResult& result);
    // Passed of all, 0..1; nothing without results.
    std::optional<double> yield() const;
    // Results per hour from the first board's start to the last one's end; nothing when that
    // span is not positive.
    std::optional<double> boardsPerHour() const;
    // Serials that more than one passed board holds.
    std::vector<std::uint64_t> committedTwice() const;
};

// Per firmware, per station within it, per port within that; the names sorted.
struct PortReport {
    std::string port;
    ReportFigures figures;
};
struct StationReport {
    std::string station;
    ReportFigures figures;
    std::vector<PortReport> ports;
};
struct FirmwareReport {
    std::string firmware; // SHA-256
    std::string file;     // as the last record names it
    ReportFigures figures;
    std::vector<StationReport> stations;
};

std::vector<FirmwareReport> reportOf(const std::vector<LoggedResult>& results);

} // namespace pindrel::jobs
