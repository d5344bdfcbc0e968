#pragma once

namespace pindrel {

class BootPanel;
class DeviceLink;

// Detection: counts the devices, asks for the bootloader's version and shows the
// bootloader functions panel exactly when a bootloader answered. Returns BootloaderPresent.
bool CheckForUsbKorbat(DeviceLink& link, BootPanel& panel);

// The "2. Reset" step: sends the reset command and logs "", " ", "finished", or instead of
// "finished" a "## " line naming the failure when the command did not reach the device.
// Returns whether it did. The device is not waited for and the presence flags keep their values.
bool ResetDevice(DeviceLink& link);

} // namespace pindrel
