/*
 * Numbers boards from a state file that is only appended to, each line saying which number comes
 * next. The constructor locks the log and then the state, reads where the series stands, checks it
 * against the settings asked for and fixes the first number. After that take appends the following
 * number before it returns the current one, so a restart goes on past whatever was handed out.
 * take and next share m_next under m_mutex; peekNext reads the same file without a lock and writes
 * nothing.
 */
#include "jobs/SerialStore.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "platform/AppendFile.h"
#include "platform/FileLock.h"
#include "platform/FileTarget.h"
#include "platform/RegularFile.h"
#include "report/Error.h"
#include "report/HexText.h"

namespace pindrel::jobs {

namespace {

namespace fs = std::filesystem;
using Kind = SerialStateError::Kind;

// Additions are tested against this by subtraction, as an unsigned sum would wrap round to a small
// number. With step 10 the largest number still accepted is 2^64 - 11, whose successor is exactly
// this limit.
constexpr std::uint64_t kMostNumber = std::numeric_limits<std::uint64_t>::max();

// What a state file holds; no series in the earlier form, the bare next number.
struct StoredState {
    std::optional<SerialSeries> series;
    std::uint64_t next = 0;
    bool endsWithNewline = true;
};

// The whole line must be digits: from_chars takes no leading space or sign, and the end check
// refuses a tail. So "42" gives 42, while "-1", "42 " and a number past 64 bits give nothing.
std::optional<std::uint64_t> bareNumber(std::string_view digits)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// Each key is tested for presence and type before it is read, since indexing a const object by a
// missing key is undefined. A negative or fractional number is not unsigned and gives nothing. The
// address limit keeps the narrowing to 32 bits exact, and a step of 0 would give every board the
// same number.
std::optional<SerialSeries> seriesOf(const nlohmann::json& state)
{
    const auto number = [&state](const char* key) { return state.contains(key) && state[key].is_number_unsigned(); };
    if (!number("start") || !number("step") || !number("address") || !state.contains("format") ||
        !state["format"].is_string() || state["address"].get<std::uint64_t>() > 0xFFFFFF ||
        state["step"].get<std::uint64_t>() == 0)
        return std::nullopt;
    SerialSeries series;
    series.start = state["start"].get<std::uint64_t>();
    series.step = state["step"].get<std::uint64_t>();
    series.address = state["address"].get<std::uint32_t>();
    // An unknown format counts like any other bad field, so storedState can report it with its
    // line number.
    try {
        series.format = parseSerialFormat(state["format"].get<std::string>());
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    return series;
}

// The state file's lines, each a step: its series with the next number, or only the next
// number ({"next":N}), or in the earlier form a bare number, the whole file. The last line says
// where the series stands. A line a crash cut short never counted, as its number was handed to
// no board, and the next run went on after it: an object cut short is no JSON, so it is told
// from one only missing its newline. Nothing when there is no state file yet.
std::optional<StoredState> storedState(const std::string& path)
{
    OpenedFile opened = openRegularFile(path);
    if (!opened.file) {
        if (opened.missing)
            return std::nullopt;
        throw SerialStateError(Kind::Unusable, "cannot read the serial state " + path + ": " + opened.reason);
    }
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, opened.file.get())) > 0;)
        text.append(buffer, n);
    // An empty file says nothing yet and counts like a missing one: the series starts in it.
    if (text.empty())
        return std::nullopt;
    StoredState stored;
    stored.endsWithNewline = text.ends_with('\n');
    const auto notAState = [&path](std::size_t line) {
        return SerialStateError(Kind::Unusable, "the serial state " + path + ", line " + std::to_string(line) +
                                                    ", holds neither a number nor a series; it is left as it is");
    };
    bool any = false;
    std::size_t lineNumber = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t newline = text.find('\n', start);
        // A last line without its newline is still read. Of {"next":5}, a newline and {"next":6},
        // the second line runs to the end of the text and 6 stands.
        const bool last = newline == std::string::npos;
        const std::string_view line(text.data() + start, (last ? text.size() : newline) - start);
        start = last ? text.size() : newline + 1;
        ++lineNumber;
        if (const auto next = bareNumber(line)) {
            if (lineNumber > 1)
                throw notAState(lineNumber);
            stored.next = *next;
            any = true;
            continue;
        }
        const nlohmann::json state = nlohmann::json::parse(line, nullptr, false);
        const bool hasNext = state.is_object() && state.contains("next") && state["next"].is_number_unsigned();
        // An object with more than "next" must be a whole series. {"next":7} keeps the series of
        // an earlier line, but {"next":7,"step":2} is refused, not read as a plain next number.
        const auto series = hasNext && state.size() > 1 ? seriesOf(state) : std::nullopt;
        if (!hasNext || (state.size() > 1 && !series)) {
            // {"next":12 without its closing brace is passed over wherever it stands, and the line
            // before it stays in force. Complete JSON of another shape, or text with no opening
            // brace, is refused instead.
            if (state.is_discarded() && line.starts_with('{'))
                continue;
            throw notAState(lineNumber);
        }
        if (series)
            stored.series = series;
        stored.next = state["next"].get<std::uint64_t>();
        any = true;
    }
    // Lines were there but none counted, so where the series stands is unknown: refused, not taken
    // for a new series.
    if (!any)
        throw notAState(1);
    return stored;
}

