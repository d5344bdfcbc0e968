/*
 * Runs the list, detect, reset and read commands on the attached boards. List walks the bus
 * instances itself and prints a row for each, while the others hand their work to a DeviceGroup,
 * which runs it per device and whose finish gives the exit code.
 */
#include <array>
#include <cstdio>

#include "cli/Commands.h"
#include "cli/DeviceGroup.h"
#include "cli/Session.h"
#include "image/HexWriter.h"
#include "protocol/Bootloader.h"
#include "protocol/Commands.h"
#include "protocol/Upload.h"
#include "report/Log.h"

namespace pindrel::cli {

// One answering bootloader is enough for Ok. Boards that do not answer still get a row, so the
// instance numbers shown have no gaps.
ExitCode runList(Session& session)
{
    const std::uint32_t count = session.attachedCount();
    bool anyBootloader = false;
    for (std::uint32_t instance = 0; instance < count; ++instance) {
        // The list is the output here; the detection's own lines would only clutter it.
        LineLog quietLog;
        NullMessageBox box;
        NullBootPanel panel;
        DeviceLink link(session.usb(), quietLog, box, instance);
        const bool present = CheckForUsbKorbat(link, panel);
        anyBootloader = anyBootloader || present;
        // The board's name as the detection bound it: what --device takes and what stays put.
        char line[128];
        // The version byte is read from the receive buffer only when the detection succeeded, as
        // only then does the buffer hold a bootloader's answer.
        if (present)
            std::snprintf(line, sizeof line, "%-3u %-9s %-9s V. %u", instance, link.board().name.c_str(),
                          session.locationOf(instance).c_str(), link.ReceiveBuffer[kVersionByte]);
        else
            std::snprintf(line, sizeof line, "%-3u %-9s %-9s no bootloader answered", instance,
                          link.board().name.c_str(), session.locationOf(instance).c_str());
        session.console().printLine(line);
    }
    // With no instances the loop never ran, so anyBootloader is still false and the result is
    // NoDevice.
    if (count == 0)
        session.console().error("no device attached");
    return anyBootloader ? ExitCode::Ok : ExitCode::NoDevice;
}

ExitCode runDetect(Session& session)
{
    DeviceGroup group(session);
    group.detect();
    return group.finish();
}

ExitCode runReset(Session& session)
{
    DeviceGroup group(session);
    group.detect();
    group.run([](DeviceRun& device) {
        ResetDevice(device.link());
        // The reset expects no reply, so only a failed write or read leaves a trace.
        if (const std::uint32_t code = device.link().lastPipeError(); code != 0) {
            device.error("the reset command did not reach the device, error code " + std::to_string(code));
            return ExitCode::TransferFailed;
        }
        return ExitCode::Ok;
    });
    return group.finish();
}

ExitCode runRead(Session& session)
{
    DeviceGroup group(session);
    // Declared outside the job, which fills it by reference, because the file is written after the
    // job has returned.
    std::vector<std::uint8_t> memory;
    if (group.detect() != ExitCode::Ok)
        return group.finish();
    group.run([&](DeviceRun& device) {
        memory = ReadProgramMemory(device.link(), session.options().targetIndex, device.gauge());
        return ExitCode::Ok;
    });
    const ExitCode code = group.finish();
    // Leaving here keeps a failed run from creating or overwriting the output file.
    if (code != ExitCode::Ok)
        return code;
    // The segment starts at UploadStart, so the first byte read gets that address in the file.
    const std::array segments{HexSegment{static_cast<std::uint32_t>(UploadStart), memory}};
    writeIntelHexFile(session.options().file, segments);
    return ExitCode::Ok;
}

} // namespace pindrel::cli
