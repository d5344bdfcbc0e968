#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/Station.h"

namespace pindrel::jobs {

// Port paths in natural order, numbers compared as numbers: 1-2 < 1-10 < 2-1, 1-4.2 < 1-4.10.
bool portNameLess(std::string_view a, std::string_view b);

struct PortNameLess {
    bool operator()(std::string_view a, std::string_view b) const { return portNameLess(a, b); }
};

// "detecting", "writing", "reading back", "done": a port's phase as the views show it.
const char* stationPhaseName(StationPhase phase);

// The text of a result as a port's last result shows it: "ok, serial 1001, 2.1 s".
std::string resultText(const StationResult& result, std::string_view resultName);

// One port as the station last saw it.
struct PortState {
    StationPhase phase = StationPhase::Detecting;
    int percent = 0;
    bool busy = false;
    bool failed = false;       // the last result
    std::uint64_t changed = 0; // when it started or finished last, counted in events
    std::string last;          // the last result's text, empty before one
};

// What the station has done so far, for any view to draw: each port's state, the boards that
// passed and failed, the yield and the rate since the start.
class StationTally {
  public:
    using Clock = std::chrono::steady_clock;
    explicit StationTally(Clock::time_point start = Clock::now()) : m_start(start) {}

    void started(const std::string& port);
    // False when the port was already in that phase at that percent: nothing to draw again.
    bool progress(const std::string& port, StationPhase phase, int percent);
    void finished(const StationResult& result, std::string_view resultName);

    const std::map<std::string, PortState, PortNameLess>& ports() const { return m_ports; }
    std::size_t passed() const { return m_passed; }
    std::size_t failed() const { return m_failed; }
    // Percent of the results that passed; none before the first result.
    std::optional<double> yieldPercent() const;
    // Results per hour from the start to now; none before the first result or any time.
    std::optional<double> boardsPerHour(Clock::time_point now) const;

  private:
    std::map<std::string, PortState, PortNameLess> m_ports;
    std::uint64_t m_events = 0;
    std::size_t m_passed = 0;
    std::size_t m_failed = 0;
    Clock::time_point m_start;
};

// A yield in percent as every view writes it, "66.7%"; "-" for none.
std::string yieldText(std::optional<double> percent);

} // namespace pindrel::jobs
