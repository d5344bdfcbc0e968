#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/DeviceLink.h"
#include "jobs/BoardSelection.h"
#include "jobs/Outcome.h"
#include "report/Frontend.h"
#include "report/Log.h"

namespace pindrel {

// Where one board's reports go: its log lines, the link's message boxes, why its job failed
// (at the moment it fails) and its progress.
struct BoardView {
    Log& log;
    MessageWindow& box;
    MessageWindow& failures;
    Gauge& gauge;
};

// One board of a group with what it has to itself: its link, bound to the board as selected,
// and its view. Parallel jobs share nothing but the bus.
class BoardRun {
  public:
    // An empty board (nothing was attached) leaves the link to find whatever stands first at
    // its detection, as the window does.
    BoardRun(UsbLibrary& usb, const SelectedBoard& board, const BoardView& view);

    std::uint32_t instance() const { return m_instance; }
    DeviceLink& link() { return m_link; }
    Gauge& gauge() { return m_view.gauge; }

    // Says why the job failed.
    void fail(const std::string& text) { m_view.failures.showMessage(text); }

    // The window's detection. Ok when a bootloader answered; NoDevice (when nothing is on the
    // bus) is left to the log's own line.
    Outcome detect();

  private:
    // The bound board is no longer on the bus.
    bool boardLeft();

    std::uint32_t m_instance;
    BoardView m_view;
    DeviceLink m_link;
};

struct BoardOutcome {
    Outcome outcome = Outcome::Ok;
    std::string error; // what an error that ended the job said; empty when none did
};

// One job on many boards, each on its own thread when there are several; each board's outcome
// is a value of its own. One board failing does not stop the others.
class BoardGroup {
  public:
    using Job = std::function<Outcome(BoardRun&)>;

    explicit BoardGroup(UsbLibrary& usb) : m_usb(usb) {}

    // Before the first detect or run.
    BoardRun& add(const SelectedBoard& board, const BoardView& view);

    // The window's detection on each board in turn. True when at least one answered.
    bool detect();

    // The job on every board that is still fine. An error ends only its own board's job.
    const std::vector<BoardOutcome>& run(const Job& job);

    std::size_t size() const { return m_boards.size(); }
    BoardRun& board(std::size_t index) { return *m_boards[index]; }
    const std::vector<BoardOutcome>& outcomes() const { return m_outcomes; }

  private:
    BoardOutcome guarded(BoardRun& board, const Job& job);

    UsbLibrary& m_usb;
    std::vector<std::unique_ptr<BoardRun>> m_boards;
    std::vector<BoardOutcome> m_outcomes;
};

} // namespace pindrel
