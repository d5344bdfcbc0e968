/*
 * Reads a device's program memory and writes it to an Intel HEX file. run() checks the output path
 * first, lets the device group detect, and then reads and writes inside the group's callback. The
 * group's finish() supplies the exit code on both ways out.
 */
#include <CLI/CLI.hpp>

#include <array>

#include "cli/CliCommand.h"
#include "cli/CommandLine.h"
#include "cli/DeviceGroup.h"
#include "cli/Session.h"
#include "image/HexWriter.h"
#include "platform/FileTarget.h"
#include "protocol/Upload.h"
#include "report/Error.h"

namespace pindrel::cli {

namespace {

class ReadCommand : public CliCommand {
  public:
    std::string_view name() const override { return "read"; }
    std::string_view summary() const override
    {
        return "read program memory 0x800..end of target into an Intel HEX file";
    }
    std::vector<std::string_view> examples() const override { return {"read backup.hex"}; }

    std::unique_ptr<CommandOptions> addOptions(CLI::App& command, CliOptions& options) const override
    {
        addFileArgument(command, options, "OUT", "Intel HEX file to write");
        addTargetOption(command, options);
        return nullptr;
    }

    ExitCode run(Session& session) const override
    {
        // Refused before the device is read, so that nothing is read for nothing; the
        // replacement checks again, as the path may change meanwhile.
        const std::string& file = session.options().file;
        // The check reports its result as text: an empty problem means go on, anything else
        // becomes the reason in the error.
        if (const WriteTarget target = checkedWriteTarget(file); !target.problem.empty())
            throw FileAccessError("cannot write " + file + ": " + target.problem + "; nothing was read");
        DeviceGroup group(session);
        // After a failed detection no read is tried and no file is written, but finish() is still
        // called for the exit code.
        if (!group.detect())
            return group.finish();
        group.run([&](DeviceRun& device) {
            const std::vector<std::uint8_t> memory =
                ReadProgramMemory(device.link(), *session.options().targetChip, device.gauge());
            // The segment begins at UploadStart, so the addresses in the file are those of the
            // device and not offsets into the vector.
            const std::array segments{HexSegment{static_cast<std::uint32_t>(UploadStart), memory}};
            writeIntelHexFile(file, segments);
            // Set after the write has returned: an exception from the read or the write skips this
            // line, and the details then name no file.
            device.details()["file"] = file;
            return Outcome::Ok;
        });
        return group.finish();
    }
};

} // namespace

const CliCommand& readCommand()
{
    static const ReadCommand command;
    return command;
}

} // namespace pindrel::cli
