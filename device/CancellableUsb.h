#pragma once

#include <atomic>

#include "device/ForwardingUsb.h"

namespace pindrel {

// A USB library with one change: once the flag is set, no pipe opens any more, so the core
// stops at its next exchange as it does for a lost device (the last error then says the user
// stopped it), and never writes the completion mark after that.
class CancellableUsb : public ForwardingUsb {
  public:
    CancellableUsb(UsbLibrary& inner, const std::atomic<bool>& cancelled) : ForwardingUsb(inner), m_cancelled(cancelled)
    {
    }

    UsbHandle MPUSBOpen(std::uint32_t instance, const char* deviceId, const char* endpoint, std::uint32_t direction,
                        std::uint32_t reserved) override;
    UsbHandle openBoard(const Board& board, const char* deviceId, const char* endpoint,
                        std::uint32_t direction) override;
    std::uint32_t lastError() override;
    std::string lastErrorHint() override;

  private:
    const std::atomic<bool>& m_cancelled;
};

} // namespace pindrel
