#include "protocol/Bootloader.h"

#include <string>

#include "device/DeviceLink.h"
#include "report/Frontend.h"
#include "report/Log.h"
#include "wire/Commands.h"

namespace pindrel {

bool CheckForUsbKorbat(DeviceLink& link, BootPanel& panel)
{
    link.BootloaderPresent = false;
    link.DevicePresent = link.DetectDevices();
    if (link.DevicePresent) {
        link.SendBuffer[kCommandByte] = CmdReadVersion;
        const std::int32_t result = link.TransferPacket(1, kVersionReplyLength);
        // Only this exchange's own reply counts: ReceiveBuffer still holds whatever an earlier
        // exchange left there, which must not make a silent device look like a bootloader.
        const Packet& reply = link.ReceiveBuffer;
        if (result == kResultOk && reply[kCommandByte] == CmdReadVersion && reply[kVersionMarkByte] == kVersionMark) {
            link.BootloaderPresent = true;
            link.log().add("-- Bootloader, V. " + std::to_string(reply[kVersionByte]));
        }
    }
    panel.setBootPanelVisible(link.BootloaderPresent);
    return link.BootloaderPresent;
}

ResetResult ResetDevice(DeviceLink& link)
{
    link.SendBuffer[kCommandByte] = CmdReset;
    link.TransferPacket(1, 0);
    link.log().add("");
    link.log().add(" ");
    // The reset expects no reply, so only a failed write or read leaves a trace.
    ResetResult result;
    if (const std::uint32_t code = link.lastPipeError(); code != 0) {
        result.outcome = link.requestSent() ? ResetResult::Outcome::NoReply : ResetResult::Outcome::NotSent;
        result.failure = (link.requestSent() ? "the reset command was sent but got no reply, error code "
                                             : "the reset command did not reach the device, error code ") +
                         std::to_string(code);
        link.log().LogError(result.failure);
        return result;
    }
    result.outcome = ResetResult::Outcome::Finished;
    link.log().add("finished");
    return result;
}

} // namespace pindrel
