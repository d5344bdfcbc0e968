#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/ConsoleFrontend.h"
#include "jobs/BoardGroup.h"

namespace pindrel {
struct UploadResult;
}

namespace pindrel::cli {

class Session;

// One board of a run on the console: its log, message box, gauge and error lines, and what the
// command adds to its --json object. As a message box it shows why the board's job failed.
class DeviceRun : public MessageWindow {
  public:
    // tagged: prefix the device's log lines with "[bus:address] " (several devices at once).
    DeviceRun(Session& session, const SelectedBoard& board, bool tagged);

    BoardView view() { return {m_log, m_box, *this, m_gauge}; }
    void bind(BoardRun& board) { m_board = &board; }
    BoardRun& board() { return *m_board; }

    std::uint32_t instance() const { return m_instance; }
    const std::string& location() const { return m_location; }
    DeviceLink& link() { return m_board->link(); }
    Gauge& gauge() { return m_gauge; }

    // Error lines for an upload or verification that did not end well, with the first
    // differences after "Flash-Error"; its details for --json.
    void report(const UploadResult& result);

    // "<location>: <text>" on standard error.
    void error(const std::string& text) { showMessage(text); }
    void showMessage(std::string_view text) override;

    // What the command adds to the device's --json object (differences, a file).
    nlohmann::json& details() { return m_details; }
    // Since the device's part of the run began.
    double seconds() const;

  private:
    Console& m_console;
    std::uint32_t m_instance;
    std::string m_location;
    ConsoleLog m_log;
    ConsoleMessageBox m_box;
    ProgressGauge m_gauge;
    BoardRun* m_board = nullptr;
    nlohmann::json m_details = nlohmann::json::object();
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

} // namespace pindrel::cli
