/*
 * Keeps the running picture of a station for its views and writes the texts they show. A port is
 * marked busy by started, moved along by progress and closed by finished, which also adds to the
 * counts that yield and rate are worked out from. Ports sit in a map ordered by portNameLess, so
 * walking it gives natural order. Nothing here locks, so calls from several threads need a lock of
 * the caller's.
 */
#include "jobs/StationTally.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace pindrel::jobs {

namespace {

// std::isdigit is undefined for a negative value, which a plain char may hold, hence the cast.
bool isDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

} // namespace

bool portNameLess(std::string_view a, std::string_view b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Two numbers: the longer one without its leading zeros is the larger, else the digits decide.
            const std::size_t startA = i;
            const std::size_t startB = j;
            while (i < a.size() && isDigit(a[i]))
                ++i;
            while (j < b.size() && isDigit(b[j]))
                ++j;
            // Compared as text, so a number of any length cannot overflow. For 1-2 and 1-10, "2"
            // is shorter than "10" and so the smaller.
            std::string_view x = a.substr(startA, i - startA);
            std::string_view y = b.substr(startB, j - startB);
            // A run of zeros alone gives npos, which min cuts to the length: "0" and "00" both
            // become empty, equal to each other and less than "1".
            x.remove_prefix(std::min(x.find_first_not_of('0'), x.size()));
            y.remove_prefix(std::min(y.find_first_not_of('0'), y.size()));
            if (x.size() != y.size())
                return x.size() < y.size();
            if (x != y)
                return x < y;
            // Both positions are already past their numbers, so neither may step again.
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // What is left is compared, not the whole lengths, as leading zeros can set the positions
    // apart. 1-4 comes before 1-4.2.
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b; // 1-01 and 1-1: the same number, told apart by their text
}

const char* stationPhaseName(StationPhase phase)
{
    switch (phase) {
    case StationPhase::Detecting:
        return "detecting";
    case StationPhase::Writing:
        return "writing";
    case StationPhase::ReadingBack:
        return "reading back";
    case StationPhase::Done:
        break;
    }
    return "done";
}

std::string resultText(const StationResult& result, std::string_view resultName)
{
    std::string text(resultName);
    if (!result.failure.empty())
        text += ": " + result.failure;
    if (result.serial)
        text += ", serial " + std::to_string(*result.serial);
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, ", %.1f s", result.seconds);
    return text + seconds;
}

void StationTally::started(const std::string& port)
{
    PortState& p = m_ports[port];
    p.busy = true;
    // Counted from 1, so 0 remains for a port that has neither started nor finished a board. The
    // last result's text stays until finished replaces it.
    p.changed = ++m_events;
    p.phase = StationPhase::Detecting;
    p.percent = 0;
}

bool StationTally::progress(const std::string& port, StationPhase phase, int percent)
{
    PortState& p = m_ports[port];
    if (p.phase == phase && p.percent == percent)
        return false;
    p.phase = phase;
    p.percent = percent;
    return true;
}

void StationTally::finished(const StationResult& result, std::string_view resultName)
{
    PortState& p = m_ports[result.port];
    p.busy = false;
    p.failed = result.outcome != StationOutcome::Ok;
    p.changed = ++m_events;
    p.last = resultText(result, resultName);
    if (result.outcome == StationOutcome::Ok)
        ++m_passed;
    else
        ++m_failed;
}

std::optional<double> StationTally::yieldPercent() const
{
    const std::size_t results = m_passed + m_failed;
    if (results == 0)
        return std::nullopt;
    return 100.0 * static_cast<double>(m_passed) / static_cast<double>(results);
}

std::string yieldText(std::optional<double> percent)
{
    if (!percent)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", *percent);
    return text;
}

std::optional<double> StationTally::boardsPerHour(Clock::time_point now) const
{
    const std::size_t results = m_passed + m_failed;
    // Twelve results in half an hour give 24; with no time passed there is nothing to divide by.
    const double hours = std::chrono::duration<double>(now - m_start).count() / 3600;
    if (results == 0 || hours <= 0)
        return std::nullopt;
    return static_cast<double>(results) / hours;
}

} // namespace pindrel::jobs
