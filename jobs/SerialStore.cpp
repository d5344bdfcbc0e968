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

#include "platform/FileLock.h"
#include "platform/FileReplace.h"
#include "platform/FileTarget.h"
#include "platform/RegularFile.h"
#include "report/Error.h"
#include "report/HexText.h"

namespace pindrel::jobs {

namespace {

namespace fs = std::filesystem;
using Kind = SerialStateError::Kind;

constexpr std::uint64_t kMostNumber = std::numeric_limits<std::uint64_t>::max();

// What a state file holds; no series in the earlier form, the bare next number.
struct StoredState {
    std::optional<SerialSeries> series;
    std::uint64_t next = 0;
    std::string text;
};

std::optional<std::uint64_t> bareNumber(std::string_view digits)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

std::optional<StoredState> seriesState(std::string_view text)
{
    const nlohmann::json state = nlohmann::json::parse(text, nullptr, false);
    const auto number = [&state](const char* key) {
        return state.is_object() && state.contains(key) && state[key].is_number_unsigned();
    };
    if (!number("start") || !number("step") || !number("next") || !number("address") || !state.contains("format") ||
        !state["format"].is_string() || state["address"].get<std::uint64_t>() > 0xFFFFFF ||
        state["step"].get<std::uint64_t>() == 0)
        return std::nullopt;
    StoredState stored;
    SerialSeries series;
    series.start = state["start"].get<std::uint64_t>();
    series.step = state["step"].get<std::uint64_t>();
    series.address = state["address"].get<std::uint32_t>();
    try {
        series.format = parseSerialFormat(state["format"].get<std::string>());
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    stored.series = series;
    stored.next = state["next"].get<std::uint64_t>();
    return stored;
}

// The state file's content, or nothing when there is no state file yet.
std::optional<StoredState> storedState(const std::string& path)
{
    OpenedFile opened = openRegularFile(path);
    if (!opened.file) {
        if (opened.missing)
            return std::nullopt;
        throw SerialStateError(Kind::Unusable, "cannot read the serial state " + path + ": " + opened.reason);
    }
    char text[4096] = {};
    const std::size_t size = std::fread(text, 1, sizeof text - 1, opened.file.get());
    std::string_view content(text, size);
    if (content.ends_with('\n'))
        content.remove_suffix(1);
    std::optional<StoredState> stored;
    if (const auto next = bareNumber(content))
        stored = StoredState{std::nullopt, *next, {}};
    else
        stored = seriesState(content);
    if (!stored)
        throw SerialStateError(Kind::Unusable, "the serial state " + path +
                                                   " holds neither a number nor a series; it is left as it is");
    stored->text = std::string(text, size);
    return stored;
}

std::string stateText(const SerialSeries& series, std::uint64_t next)
{
    const nlohmann::json state{{"start", series.start},
                               {"step", series.step},
                               {"format", series.format.text()},
                               {"address", series.address},
                               {"next", next}};
    return state.dump() + "\n";
}

std::string seriesText(const SerialSeries& series)
{
    return "from " + std::to_string(series.start) + ", step " + std::to_string(series.step) + ", " +
           series.format.text() + " at " + hexText(series.address, 4);
}

bool sameSeries(const SerialSeries& a, const SerialSeries& b)
{
    return a.step == b.step && a.format.text() == b.format.text() && a.address == b.address;
}

} // namespace

std::string serialStatePath(const std::string& log)
{
    std::error_code error;
    const fs::path file = writeTarget(log).file;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(file, error), error);
    return (resolved.empty() ? file : resolved).string() + ".serial-state";
}

SerialStore::SerialStore(const std::string& log, const SerialSeries& series)
    : m_path(serialStatePath(log)), m_series(series), m_next(series.start)
{
    const fs::path file = writeTarget(log).file;
    std::error_code error;
    const bool existed = fs::exists(file, error);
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
        const auto stored = storedState(m_path);
        if (stored && stored->series) {
            const SerialSeries& was = *stored->series;
            if (!sameSeries(was, series))
                throw SerialStateError(Kind::Series, "the serial state " + m_path + " holds the series " +
                                                         seriesText(was) + ", next " + std::to_string(stored->next) +
                                                         "; this run asks for " + seriesText(series) +
                                                         ": give the same settings, or another --log");
            if (series.start < stored->next && series.start != was.start)
                throw SerialStateError(Kind::Series, "--serial-start " + std::to_string(series.start) +
                                                         " is neither the start of the series in " + m_path + " (" +
                                                         std::to_string(was.start) + ") nor past its next number (" +
                                                         std::to_string(stored->next) + ")");
        }
        // Never back to a number that may have been handed out already.
        if (stored && stored->next > m_next)
            m_next = stored->next;
        if (!encodeSerial(series.format, m_next))
            throw SerialStateError(Kind::Exhausted,
                                   "the serial state " + m_path + ": the next serial number " + std::to_string(m_next) +
                                       " does not fit " + series.format.text() +
                                       ": the station takes no boards (a new series needs another --log)");
        if (!encodeSerial(series.format, series.step))
            throw SerialStateError(Kind::Series, "--serial-step " + std::to_string(series.step) + " does not fit " +
                                                     series.format.text() +
                                                     ": no board after the first could be numbered");
        if (m_next > kMostNumber - series.step)
            throw SerialStateError(Kind::Series, "--serial-step " + std::to_string(series.step) + ": " +
                                                     std::to_string(m_next) + " + " + std::to_string(series.step) +
                                                     " is past " + std::to_string(kMostNumber) +
                                                     ": no board after the first could be numbered");
        // The earlier form, or a jump: the state says from now on what this run numbers by.
        if (stored && stored->text != stateText(m_series, m_next))
            store(m_next);
    } catch (...) {
        if (!existed && fs::file_size(file, error) == 0)
            fs::remove(file, error);
        throw;
    }
}

SerialStore::~SerialStore() = default;

std::optional<std::uint64_t> SerialStore::peekNext(const std::string& log, const SerialSeries& series)
{
    try {
        const auto stored = storedState(serialStatePath(log));
        return stored ? std::max(series.start, stored->next) : series.start;
    } catch (const SerialStateError&) {
        return std::nullopt;
    }
}

void SerialStore::store(std::uint64_t next) const
{
    try {
        replaceFile(m_path, stateText(m_series, next));
    } catch (const FileAccessError& e) {
        throw SerialStateError(Kind::Unusable, e.what());
    }
}

std::uint64_t SerialStore::next() const
{
    std::lock_guard lock(m_mutex);
    return m_next;
}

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
    store(after);
    m_next = after;
    return number;
}

} // namespace pindrel::jobs
