/*
 * Runs the detection over a device group and returns the exit code that the group's finish()
 * gives.
 */
#include <CLI/CLI.hpp>

#include "cli/CliCommand.h"
#include "cli/DeviceGroup.h"

namespace pindrel::cli {

namespace {

class DetectCommand : public CliCommand {
  public:
    std::string_view name() const override { return "detect"; }
    std::string_view summary() const override { return "run the detection; exit 0 when a bootloader answers"; }
    std::vector<std::string_view> examples() const override { return {"detect", "--wait=60 detect"}; }

    // Null, as this command adds no options of its own.
    std::unique_ptr<CommandOptions> addOptions(CLI::App&, CliOptions&) const override { return nullptr; }

    ExitCode run(Session& session) const override
    {
        DeviceGroup group(session);
        group.detect();
        // Asked of the same group, after detect() has run on it.
        return group.finish();
    }
};

} // namespace

const CliCommand& detectCommand()
{
    static const DetectCommand command;
    return command;
}

} // namespace pindrel::cli
