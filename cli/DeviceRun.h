#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>

#include "cli/ConsoleFrontend.h"
#include "cli/ExitCode.h"
#include "device/DeviceLink.h"

namespace pindrel {
struct UploadResult;
}

namespace pindrel::cli {

class Session;
struct SelectedBoard;

// Everything one device of a run has to itself: its link, log, message box and gauge. Parallel
// runs share nothing but the console and the read-only image.
class DeviceRun {
  public:
    // tagged: prefix the device's log lines with "[bus:address] " (several devices at once).
    // The link is bound to the board as selected; an empty one (nothing was attached) leaves
    // the link to find whatever stands first at its detection, as the window does.
    DeviceRun(Session& session, const SelectedBoard& board, bool tagged);

    std::uint32_t instance() const { return m_instance; }
    const std::string& location() const { return m_location; }
    DeviceLink& link() { return m_link; }
    Gauge& gauge() { return m_gauge; }

    // The window's detection. Ok when a bootloader answered.
    ExitCode detect();

    // Error lines for an upload or verification that did not end well, with the first
    // differences after "Flash-Error".
    ExitCode report(const UploadResult& result);

    // "<location>: <text>" on standard error.
    void error(const std::string& text);

    // What the command adds to the device's --json object (differences, a file).
    nlohmann::json& details() { return m_details; }
    // Since the device's part of the run began.
    double seconds() const;
    // The outcome for the result line when the exit code alone does not say it.
    const std::string& outcome() const { return m_outcome; }
    void setOutcome(std::string outcome) { m_outcome = std::move(outcome); }

  private:
    // The bound board is no longer on the bus.
    bool boardLeft();

    Console& m_console;
    std::uint32_t m_instance;
    std::string m_location;
    ConsoleLog m_log;
    ConsoleMessageBox m_box;
    ProgressGauge m_gauge;
    DeviceLink m_link;
    nlohmann::json m_details = nlohmann::json::object();
    std::string m_outcome;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// The outcome of one device for the result line of a multi-device run.
std::string outcomeText(ExitCode code);

} // namespace pindrel::cli
