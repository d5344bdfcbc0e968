#pragma once

#include <string>

#include "device/sim/SimulatedUsb.h"

namespace pindrel::test {

// A bootloader that is counted but does not open, as one without permission or in use by
// another program; the backend knows the reason and the fix, or not.
class UnopenableUsb : public SimulatedUsbLibrary {
  public:
    UsbHandle MPUSBOpen(std::uint32_t instance, const char* deviceId, const char* endpoint, std::uint32_t direction,
                        std::uint32_t reserved) override
    {
        m_failed = denied;
        if (!denied)
            return SimulatedUsbLibrary::MPUSBOpen(instance, deviceId, endpoint, direction, reserved);
        return kInvalidHandle;
    }
    UsbHandle openBoard(const Board& board, const char* deviceId, const char* endpoint,
                        std::uint32_t direction) override
    {
        m_failed = denied;
        if (!denied)
            return SimulatedUsbLibrary::openBoard(board, deviceId, endpoint, direction);
        return kInvalidHandle;
    }
    std::uint32_t lastError() override { return m_failed ? errorCode : SimulatedUsbLibrary::lastError(); }
    std::string lastErrorHint() override { return m_failed ? hint : std::string(); }

    bool denied = true;
    std::uint32_t errorCode = kErrorAccessDenied;
    std::string hint;

  private:
    bool m_failed = false;
};

} // namespace pindrel::test
