#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "cli/Console.h"
#include "report/Frontend.h"
#include "report/Log.h"

namespace pindrel::cli {

// The message log, printed line by line as it grows. With several devices each line carries
// its device's "[bus:address] " so parallel runs stay readable. Quiet keeps only "## " lines.
class ConsoleLog : public Log {
  public:
    ConsoleLog(Console& console, std::string prefix, bool quiet, bool verbose);

  protected:
    void appendLine(std::string_view line) override;

  private:
    Console& m_console;
    std::string m_prefix;
    bool m_quiet;
};

// A message box has nobody to click OK: its text becomes an error line naming the device.
class ConsoleMessageBox : public MessageWindow {
  public:
    ConsoleMessageBox(Console& console, std::string where);
    void showMessage(std::string_view text) override;

  private:
    Console& m_console;
    std::string m_where;
};

// One device's gauge as a slot of the console's progress bar, with the rate of the pass.
class ProgressGauge : public Gauge {
  public:
    ProgressGauge(Console& console, std::string label);

    void setGaugeVisible(bool visible) override;
    void setGaugePhase(GaugePhase phase) override;
    void setProgress(int percent, std::int32_t address) override;

  private:
    using Clock = std::chrono::steady_clock;

    Console& m_console;
    std::size_t m_slot;
    ProgressSnapshot m_state;
    Clock::time_point m_passStart{};
    std::int32_t m_passStartAddress = -1;
};

} // namespace pindrel::cli
