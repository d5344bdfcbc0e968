#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cli/StationRecorder.h"

namespace pindrel::cli {

class Console;

// The station on the console: a line per port (its phase and percent, the last board's
// result) and the counts (passed, failed, yield, boards per hour). On a terminal they are drawn
// again in place; elsewhere each event is one plain line. Quiet shows nothing.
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
        std::string last;
    };

    void redraw();
    static std::string portLine(const std::string& name, const Port& port);

    Console& m_console;
    Mode m_mode;
    std::string m_heading;
    std::vector<std::string> m_notes;
    std::map<std::string, Port> m_ports;
    std::size_t m_passed = 0;
    std::size_t m_failed = 0;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// The text of a result as its port's line and a plain line show it: "ok, serial 1001, 2.1 s".
std::string resultText(const StationResult& result, std::string_view resultName);

} // namespace pindrel::cli
