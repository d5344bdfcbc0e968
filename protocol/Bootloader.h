#pragma once

namespace pindrel {

class BootPanel;
class DeviceLink;

// Detection: counts the devices, asks for the bootloader's version and shows the
// bootloader functions panel exactly when a bootloader answered. Returns BootloaderPresent.
bool CheckForUsbKorbat(DeviceLink& link, BootPanel& panel);

// The "2. Reset" step: sends the reset command and logs "", " ", "finished". The device is
// not waited for and the presence flags keep their values.
void ResetDevice(DeviceLink& link);

} // namespace pindrel
