#pragma once

#include <cstdint>
#include <vector>

#include "device/UsbLibrary.h"

namespace pindrel::usbvm {

// Passes every call on to another library and notes each exchange's request and the reply
// length asked for, so that the bare loop can send the very same exchanges.
class RecordingUsb : public UsbLibrary {
  public:
    struct Exchange {
        std::vector<std::uint8_t> request;
        std::uint32_t replyLength = 0;
    };

    RecordingUsb(UsbLibrary& usb, std::vector<Exchange>& exchanges) : m_usb(usb), m_exchanges(exchanges) {}

    std::uint32_t _MPUSBGetDLLVersion() override { return m_usb._MPUSBGetDLLVersion(); }
    std::int32_t _MPUSBGetDeviceCount(const char* deviceId) override { return m_usb._MPUSBGetDeviceCount(deviceId); }
    UsbHandle _MPUSBOpen(std::uint32_t instance, const char* deviceId, const char* endpoint, std::uint32_t direction,
                         std::uint32_t reserved) override
    {
        return m_usb._MPUSBOpen(instance, deviceId, endpoint, direction, reserved);
    }
    Board boardAt(std::uint32_t instance, const char* deviceId) override { return m_usb.boardAt(instance, deviceId); }
    UsbHandle openBoard(const Board& board, const char* deviceId, const char* endpoint,
                        std::uint32_t direction) override
    {
        return m_usb.openBoard(board, deviceId, endpoint, direction);
    }
    std::uint32_t _MPUSBWrite(UsbHandle handle, const std::uint8_t* data, std::uint32_t length, std::uint32_t* sent,
                              std::uint32_t timeoutMs) override
    {
        m_exchanges.push_back({std::vector<std::uint8_t>(data, data + length), 0});
        return m_usb._MPUSBWrite(handle, data, length, sent, timeoutMs);
    }
    std::uint32_t _MPUSBRead(UsbHandle handle, std::uint8_t* data, std::uint32_t length, std::uint32_t* received,
                             std::uint32_t timeoutMs) override
    {
        if (!m_exchanges.empty())
            m_exchanges.back().replyLength = length;
        return m_usb._MPUSBRead(handle, data, length, received, timeoutMs);
    }
    void _MPUSBClose(UsbHandle handle) override { m_usb._MPUSBClose(handle); }
    std::uint32_t GetLastError() override { return m_usb.GetLastError(); }
    std::vector<AttachedBoard> attachedBoards(const char* deviceId) override { return m_usb.attachedBoards(deviceId); }
    std::optional<std::string> instanceLocation(std::uint32_t instance) override
    {
        return m_usb.instanceLocation(instance);
    }
    std::string lastErrorHint() override { return m_usb.lastErrorHint(); }

  private:
    UsbLibrary& m_usb;
    std::vector<Exchange>& m_exchanges;
};

} // namespace pindrel::usbvm
