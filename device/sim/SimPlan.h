#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace pindrel {

class BootloaderModel;
class SimulatedUsbLibrary;

// When simulated boards are plugged in and pulled out: a station's day in a few seconds.
struct SimPlanEvent {
    enum class Kind { Attach, Detach };
    Kind kind = Kind::Attach;
    double seconds = 0; // after the start of the run
    int port = 0;       // the board "1-<port>"
};

// A number of seconds from 0 to max, as every option takes one (--sim-plan, --sim-attach-after,
// --wait): decimal digits with an optional point and exponent ("30", "0.5", "1e2"). One too
// small for a double ("1e-400") is the zero it rounds to; a minus sign is refused, on 0 too
// ("-0"), and so are "inf", "nan", hexadecimal and blanks.
std::optional<double> parseSeconds(std::string_view text, double max);

// Reads a --sim-plan value, "attach@0.5:1-1,attach@0.6:1-2,detach@3:1-1,attach@4:1-1", into its
// events in time order (events at the same time keep their order). A board is attached before
// it is detached and detached before it is attached again. Throws std::invalid_argument naming
// the event.
std::vector<SimPlanEvent> parseSimPlan(std::string_view text);

// The highest port the plan names: how many boards it needs.
int simPlanPorts(const std::vector<SimPlanEvent>& plan);

// A plan played on a simulated bus: each board goes in and out of its port as its times come,
// the same board (and memory) every time it is plugged in. Not thread-safe: its owner holds a
// lock around play.
class SimPlanPlayer {
  public:
    // boards[k] is the board of port k + 1; there is one for every port the plan names.
    SimPlanPlayer(std::vector<SimPlanEvent> plan, std::vector<std::shared_ptr<BootloaderModel>> boards);

    // Applies, in order, every event not applied yet whose time has come `elapsed` after the start.
    void play(SimulatedUsbLibrary& usb, std::chrono::steady_clock::duration elapsed);

  private:
    std::vector<SimPlanEvent> m_plan;
    std::vector<std::shared_ptr<BootloaderModel>> m_boards;
    std::size_t m_next = 0;
    std::map<int, int> m_portIds; // the id of the board now in each port
};

} // namespace pindrel
