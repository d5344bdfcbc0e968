#pragma once

#include <string>

namespace pindrel {

class BootPanel;
class DeviceLink;

// Detection: counts the devices, asks for the bootloader's version and shows the
// bootloader functions panel exactly when a bootloader answered. Returns BootloaderPresent.
bool CheckForUsbKorbat(DeviceLink& link, BootPanel& panel);

// What became of the reset command.
struct ResetResult {
    enum class Outcome {
        Finished, // sent, and its empty reply came back
        NoReply,  // sent, but the read after it failed: the device got the command
        NotSent,  // no pipe opened or the write failed: the device never got it
    };
    Outcome outcome = Outcome::NotSent;
    std::string failure; // the "## " line's text, empty when finished

    bool ok() const { return outcome == Outcome::Finished; }
};

// The "2. Reset" step: sends the reset command and logs "", " ", "finished", or instead of
// "finished" a "## " line that says whether the command did not reach the device or reached
// it and got no reply. The device is not waited for and the presence flags keep their values.
ResetResult ResetDevice(DeviceLink& link);

} // namespace pindrel
