#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cli/StationRecorder.h"

namespace pindrel::cli {

class Console;

// Port paths in natural order, numbers compared as numbers: 1-2 < 1-10 < 2-1, 1-4.2 < 1-4.10.
bool portNameLess(std::string_view a, std::string_view b);

struct PortNameLess {
    bool operator()(std::string_view a, std::string_view b) const { return portNameLess(a, b); }
};

// The station on the console: a line per port (its phase and percent, the last board's
// result) and the counts (passed, failed, yield, boards per hour). On a terminal they are drawn
// again in place, never taller than the terminal: the ports that do not fit are counted on a
// line of their own, the busy and the recently failed ones shown first. Elsewhere each event
// is one plain line. Quiet shows nothing.
class StationScreen : public StationView {
  public:
    enum class Mode { InPlace, Lines, Quiet };
    StationScreen(Console& console, Mode mode, std::string heading);

    void started(const std::string& port) override;
    void progress(const std::string& port, StationPhase phase, int percent) override;
    void finished(const StationResult& result, std::string_view resultName) override;

    // A line of its own (a note before the first board, the reason the station stopped).
    void note(const std::string& text);
    // "passed 3, failed 1, yield 75.0%, 1200 boards/h"
    std::string countsLine() const;

  private:
    struct Port {
        StationPhase phase = StationPhase::Detecting;
        int percent = 0;
        bool busy = false;
        bool failed = false;       // the last result
        std::uint64_t changed = 0; // when it started or finished last, in events
        std::string last;
    };

    void redraw();
    // The ports' lines that fit in room lines, in port order.
    std::vector<std::string> portLines(std::size_t room) const;
    static std::string portLine(const std::string& name, const Port& port);

    Console& m_console;
    Mode m_mode;
    std::string m_heading;
    std::vector<std::string> m_notes;
    std::map<std::string, Port, PortNameLess> m_ports;
    std::uint64_t m_events = 0;
    std::size_t m_passed = 0;
    std::size_t m_failed = 0;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// The text of a result as its port's line and a plain line show it: "ok, serial 1001, 2.1 s".
std::string resultText(const StationResult& result, std::string_view resultName);

} // namespace pindrel::cli
