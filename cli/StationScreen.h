#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "jobs/StationRecorder.h"
#include "jobs/StationTally.h"

namespace pindrel::cli {

class Console;

// The station on the console: a line per port (its phase and percent, the last board's
// result) and the counts (passed, failed, yield, boards per hour). On a terminal they are drawn
// again in place, never taller than the terminal: the ports that do not fit are counted on a
// line of their own, the busy and the recently failed ones shown first. Elsewhere each event
// is one plain line. Quiet shows nothing.
class StationScreen : public jobs::StationView {
  public:
    enum class Mode { InPlace, Lines, Quiet };
    StationScreen(Console& console, Mode mode, std::string heading);

    void started(const std::string& port) override;
    void progress(const std::string& port, StationPhase phase, int percent) override;
    void finished(const StationResult& result, std::string_view resultName) override;
    void waitingForLedger(bool waiting) override;

    Mode mode() const { return m_mode; }
    // A line of its own (a note before the first board, the reason the station stopped).
    void note(const std::string& text);
    // "passed 3, failed 1, yield 75.0%, 1200 boards/h"
    std::string countsLine() const;
    const jobs::StationTally& tally() const { return m_tally; }

  private:
    void redraw();
    // The ports' lines that fit in room lines, in port order.
    std::vector<std::string> portLines(std::size_t room) const;
    static std::string portLine(const std::string& name, const jobs::PortState& port);

    Console& m_console;
    Mode m_mode;
    std::string m_heading;
    std::vector<std::string> m_notes;
    jobs::StationTally m_tally;
};

} // namespace pindrel::cli
