#pragma once

#include <csignal>
#include <memory>

#include "device/UsbLibrary.h"

namespace pindrel::cli {

// SIGINT and SIGTERM while a device command runs: the first one asks the run to stop after
// the exchange in flight, a second one ends the process at once.
class InterruptHandlers {
  public:
    InterruptHandlers();
    ~InterruptHandlers();
    InterruptHandlers(const InterruptHandlers&) = delete;
    InterruptHandlers& operator=(const InterruptHandlers&) = delete;

  private:
    struct sigaction m_oldInt {};
    struct sigaction m_oldTerm {};
};

// The first signal received since the handlers were installed, 0 when none.
int interruptSignal();
// "SIGINT", "SIGTERM".
const char* signalName(int signal);

// The backend's library with one change: once a signal has come, no pipe opens any more, so
// the core stops at its next exchange as it does for a lost device, and never writes the
// completion mark after that.
class InterruptibleUsb : public UsbLibrary {
  public:
    // Windows' "the I/O operation has been aborted", as the other codes follow that list.
    static constexpr std::uint32_t kErrorOperationAborted = 995;

    explicit InterruptibleUsb(UsbLibrary& inner) : m_inner(inner) {}

    std::uint32_t _MPUSBGetDLLVersion() override { return m_inner._MPUSBGetDLLVersion(); }
    std::int32_t _MPUSBGetDeviceCount(const char* deviceId) override { return m_inner._MPUSBGetDeviceCount(deviceId); }
    UsbHandle _MPUSBOpen(std::uint32_t instance, const char* deviceId, const char* endpoint, std::uint32_t direction,
                         std::uint32_t reserved) override;
    std::uint32_t _MPUSBWrite(UsbHandle handle, const std::uint8_t* data, std::uint32_t length, std::uint32_t* sent,
                              std::uint32_t timeoutMs) override
    {
        return m_inner._MPUSBWrite(handle, data, length, sent, timeoutMs);
    }
    std::uint32_t _MPUSBRead(UsbHandle handle, std::uint8_t* data, std::uint32_t length, std::uint32_t* received,
                             std::uint32_t timeoutMs) override
    {
        return m_inner._MPUSBRead(handle, data, length, received, timeoutMs);
    }
    void _MPUSBClose(UsbHandle handle) override { m_inner._MPUSBClose(handle); }
    std::uint32_t GetLastError() override;
    std::optional<std::string> instanceLocation(std::uint32_t instance) override
    {
        return m_inner.instanceLocation(instance);
    }
    std::string lastErrorHint() override;

  private:
    UsbLibrary& m_inner;
};

} // namespace pindrel::cli
