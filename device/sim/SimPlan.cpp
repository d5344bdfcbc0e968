/*
 * Reads a plan of timed attach and detach events and plays it on the simulated bus. parseSimPlan
 * checks each event by itself, sorts them by time, then walks them in order to refuse a board
 * attached twice or detached while absent. SimPlanPlayer holds a position in the plan and, at each
 * play call, carries out the events that have come due since the last one. It relies on the plan
 * being sorted and on ports counting from 1.
 */
#include "device/sim/SimPlan.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>

#include "device/sim/SimFaults.h"
#include "device/sim/SimulatedUsb.h"

namespace pindrel {

namespace {

// An hour, as the other times of the simulation.
constexpr double kMaxPlanSeconds = 3600;

// Stricter than strtod, which would also take leading spaces, signs, hexadecimal, "inf" and "nan".
// "5.", ".5" and "1e3" pass; ".", "1e" and "-1" do not. With no minus sign let through,
// parseSeconds needs no lower bound.
bool isDecimal(std::string_view text)
{
    std::size_t i = 0;
    // Moves the shared index past a run of digits and returns how many there were.
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - from;
    };
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (digits() == 0)
            return false;
    }
    return i == text.size();
}

std::invalid_argument badEvent(std::string_view event, const std::string& why)
{
    return std::invalid_argument("sim plan event '" + std::string(event) + "': " + why);
}

SimPlanEvent parseEvent(std::string_view event)
{
    const auto at = event.find('@');
    const auto colon = event.find(':');
    if (at == std::string_view::npos || colon == std::string_view::npos || colon < at)
        throw badEvent(event, "write attach@SECONDS:BOARD or detach@SECONDS:BOARD");
    SimPlanEvent parsed;
    const std::string_view kind = event.substr(0, at);
    if (kind == "attach")
        parsed.kind = SimPlanEvent::Kind::Attach;
    else if (kind == "detach")
        parsed.kind = SimPlanEvent::Kind::Detach;
    else
        throw badEvent(event, "'" + std::string(kind) + "' is neither attach nor detach");

    const std::string_view seconds = event.substr(at + 1, colon - at - 1);
    const auto value = parseSeconds(seconds, kMaxPlanSeconds);
    if (!value)
        throw badEvent(event, "'" + std::string(seconds) + "' is not a number of seconds from 0 to 3600");
    parsed.seconds = *value;

    const std::string_view board = event.substr(colon + 1);
    if (!isSimBoardName(board))
        throw badEvent(event, "'" + std::string(board) + "' is not a simulated board (1-1, 1-2, ...)");
    // isSimBoardName has confirmed the "1-" prefix and that only digits follow, but it sets no
    // upper limit, so the range is checked here.
    const std::string_view port = board.substr(2);
    std::from_chars(port.data(), port.data() + port.size(), parsed.port);
    if (parsed.port <= 0 || parsed.port > 127)
        throw badEvent(event, "the ports go from 1-1 to 1-127");
    return parsed;
}

} // namespace

std::optional<double> parseSeconds(std::string_view text, double max)
{
    if (!isDecimal(text))
        return std::nullopt;
    // strtod needs a terminating null, which a string_view does not promise.
    const std::string terminated(text);
    // strtod sets errno on a range error but does not clear it on success, so an older ERANGE
    // would be taken for this call's.
    errno = 0;
    const double value = std::strtod(terminated.c_str(), nullptr);
    // ERANGE below 1 is an underflow: the zero (or the tiny number) it rounds to.
    if ((errno == ERANGE && value >= 1) || !std::isfinite(value) || value > max)
        return std::nullopt;
    return value;
}

std::vector<SimPlanEvent> parseSimPlan(std::string_view text)
{
    std::vector<std::pair<SimPlanEvent, std::string>> events;
    // The <= lets an empty last piece through to parseEvent, which refuses it. Empty text and a
    // trailing comma are therefore errors.
    for (std::size_t from = 0; from <= text.size();) {
        const auto comma = std::min(text.find(',', from), text.size());
        const std::string_view event = text.substr(from, comma - from);
        events.emplace_back(parseEvent(event), std::string(event));
        from = comma + 1;
    }
    // Stable, so events at the same second keep their written order: "detach@5:1-1,attach@5:1-1"
    // remains a replug.
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.first.seconds < b.first.seconds; });
    std::map<int, bool> attached;
    std::vector<SimPlanEvent> plan;
    for (const auto& [event, spelling] : events) {
        const bool attach = event.kind == SimPlanEvent::Kind::Attach;
        // A port not seen before starts as false, so its first event must be an attach.
        if (attached[event.port] == attach)
            throw badEvent(spelling, attach ? "the board is attached already" : "the board is not attached then");
        attached[event.port] = attach;
        plan.push_back(event);
    }
    return plan;
}

int simPlanPorts(const std::vector<SimPlanEvent>& plan)
{
    int ports = 0;
    for (const SimPlanEvent& event : plan)
        ports = std::max(ports, event.port);
    return ports;
}

SimPlanPlayer::SimPlanPlayer(std::vector<SimPlanEvent> plan, std::vector<std::shared_ptr<BootloaderModel>> boards)
    : m_plan(std::move(plan)), m_boards(std::move(boards))
{
    // Keeps the index port - 1 in play inside the board list.
    if (m_boards.size() < static_cast<std::size_t>(simPlanPorts(m_plan)))
        throw std::invalid_argument("the plan names more ports than it has boards for");
}

void SimPlanPlayer::play(SimulatedUsbLibrary& usb, std::chrono::steady_clock::duration elapsed)
{
    using Duration = std::chrono::steady_clock::duration;
    // The position outlives the call. With events at 1, 2 and 5 seconds, a call at 3 plays the
    // first two and a later call resumes at the third.
    for (; m_next < m_plan.size(); ++m_next) {
        const SimPlanEvent& event = m_plan[m_next];
        if (elapsed < std::chrono::duration_cast<Duration>(std::chrono::duration<double>(event.seconds)))
            return;
        // The id is kept because detach takes it rather than the port. A board attached again gets
        // the same model, so its memory survives the replug.
        if (event.kind == SimPlanEvent::Kind::Attach)
            m_portIds[event.port] = usb.attachAt(event.port, m_boards[static_cast<std::size_t>(event.port - 1)]);
        else
            usb.detach(m_portIds[event.port]);
    }
}

} // namespace pindrel
