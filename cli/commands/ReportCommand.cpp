/*
 * Sums up recorded board results from station logs and shared PostgreSQL ledgers, without using a
 * device. finishOptions() refuses a log given twice; run() then reads the sources in order,
 * refuses a record that two of them hold, and joins the rest into one list. From that list come
 * the overall figures and the breakdown by firmware, station and port, while the ledgers' number
 * series travel beside it. The result leaves either as one JSON object or as text lines, built by
 * two parallel sets of helpers.
 */
#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include "cli/CliCommand.h"
#include "cli/CommandLine.h"
#include "cli/JsonOutput.h"
#include "cli/LedgerBackend.h"
#include "cli/Session.h"
#include "jobs/StationReport.h"
#include "jobs/StationTally.h"
#include "platform/FileTarget.h"

namespace pindrel::cli {

namespace {

struct ReportOptions : CommandOptions {
    std::vector<std::string> sources; // ledgers and logs, as given
};

// A ledger's numbers, as the report shows them.
struct LedgerNumbers {
    // The source as given on the command line, not a name read from the ledger.
    std::string ledger;
    std::vector<jobs::LedgerSeries> series;
};

// The numbers of one state: {state's name in the text, in --json, the list}.
struct NumberState {
    const char* text;
    const char* json;
    // A pointer to the member of LedgerSeries that holds this state's numbers. The loops apply it
    // with series.*numbers, so one loop body serves all the states.
    std::vector<std::uint64_t> jobs::LedgerSeries::*numbers;
};
// Both views run over this table, so a row added here shows up in the text and in the JSON alike.
// The order of the rows is the order of the text lines.
constexpr NumberState kNumberStates[] = {{"committed", "committed", &jobs::LedgerSeries::committed},
                                         {"void", "void", &jobs::LedgerSeries::voided},
                                         {"released", "released", &jobs::LedgerSeries::released},
                                         {"still reserved", "reserved", &jobs::LedgerSeries::reserved}};

// Names a source in an error the way the command's usage does, as LEDGER or LOG, by the same test
// that decides how the source is read.
std::string sourceText(const std::string& source)
{
    return (isPostgresLedger(source) ? "LEDGER " : "LOG ") + source;
}

// The report keeps the yield as a share, 0..1; the views write it in percent.
std::string shareText(std::optional<double> share)
{
    // A share of 0.975 goes on as 97.5. A missing share stays missing instead of turning into 0,
    // so "no yield" and "yield of nothing passed" remain distinct for yieldText.
    return jobs::yieldText(share ? std::optional<double>(*share * 100.0) : std::nullopt);
}

// Rounds to whole boards, halves away from zero: 41.5 becomes "42". Without a rate the text is a
// dash.
std::string rateText(std::optional<double> perHour)
{
    return perHour ? std::to_string(std::lround(*perHour)) : std::string("-");
}

// The one wording of the summary figures; the overall, firmware and station lines all use it, so a
// change here changes all three.
std::string figuresLine(const jobs::ReportFigures& f)
{
    return "passed " + std::to_string(f.passed) + ", failed " + std::to_string(f.failed) + ", yield " +
           shareText(f.yield()) + ", boards/h " + rateText(f.boardsPerHour());
}

// Joins kind and count in the order of the container, as in "kind 2, other 1". No failures at all
// gives "none", so the column is not left blank.
std::string failuresText(const jobs::ReportFigures& f)
{
    std::string text;
    for (const auto& [kind, count] : f.failuresByKind)
        text += (text.empty() ? "" : ", ") + kind + " " + std::to_string(count);
    return text.empty() ? "none" : text;
}

// Gives each series a heading line and then one indented line per state, including states whose
// list is empty, which show a count of 0.
std::vector<std::string> numbersLines(const std::vector<LedgerNumbers>& ledgers)
{
    std::vector<std::string> lines;
    for (const LedgerNumbers& ledger : ledgers) {
        // A ledger without series still gets a line; the loop below would otherwise leave it out
        // of the report without a word.
        if (ledger.series.empty())
            lines.push_back("ledger " + ledger.ledger + ": no numbers");
        for (const jobs::LedgerSeries& series : ledger.series) {
            char address[24];
            // At least four hex digits, more if the address needs them: 2048 becomes 0x0800. Even
            // a full 64-bit value takes 18 characters and the terminator, which fits the 24 bytes.
            std::snprintf(address, sizeof address, "0x%04llX", static_cast<unsigned long long>(series.address));
            lines.push_back("ledger " + ledger.ledger + ": numbers from " + std::to_string(series.start) + " step " +
                            std::to_string(series.step) + ", " + series.format + " at " + address);
            for (const NumberState& state : kNumberStates) {
                const auto& numbers = series.*state.numbers;
                lines.push_back("  " + std::string(state.text) + " " + std::to_string(numbers.size()) + ": " +
                                jobs::serialRangesText(jobs::serialRanges(numbers)));
            }
        }
    }
    return lines;
}

// Lays out the text view from the general to the particular: overall figures, serials seen twice,
// ledger numbers, then each firmware with its stations and their port tables. The numbers are
// taken as computed; nothing is added up here.
std::vector<std::string> reportLines(const std::vector<jobs::FirmwareReport>& report, const jobs::ReportFigures& all,
                                     const std::vector<LedgerNumbers>& ledgers)
{
    std::vector<std::string> lines{"all: " + figuresLine(all)};
    // The line appears only if there is such a serial, so its presence alone is the signal. The
    // JSON view carries the list in any case, empty or not.
    if (const auto twice = all.committedTwice(); !twice.empty()) {
        std::string text;
        for (const std::uint64_t s : twice)
            text += (text.empty() ? "" : ", ") + std::to_string(s);
        lines.push_back("serials on more than one passed board: " + text);
    }
    // The loop keeps the returned vector alive until it ends, so its strings can be moved out
    // instead of copied.
    for (std::string& line : numbersLines(ledgers))
        lines.push_back(std::move(line));
    for (const jobs::FirmwareReport& firmware : report) {
        // The first 12 characters are enough to tell files apart by eye; a shorter text is taken
        // whole. The JSON object has the full value under "fileSha256".
        lines.push_back("firmware " + firmware.firmware.substr(0, 12) + " (" + firmware.file +
                        "): " + figuresLine(firmware.figures));
        for (const jobs::StationReport& station : firmware.stations) {
            const jobs::ReportFigures& f = station.figures;
            lines.push_back("  station " + station.station + ": " + figuresLine(f));
            lines.push_back("    failures: " + failuresText(f));
            lines.push_back("    serials committed: " + jobs::serialRangesText(jobs::serialRanges(f.committed)) +
                            "; void: " + jobs::serialRangesText(jobs::serialRanges(f.voided)));
            // The widths in this format must match those of the rows below, or the columns no
            // longer line up.
            char heading[96];
            std::snprintf(heading, sizeof heading, "    %-12s %7s %7s %7s %9s  %s", "port", "passed", "failed", "yield",
                          "boards/h", "failures");
            lines.emplace_back(heading);
            for (const jobs::PortReport& port : station.ports) {
                const jobs::ReportFigures& p = port.figures;
                // A row is cut at 159 characters, which can shorten the failures at its end. The
                // station's own failures line above has no such limit, nor has the JSON view. A
                // port name longer than 12 characters is not cut but pushes the columns to the
                // right.
                char row[160];
                std::snprintf(row, sizeof row, "    %-12s %7s %7s %7s %9s  %s", port.port.c_str(),
                              std::to_string(p.passed).c_str(), std::to_string(p.failed).c_str(),
                              shareText(p.yield()).c_str(), rateText(p.boardsPerHour()).c_str(),
                              failuresText(p).c_str());
                lines.emplace_back(row);
            }
        }
    }
    return lines;
}

// Writes the serials as an array of [first, last] pairs. As first is a number and not a string,
// the braces make a two-element array and not an object. No serials give an empty array, not null.
nlohmann::json rangesJson(const std::vector<std::uint64_t>& serials)
{
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [first, last] : jobs::serialRanges(serials))
        list.push_back({first, last});
    return list;
}

// The JSON counterpart of figuresLine(), used for the overall, firmware, station and port levels,
// so all four have the same keys. Serial lists are shortened to ranges, except committedTwice,
// which is listed number by number.
nlohmann::json figuresJson(const jobs::ReportFigures& f)
{
    // A yield or rate that does not exist is written as null, so a reader can tell it from a real
    // 0.
    const auto optional = [](std::optional<double> v) { return v ? nlohmann::json(*v) : nlohmann::json(nullptr); };
    return {{"passed", f.passed},
            {"failed", f.failed},
            {"yield", optional(f.yield())},
            {"boardsPerHour", optional(f.boardsPerHour())},
            {"failuresByKind", f.failuresByKind},
            {"serials",
             {{"committed", rangesJson(f.committed)},
              {"void", rangesJson(f.voided)},
              {"committedTwice", f.committedTwice()}}}};
}

// The JSON counterpart of numbersLines(). A ledger without series appears with an empty "series"
// array, where the text says "no numbers".
nlohmann::json numbersJson(const std::vector<LedgerNumbers>& ledgers)
{
    nlohmann::json list = nlohmann::json::array();
    for (const LedgerNumbers& ledger : ledgers) {
        nlohmann::json series = nlohmann::json::array();
        for (const jobs::LedgerSeries& s : ledger.series) {
            // The address goes out as a plain number here, so the 0x0800 of the text is 2048 in
            // the JSON.
            nlohmann::json one = {{"start", s.start}, {"step", s.step}, {"format", s.format}, {"address", s.address}};
            for (const NumberState& state : kNumberStates)
                one[state.json] = {{"count", (s.*state.numbers).size()}, {"ranges", rangesJson(s.*state.numbers)}};
            series.push_back(one);
        }
        list.push_back({{"ledger", ledger.ledger}, {"series", series}});
    }
    return list;
}

// Builds the nesting from the inside out: the ports first, then the station that holds them, then
// the firmware that holds the stations, since each finished array is copied into its parent.
nlohmann::json reportJson(const std::vector<jobs::FirmwareReport>& report)
{
    nlohmann::json list = nlohmann::json::array();
    for (const jobs::FirmwareReport& firmware : report) {
        nlohmann::json stations = nlohmann::json::array();
        for (const jobs::StationReport& station : firmware.stations) {
            nlohmann::json ports = nlohmann::json::array();
            for (const jobs::PortReport& port : station.ports) {
                nlohmann::json p = {{"port", port.port}};
                // update() puts the figures beside "port" in the same object and would overwrite a
                // key of the same name. The keys of figuresJson() must therefore stay different
                // from those used here and in the two levels above.
                p.update(figuresJson(port.figures));
                ports.push_back(p);
            }
            nlohmann::json s = {{"station", station.station}, {"ports", ports}};
            s.update(figuresJson(station.figures));
            stations.push_back(s);
        }
        nlohmann::json f = {{"fileSha256", firmware.firmware}, {"file", firmware.file}, {"stations", stations}};
        f.update(figuresJson(firmware.figures));
        list.push_back(f);
    }
    return list;
}

class ReportCommand : public CliCommand {
  public:
    std::string_view name() const override { return "report"; }
    std::string_view summary() const override
    {
        return "sum up station logs and shared ledgers per firmware, station and port: passed, failed, yield, boards "
               "per hour, failures, serial numbers; a ledger's numbers by state";
    }
    std::vector<std::string_view> examples() const override
    {
        return {"report line3.jsonl", "--json report bench1.jsonl bench2.jsonl",
                "report postgresql://pindrel@db.example/line3"};
    }
    bool usesDevice() const override { return false; }