// The keys must stay those that seriesOf and storedState read, or the next run would refuse the
// file. dump without an indent keeps the state on one line, as the reader requires.
std::string stateText(const SerialSeries& series, std::uint64_t next)
{
    const nlohmann::json state{{"start", series.start},
                               {"step", series.step},
                               {"format", series.format.text()},
                               {"address", series.address},
                               {"next", next}};
    return state.dump() + "\n";
}

// Leaves the series out: storedState carries it over from the line that last gave it.
std::string nextText(std::uint64_t next)
{
    return nlohmann::json{{"next", next}}.dump() + "\n";
}

std::string seriesText(const SerialSeries& series)
{
    return "from " + std::to_string(series.start) + ", step " + std::to_string(series.step) + ", " +
           series.format.text() + " at " + hexText(series.address, 4);
}

// The start is not compared here, as a different one may be a permitted jump ahead; the
// constructor judges it against the stored next number.
bool sameSeries(const SerialSeries& a, const SerialSeries& b)
{
    return a.step == b.step && a.format.text() == b.format.text() && a.address == b.address;
}

} // namespace

// weakly_canonical resolves links as far as the path exists, so a state file not yet made still
// gets a settled path. On an error it returns an empty path, and the name is used as given.
std::string fileLedgerPath(const std::string& file)
{
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(file, error), error);
    return resolved.empty() ? file : resolved.string();
}

std::string resolvedLogPath(const std::string& log)
{
    return fileLedgerPath(writeTarget(log).file.string());
}

std::string serialStatePath(const std::string& log)
{
    return resolvedLogPath(log) + ".serial-state";
}

