/*
 * Turns station logs and ledger contents into figures per firmware, station and port. Each
 * record's text is parsed, checked field by field and made a LoggedResult, whether it came from a
 * log line or a ledger row; reportOf then groups the results and adds them up. A record that is
 * merely cut off in a log is listed and passed over, while one that is wrong in another way ends
 * the reading with a StationLogError that says where it stands.
 */
#include "jobs/StationReport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <tuple>

#include "jobs/StationTally.h"

namespace pindrel::jobs {

namespace {

using Json = nlohmann::json;

// Returns a reference into record, so it is good only as long as record lives.
const Json& field(const Json& record, const char* name, Json::value_t type, const std::string& where)
{
    const auto it = record.find(name);
    if (it == record.end())
        throw StationLogError(where + ": not a station record: no \"" + name + "\"");
    // A float field takes whole numbers as well: 12 parses as an integer, yet is a valid count of
    // seconds.
    const bool fits = it->type() == type || (type == Json::value_t::number_float && it->is_number());
    if (!fits)
        throw StationLogError(where + ": not a station record: \"" + name + "\" is " + it->type_name());
    return *it;
}

// The text's record; nothing when the text is one cut off as it was written.
std::optional<Json> recordOf(const std::string& text, const std::string& where)
{
    Json record;
    try {
        record = Json::parse(text);
    } catch (const Json::parse_error& e) {
        // The parser ran out of text inside an object: the rest of the record never came.
        if (text.starts_with('{') && e.byte > text.size())
            return std::nullopt;
        // An error within the text is damage, not a cut: {"a":} has 6 bytes and fails at byte 6,
        // so it throws, while {"a":1 fails at byte 7, past its end.
        throw StationLogError(where + ": not a station record: " + e.what());
    }
    if (!record.is_object())
        throw StationLogError(where + ": not a station record: not a JSON object");
    return record;
}

LoggedResult resultOf(const Json& record, const std::string& where)
{
    using Type = Json::value_t;
    LoggedResult r;
    r.time = field(record, "time", Type::string, where);
    const auto end = isoTimeSeconds(r.time);
    if (!end)
        throw StationLogError(where + ": not a station record: \"time\" is not a UTC time: " + r.time);
    r.end = *end;
    // The record's time is taken as the board's end; add subtracts these seconds to get its start.
    r.spent = field(record, "seconds", Type::number_float, where).get<double>();
    if (!(r.spent >= 0))
        throw StationLogError(where + ": not a station record: \"seconds\" is negative");
    r.host = field(record, "host", Type::string, where);
    // The host stands in as station name for log records; ledgerResults replaces it with the
    // ledger's.
    r.station = r.host;
    r.port = field(record, "port", Type::string, where);
    r.firmware = field(record, "fileSha256", Type::string, where);
    r.file = field(record, "file", Type::string, where);
    r.result = field(record, "result", Type::string, where);
    // The key must be there even when no number was given (null). Negative numbers, fractions and
    // integers too large for 64 bits do not parse as unsigned and are refused.
    const auto serial = record.find("serial");
    if (serial == record.end())
        throw StationLogError(where + ": not a station record: no \"serial\"");
    if (serial->is_number_unsigned())
        r.serial = serial->get<std::uint64_t>();
    else if (!serial->is_null())
        throw StationLogError(where + ": not a station record: \"serial\" is not a whole number");
    return r;
}

// Finds the row by name or appends one. Appending may move the vector's rows, so a reference from
// an earlier call on the same vector must not be used afterwards.
template <typename Row> Row& rowOf(std::vector<Row>& rows, std::string Row::*key, const std::string& name)
{
    for (Row& row : rows)
        if (row.*key == name)
            return row;
    Row& row = rows.emplace_back();
    row.*key = name;
    return row;
}

} // namespace

std::optional<double> isoTimeSeconds(const std::string& text)
{
    int year = 0;
    unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0, milli = 0;
    int used = 0;
    // %n is not counted among the 7 conversions, and used stays 0 when the closing Z does not
    // match, so the last test catches that.
    if (text.size() != 24 ||
        std::sscanf(text.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u.%3uZ%n", &year, &month, &day, &hour, &minute, &second,
                    &milli, &used) != 7 ||
        used != 24)
        return std::nullopt;
    using namespace std::chrono;
    // Spelled out in full because the local year, month and day hide the chrono names.
    const year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
    // Second 60 is let through for leap seconds; date.ok() refuses days such as 30 February.
    if (!date.ok() || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    // Days since 1970-01-01: "1970-01-02T01:01:01.500Z" gives 86400 + 3600 + 60 + 1 + 0.5 =
    // 90061.5.
    const auto days = sys_days(date).time_since_epoch().count();
    return static_cast<double>(days) * 86400.0 + hour * 3600.0 + minute * 60.0 + second + milli / 1000.0;
}

LoggedResult loggedResultOf(const std::string& record, const std::string& where)
{
    const auto json = recordOf(record, where);
    if (!json)
        throw StationLogError(where + ": not a station record: it ends too soon");
    return resultOf(*json, where);
}

StationLog readStationLog(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw StationLogError(path + ": cannot be read: " + std::strerror(errno));
    std::ostringstream content;
    // An empty file sets the fail bit on content, not on in, and so reads as a log without
    // results.
    content << in.rdbuf();
    if (in.bad())
        throw StationLogError(path + ": cannot be read: " + std::strerror(errno));
    const std::string text = content.str();

    StationLog log;
    std::size_t lineNumber = 0;
    for (std::size_t at = 0; at < text.size();) {
        ++lineNumber;
        const std::size_t end = text.find('\n', at);
        const std::string where = path + ":" + std::to_string(lineNumber);
        // Text after the last newline counts as cut off even if it would parse, since a record is
        // complete only with its newline.
        if (end == std::string::npos) {
            log.cutOff.push_back(where);
            break;
        }
        // A torn line can also stand in the middle, where a later run went on after it. An empty
        // line is not a cut record and throws.
        if (const auto record = recordOf(text.substr(at, end - at), where))
            log.results.push_back(resultOf(*record, where));
        else
            log.cutOff.push_back(where);
        at = end + 1;
    }
    return log;
}

std::vector<LoggedResult> ledgerResults(const LedgerContents& contents, const std::string& ledger)
{
    std::vector<LoggedResult> results;
    for (const LedgerResult& r : contents.results) {
        LoggedResult result =
            loggedResultOf(r.record, ledger + ": result " + std::to_string(r.sequence) + " of station " + r.station);
        result.station = r.station;
        results.push_back(std::move(result));
    }
    return results;
}

// The map keeps the first source of each key, so a record in sources 0 and 2 returns those two
// indexes, while a repeat within one source is passed over. The station name is not compared, as a
// ledger may name the station otherwise than its host.
std::optional<SharedRecord> sharedRecord(const std::vector<std::vector<LoggedResult>>& sources)
{
    using Key = std::tuple<std::string, std::string, std::string, std::optional<std::uint64_t>, std::string>;
    std::map<Key, std::size_t> seen;
    for (std::size_t i = 0; i < sources.size(); ++i)
        for (const LoggedResult& r : sources[i]) {
            const auto [at, added] = seen.emplace(Key{r.host, r.port, r.time, r.serial, r.result}, i);
            if (!added && at->second != i)
                return SharedRecord{at->second, i, r};
        }
    return std::nullopt;
}

SerialRanges serialRanges(std::vector<std::uint64_t> serials)
{
    std::sort(serials.begin(), serials.end());
    serials.erase(std::unique(serials.begin(), serials.end()), serials.end());
    SerialRanges ranges;
    for (const std::uint64_t s : serials) {
        // Needs sorted numbers without repeats: 7, 3, 4, 4, 5 become 3 to 5 and 7 to 7. The + 1
        // wraps only after the largest value, which nothing follows.
        if (!ranges.empty() && ranges.back().second + 1 == s)
            ranges.back().second = s;
        else
            ranges.emplace_back(s, s);
    }
    return ranges;
}

std::string serialRangesText(const SerialRanges& ranges)
{
    if (ranges.empty())
        return "none";
    std::string text;
    for (const auto& [first, last] : ranges) {
        text += text.empty() ? "" : ", ";
        text += std::to_string(first);
        if (last != first) {
            // Appended apart: GCC 12 at -O3 takes "-" + to_string for an overlapping copy (-Wrestrict).
            text += '-';
            text += std::to_string(last);
        }
    }
    return text;
}

void ReportFigures::add(const LoggedResult& result)
{
    const double start = result.end - result.spent;
    // The first result sets both bounds whatever they held, so these tests must come before the
    // counters go up.
    if (passed + failed == 0 || start < firstStart)
        firstStart = start;
    if (passed + failed == 0 || result.end > lastEnd)
        lastEnd = result.end;
    const bool ok = result.result == "ok";
    ++(ok ? passed : failed);
    if (!ok)
        ++failuresByKind[result.result];
    if (result.serial) {
        auto& serials = ok ? committed : voided;
        // Inserting at the upper bound keeps the list sorted with its repeats, which
        // committedTwice relies on.
        serials.insert(std::upper_bound(serials.begin(), serials.end(), *result.serial), *result.serial);
    }
}

std::optional<double> ReportFigures::yield() const
{
    if (passed + failed == 0)
        return std::nullopt;
    return static_cast<double>(passed) / static_cast<double>(passed + failed);
}

// Counts failed boards too, over the time from first start to last end, pauses included: 10 boards
// in 1200 seconds make 30 an hour.
std::optional<double> ReportFigures::boardsPerHour() const
{
    const double span = lastEnd - firstStart;
    if (passed + failed == 0 || !(span > 0))
        return std::nullopt;
    return static_cast<double>(passed + failed) * 3600.0 / span;
}

std::vector<std::uint64_t> ReportFigures::committedTwice() const
{
    std::vector<std::uint64_t> twice;
    // Equal numbers are neighbours here, and the look at twice.back() lists each once: 5, 5, 5, 8,
    // 9, 9 gives 5 and 9.
    for (std::size_t i = 1; i < committed.size(); ++i)
        if (committed[i] == committed[i - 1] && (twice.empty() || twice.back() != committed[i]))
            twice.push_back(committed[i]);
    return twice;
}

std::vector<FirmwareReport> reportOf(const std::vector<LoggedResult>& results)
{
    std::vector<FirmwareReport> report;
    for (const LoggedResult& r : results) {
        // The references stay good through the pass because each comes from a different vector;
        // sorting moves rows, so it waits until all results are in.
        FirmwareReport& firmware = rowOf(report, &FirmwareReport::firmware, r.firmware);
        // The last result in input order decides the file name shown for a firmware.
        firmware.file = r.file;
        firmware.figures.add(r);
        StationReport& station = rowOf(firmware.stations, &StationReport::station, r.station);
        station.figures.add(r);
        rowOf(station.ports, &PortReport::port, r.port).figures.add(r);
    }
    std::sort(report.begin(), report.end(), [](const auto& a, const auto& b) { return a.firmware < b.firmware; });
    for (FirmwareReport& firmware : report) {
        std::sort(firmware.stations.begin(), firmware.stations.end(),
                  [](const auto& a, const auto& b) { return a.station < b.station; });
        for (StationReport& station : firmware.stations)
            std::sort(station.ports.begin(), station.ports.end(),
                      [](const auto& a, const auto& b) { return portNameLess(a.port, b.port); });
    }
    return report;
}

} // namespace pindrel::jobs
