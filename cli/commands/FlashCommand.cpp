/*
 * Uploads a firmware image to the selected devices. The command only declares its arguments and
 * supplies the step for one device; runOnImage is given that step and returns the exit code.
 */
#include <CLI/CLI.hpp>

#include <memory>

#include "cli/CliCommand.h"
#include "cli/CommandLine.h"
#include "cli/FirmwareRun.h"
#include "cli/Session.h"
#include "protocol/Upload.h"

namespace pindrel::cli {

namespace {

struct FlashOptions : CommandOptions {
    bool fast = false; // rewrite only the blocks that differ
};

class FlashCommand : public CliCommand {
  public:
    std::string_view name() const override { return "flash"; }
    std::string_view summary() const override { return "upload FILE, read back, compare, write the completion mark"; }
    std::vector<std::string_view> examples() const override
    {
        // The list holds views, so the text built here must outlive the call; being static, it
        // does.
        static const std::string lastTarget = "flash blink.hex --target " + std::string(kTargets.back().name);
        return {lastTarget, "flash blink.hex --fast", "--all flash blink.hex",
                "--simulate --sim-memory board.hex flash blink.hex"};
    }
    bool allApplies() const override { return true; }

    std::unique_ptr<CommandOptions> addOptions(CLI::App& command, CliOptions& options) const override
    {
        auto own = std::make_unique<FlashOptions>();
        addFileArgument(command, options, "FILE", "Intel HEX file");
        addTargetOption(command, options);
        // The parser keeps a reference to own->fast and writes to it later. The options live on
        // the heap, so returning the pointer does not move them.
        command.add_flag("--fast", own->fast, "read first and rewrite only the blocks that differ");
        return own;
    }

    ExitCode run(Session& session) const override
    {
        // The type asked for must be the one addOptions made.
        const UploadOptions options{session.options().own<FlashOptions>().fast};
        // Captures options by reference, so this function must not be kept beyond run().
        return runOnImage(session, [&options](DeviceRun& device, const TPIC& image, const Target& target) {
            return FlashImage(device.link(), image, target, device.gauge(), options);
        });
    }
};

} // namespace

const CliCommand& flashCommand()
{
    static const FlashCommand command;
    return command;
}

} // namespace pindrel::cli