// Both locks are taken before the state is read, so that no other station holding to them can move
// the series on between the reading and the first number. A ledger path names the state file
// itself, in place of one beside the log. Failures carry a Kind: Unusable for files and locks,
// Series for settings that do not agree, Exhausted when the next number no longer fits.
SerialStore::SerialStore(const std::string& log, const SerialSeries& series, const std::string& ledger)
    : m_path(ledger.empty() ? serialStatePath(log) : fileLedgerPath(ledger)), m_series(series), m_next(series.start)
{
    const fs::path file = writeTarget(log).file;
    std::error_code error;
    // Asked before anything here can create the files, so the cleanup below can tell which ones
    // were there already.
    const bool existed = fs::exists(file, error);
    const bool stateExisted = fs::exists(m_path, error);
    // By the file, not its name: a hard link to the log reaches the same lock.
    try {
        m_lock = FileLock::tryLockFile(file);
    } catch (const FileAccessError& e) {
        throw SerialStateError(Kind::Unusable, e.what());
    }
    if (!m_lock)
        throw SerialStateError(Kind::Unusable, "the log " + log + " is in use by another station that numbers boards");
    try {
        if (const auto links = fs::hard_link_count(file, error); !error && links > 1)
            throw SerialStateError(
                Kind::Unusable, "the log " + log + " has " + std::to_string(links) +
                                    " names (hard links), each of which would find a serial state of its own: serial "
                                    "numbers need a log with one name");
        // The state is never replaced, only appended to: every name of it, a hard link too,
        // is one state and one lock, whichever log a station writes.
        try {
            m_stateLock = FileLock::tryLockFile(m_path);
        } catch (const FileAccessError& e) {
            throw SerialStateError(Kind::Unusable, e.what());
        }
        if (!m_stateLock)
            throw SerialStateError(Kind::Unusable, "the serial state " + m_path +
                                                       " is in use by another station, under this name or another");
        const auto stored = storedState(m_path);
        if (stored && stored->series) {
            const SerialSeries& was = *stored->series;
            if (!sameSeries(was, series))
                throw SerialStateError(Kind::Series, "the serial state " + m_path + " holds the series " +
                                                         seriesText(was) + ", next " + std::to_string(stored->next) +
                                                         "; this run asks for " + seriesText(series) +
                                                         ": give the same settings, or another --log");
            // A start must be the recorded one or not below the stored next number. With start 100
            // and next 130 in the file, 100 goes on at 130 and 200 jumps ahead to 200, but 110 is
            // refused.
            if (series.start < stored->next && series.start != was.start)
                throw SerialStateError(Kind::Series, "--serial-start " + std::to_string(series.start) +
                                                         " is neither the start of the series in " + m_path + " (" +
                                                         std::to_string(was.start) + ") nor past its next number (" +
                                                         std::to_string(stored->next) + ")");
        }
        // Never back to a number that may have been handed out already.
        if (stored && stored->next > m_next)
            m_next = stored->next;
        // Refused here, before a board is taken; take repeats the check for each number as it
        // comes up.
        if (!encodeSerial(series.format, m_next))
            throw SerialStateError(Kind::Exhausted,
                                   "the serial state " + m_path + ": the next serial number " + std::to_string(m_next) +
                                       " does not fit " + series.format.text() +
                                       ": the station takes no boards (a new series needs another --log)");
        // Every later number is at least as large as the step, so a step the format cannot hold
        // rules them all out.
        if (!encodeSerial(series.format, series.step))
            throw SerialStateError(Kind::Series, "--serial-step " + std::to_string(series.step) + " does not fit " +
                                                     series.format.text() +
                                                     ": no board after the first could be numbered");
        if (m_next > kMostNumber - series.step)
            throw SerialStateError(Kind::Series, "--serial-step " + std::to_string(series.step) + ": " +
                                                     std::to_string(m_next) + " + " + std::to_string(series.step) +
                                                     " is past " + std::to_string(kMostNumber) +
                                                     ": no board after the first could be numbered");
        // Opened for writing only after all checks have passed, so a run refused for its settings
        // adds nothing to an existing state.
        try {
            m_file = std::make_unique<AppendFile>(m_path);
            // A line a crash cut short is left as it is; the next starts on a line of its own.
            if (stored && !stored->endsWithNewline)
                m_file->append("\n");
            // No series yet, the earlier form, or a jump: the state says from now on what this
            // run numbers by.
            if (!stored || !stored->series || stored->next != m_next)
                m_file->append(stateText(m_series, m_next));
        } catch (const FileAccessError& e) {
            throw SerialStateError(Kind::Unusable, e.what());
        }
    } catch (...) {
        m_stateLock.reset();
        // Removes only a file that was absent before and is still empty. When file_size fails it
        // returns the largest value, not 0, so a file whose size is unknown stays.
        if (!stateExisted && fs::file_size(m_path, error) == 0)
            fs::remove(m_path, error);
        if (!existed && fs::file_size(file, error) == 0)
            fs::remove(file, error);
        throw;
    }
}

// Defined where AppendFile's header is included, as destroying m_file needs the complete type.
SerialStore::~SerialStore() = default;

// A forecast only: no lock is held, so a running station may already be past it. The settings are
// not compared, so a series the constructor would refuse still gets an answer. With start 100, a
// stored next of 130 gives 130 and one of 50 gives 100; an unreadable state gives nothing.
std::optional<std::uint64_t> SerialStore::peekNext(const std::string& log, const SerialSeries& series,
                                                   const std::string& ledger)
{
    try {
        const auto stored = storedState(ledger.empty() ? serialStatePath(log) : fileLedgerPath(ledger));
        return stored ? std::max(series.start, stored->next) : series.start;
    } catch (const SerialStateError&) {
        return std::nullopt;
    }
}

std::uint64_t SerialStore::next() const
{
    std::lock_guard lock(m_mutex);
    return m_next;
}

// The mutex is held across the write, so two callers cannot get the same number. With next at 130
// and step 2, {"next":132} is appended and 130 returned; a crash in between skips 130 but does not
// repeat it.
std::uint64_t SerialStore::take()
{
    const std::lock_guard lock(m_mutex);
    const std::uint64_t number = m_next;
    if (!encodeSerial(m_series.format, number))
        throw SerialStateError(Kind::Exhausted, "serial number " + std::to_string(number) + " does not fit " +
                                                    m_series.format.text() + ": the station takes no more boards");
    // The number after it must be storable too, or a restart could hand this one out again.
    if (number > kMostNumber - m_series.step)
        throw SerialStateError(Kind::Exhausted, "serial number " + std::to_string(number) + " + " +
                                                    std::to_string(m_series.step) + " is past " +
                                                    std::to_string(kMostNumber) + ": the station takes no more boards");
    const std::uint64_t after = number + m_series.step;
    // On the disk before the board gets it.
    try {
        m_file->append(nextText(after));
    } catch (const FileAccessError& e) {
        throw SerialStateError(Kind::Unusable, e.what());
    }
    // Moved on only after the append succeeded: when it throws, m_next still names the number no
    // board received.
    m_next = after;
    return number;
}

} // namespace pindrel::jobs
