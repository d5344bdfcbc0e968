/*
 * Sends the reset command to the devices of a group and turns the group's results into the exit
 * code.
 */
#include <CLI/CLI.hpp>

#include "cli/CliCommand.h"
#include "cli/DeviceGroup.h"
#include "protocol/Bootloader.h"

namespace pindrel::cli {

namespace {

class ResetCommand : public CliCommand {
  public:
    std::string_view name() const override { return "reset"; }
    std::string_view summary() const override { return "send the reset command"; }
    std::vector<std::string_view> examples() const override { return {"reset"}; }
    bool allApplies() const override { return true; }

    std::unique_ptr<CommandOptions> addOptions(CLI::App&, CliOptions&) const override { return nullptr; }

    ExitCode run(Session& session) const override
    {
        DeviceGroup group(session);
        // The result is not used for an early return here: run() and finish() follow either way.
        group.detect();
        group.run([](DeviceRun& device) {
            const ResetResult result = ResetDevice(device.link());
            if (result.ok())
                return Outcome::Ok;
            // The failure text goes to the device it belongs to before the outcome marks that
            // device as failed, so with several boards the message stays with the right one.
            device.error(result.failure);
            return Outcome::TransferFailed;
        });
        return group.finish();
    }
};

} // namespace

const CliCommand& resetCommand()
{
    static const ResetCommand command;
    return command;
}

} // namespace pindrel::cli
