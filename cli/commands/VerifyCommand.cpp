/*
 * Implements the verify command: addOptions registers a hex file and a target on the CLI11
 * subcommand, and run gives runOnImage a callback that checks a device against the image with
 * VerifyImage.
 */
#include <CLI/CLI.hpp>

#include "cli/CliCommand.h"
#include "cli/CommandLine.h"
#include "cli/FirmwareRun.h"
#include "protocol/Upload.h"

namespace pindrel::cli {

namespace {

class VerifyCommand : public CliCommand {
  public:
    std::string_view name() const override { return "verify"; }
    std::string_view summary() const override { return "read back and compare with FILE; nothing is written"; }
    // Written without the program name, which manPage puts in front.
    std::vector<std::string_view> examples() const override { return {"verify blink.hex"}; }
    bool allApplies() const override { return true; }

    std::unique_ptr<CommandOptions> addOptions(CLI::App& command, CliOptions& options) const override
    {
        addFileArgument(command, options, "FILE", "Intel HEX file");
        addTargetOption(command, options);
        return nullptr;
    }

    ExitCode run(Session& session) const override
    {
        return runOnImage(session, [](DeviceRun& device, const TPIC& image, const Target& target) {
            return VerifyImage(device.link(), image, target, device.gauge());
        });
    }
};

} // namespace

const CliCommand& verifyCommand()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const VerifyCommand command;
    return command;
}

} // namespace pindrel::cli
