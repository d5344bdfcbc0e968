/*
 * Asks each attached bootloader board for its version and prints one line per board, plus one JSON
 * object per board when JSON output is on. The bus is listed once; run() then walks that list by
 * index, binds a link to the entry's board and sorts the result into answered, left the bus or no
 * answer. The exit code gathers the worst code over the boards, and an empty list counts as no
 * device.
 */
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>

#include "cli/CliCommand.h"
#include "cli/JsonOutput.h"
#include "cli/Session.h"
#include "cli/Wait.h"
#include "device/DeviceLink.h"
#include "protocol/Bootloader.h"
#include "report/Frontend.h"
#include "report/Log.h"
#include "wire/Commands.h"

namespace pindrel::cli {

namespace {

class ListCommand : public CliCommand {
  public:
    std::string_view name() const override { return "list"; }
    std::string_view summary() const override
    {
        return "attached bootloaders, one line each: index, board (bus-port path), bus:address, version";
    }
    std::vector<std::string_view> examples() const override { return {"list"}; }

    std::unique_ptr<CommandOptions> addOptions(CLI::App&, CliOptions&) const override { return nullptr; }

    ExitCode run(Session& session) const override
    {
        // The clock starts before the wait, so the seconds in a JSON object cover any waiting and
        // the boards asked before this one, not this board's exchange alone.
        const auto start = std::chrono::steady_clock::now();
        waitIfAsked(session);
        // One look at the bus gives each line its board: a board that leaves while the others
        // are asked keeps its own line and fails there, instead of lending its place to the next.
        const std::vector<AttachedBoard> boards = session.usb().attachedBoards(DeviceIdString);
        const auto count = static_cast<std::uint32_t>(boards.size());
        // As --all: the process ends with the highest code of its boards, the one each object carries.
        ExitCode worst = count == 0 ? ExitCode::NoDevice : ExitCode::Ok;
        for (std::uint32_t instance = 0; instance < count; ++instance) {
            // The list is the output here; the detection's own lines would only clutter it.
            LineLog quietLog;
            NullMessageBox box;
            NullBootPanel panel;
            DeviceLink link(session.usb(), quietLog, box, instance);
            link.bindBoard(boards[instance].board);
            const bool present = CheckForUsbKorbat(link, panel);
            // Without a known location the index stands in: the entry with index 2 reads "device
            // 2".
            const std::string location = boards[instance].location.value_or("device " + std::to_string(instance));
            // With an empty board entry the location serves as identity too, so both columns show
            // the same text.
            const std::string identity = boards[instance].board.empty() ? location : boards[instance].board.name;
            // The bus is looked at again only for a board that did not answer and that the first
            // look could identify. With an empty board entry there is nothing to look for, and the
            // outcome stays "no bootloader answered".
            const bool left = !present && !boards[instance].board.empty() &&
                              !session.usb().stillAttached(boards[instance].board, DeviceIdString);
            const std::string outcome = present ? "OK" : left ? "board left the bus" : "no bootloader answered";
            const ExitCode code = present ? ExitCode::Ok : ExitCode::NoDevice;
            worst = worse(worst, code);
            // snprintf cuts the text at 127 characters, so a long name shortens the printed line
            // instead of running over the buffer; the JSON object takes the full strings.
            char line[128];
            if (present)
                std::snprintf(line, sizeof line, "%-3u %-9s %-9s V. %u", instance, identity.c_str(), location.c_str(),
                              link.ReceiveBuffer[kVersionByte]);
            else
                std::snprintf(line, sizeof line, "%-3u %-9s %-9s %s", instance, identity.c_str(), location.c_str(),
                              outcome.c_str());
            session.console().printLine(line);
            if (JsonOutput* json = session.json()) {
                const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
                nlohmann::json object = jsonRecord(name(), instance, identity, outcome, code, seconds.count());
                object["location"] = location;
                // The receive buffer is read for a version only after the board answered;
                // otherwise the key is still there, with null.
                object["version"] = present ? nlohmann::json(link.ReceiveBuffer[kVersionByte]) : nullptr;
                json->emit(object);
            }
        }
        // The loop ran for no board, so the error and the JSON object come from here, without an
        // index or a board. The code returned is the NoDevice that worst began with.
        if (count == 0) {
            session.console().error("no device attached");
            if (JsonOutput* json = session.json()) {
                const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
                json->emit(jsonRecord(name(), std::nullopt, std::nullopt, "no device attached", ExitCode::NoDevice,
                                      seconds.count()));
            }
        }
        return worst;
    }
};

} // namespace

const CliCommand& listCommand()
{
    static const ListCommand command;
    return command;
}

} // namespace pindrel::cli