    std::unique_ptr<CommandOptions> addOptions(CLI::App& command, CliOptions&) const override
    {
        // The option below writes straight into this object's vector. It lives on the heap, so
        // that reference stays good when the pointer is returned, as long as the caller keeps the
        // object until parsing is done.
        auto own = std::make_unique<ReportOptions>();
        command
            .add_option("LEDGER|LOG", own->sources,
                        "a ledger that stations share (station --ledger: a PostgreSQL connection string or URI; the "
                        "password comes from ~/.pgpass or PGPASSWORD) or a station's JSON Lines log (station --log); "
                        "several are summed up, but a record in two of them is refused")
            ->required();
        return own;
    }

    void finishOptions(CliOptions& options) const override
    {
        // One log twice would count each of its boards twice. A ledger given twice, or a log and
        // the ledger its station sent its results to, show only once they are read.
        std::vector<std::string> logs;
        // Database ledgers are left out, since a connection string is not a path that sameFile
        // could compare.
        for (const std::string& source : options.own<ReportOptions>().sources)
            if (!isPostgresLedger(source))
                logs.push_back(source);
        // Compares each log with those before it, so the message names the later one first. For A,
        // B, A the clash is found at i = 2, j = 0. Comparing files and not texts also catches two
        // spellings of one path.
        for (std::size_t i = 0; i < logs.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (sameFile(logs[j], logs[i]))
                    throw UsageError("LOG " + logs[i] + ": the same file as " + logs[j] + ", given before",
                                     std::string(name()));
    }

    ExitCode run(Session& session) const override
    {
        const auto start = std::chrono::steady_clock::now();
        const std::vector<std::string>& sources = session.options().own<ReportOptions>().sources;
        // Gets exactly one entry per source, in the order of the command line, in both branches of
        // the loop. The check for a shared record relies on this: it uses positions in this list
        // as positions in sources.
        std::vector<std::vector<jobs::LoggedResult>> read;
        std::vector<std::string> logs;
        std::vector<LedgerNumbers> ledgers;
        nlohmann::json cutOff = nlohmann::json::array();
        for (const std::string& source : sources) {
            if (isPostgresLedger(source)) {
                const jobs::LedgerContents contents = readLedger(source);
                // The results join the common list like those of a log, while the series are kept
                // apart, as only a ledger has them.
                read.push_back(jobs::ledgerResults(contents, source));
                ledgers.push_back({source, contents.series});
                continue;
            }
            jobs::StationLog log = jobs::readStationLog(source);
            for (const std::string& where : log.cutOff) {
                // The warning goes out in both modes; the JSON object repeats the places under
                // "cutOff". A cut-off record does not stop the report, it is just not counted.
                session.console().warning(where + ": a record cut off as it was written; left out");
                cutOff.push_back(where);
            }
            read.push_back(std::move(log.results));
            logs.push_back(source);
        }
        // A station's log and the ledger it sent its results to hold the same records: summed up
        // together, each of its boards would count twice.
        if (const auto shared = jobs::sharedRecord(read)) {
            // second and first are positions in sources as well as in read. The record's host,
            // port and time go into the message so that the user can find it in either source.
            const jobs::LoggedResult& r = shared->result;
            throw UsageError(sourceText(sources[shared->second]) + " and " + sourceText(sources[shared->first]) +
                                 " hold the same record (" + r.host + ", port " + r.port + ", " + r.time +
                                 "): its board would count twice; name each station's results once, by its log "
                                 "or by the ledger it sent them to",
                             std::string(name()));
        }
        // Filled only after the check above, so that no record is counted twice. The overall
        // figures and the breakdown are both made from this one list.
        std::vector<jobs::LoggedResult> results;
        for (const auto& some : read)
            results.insert(results.end(), some.begin(), some.end());
        jobs::ReportFigures all;
        for (const jobs::LoggedResult& r : results)
            all.add(r);
        const std::vector<jobs::FirmwareReport> report = jobs::reportOf(results);
        // With JSON output the single object is the whole output, and the early return skips the
        // text lines. It is marked OK whatever the yield: the code tells whether the report could
        // be made, not how the boards did.
        if (JsonOutput* json = session.json()) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            nlohmann::json object = jsonRecord(name(), std::nullopt, std::nullopt, "OK", ExitCode::Ok, seconds);
            object["logs"] = logs;
            object["ledgers"] = numbersJson(ledgers);
            object["cutOff"] = cutOff;
            object["all"] = figuresJson(all);
            object["firmware"] = reportJson(report);
            json->emit(object);
            return ExitCode::Ok;
        }
        for (const std::string& line : reportLines(report, all, ledgers))
            session.console().printLine(line);
        return ExitCode::Ok;
    }
};

} // namespace

const CliCommand& reportCommand()
{
    static const ReportCommand command;
    return command;
}

} // namespace pindrel::cli
