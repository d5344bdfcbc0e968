/*
 * Passes each call unchanged to an inner UsbLibrary, so that a decorator such as CancellableUsb or
 * CountingUsb overrides only the calls it changes. An override reaches the wrapped library through
 * m_inner or through the base method. Decorators can be stacked, since the inner library may
 * itself be a ForwardingUsb.
 */
#pragma once

#include "device/UsbLibrary.h"

namespace pindrel {

// A USB library that hands every call to another one; decorators override what they change.
class ForwardingUsb : public UsbLibrary {
  public:
    // Keeps a reference and takes no ownership, so inner must outlive this object.
    explicit ForwardingUsb(UsbLibrary& inner) : m_inner(inner) {}

    std::uint32_t MPUSBGetDLLVersion() override { return m_inner.MPUSBGetDLLVersion(); }
    std::int32_t MPUSBGetDeviceCount(const char* deviceId) override { return m_inner.MPUSBGetDeviceCount(deviceId); }
    UsbHandle MPUSBOpen(std::uint32_t instance, const char* deviceId, const char* endpoint, std::uint32_t direction,
                        std::uint32_t reserved) override
    {
        return m_inner.MPUSBOpen(instance, deviceId, endpoint, direction, reserved);
    }
    std::uint32_t MPUSBWrite(UsbHandle handle, const std::uint8_t* data, std::uint32_t length, std::uint32_t* sent,
                             std::uint32_t timeoutMs) override
    {
        return m_inner.MPUSBWrite(handle, data, length, sent, timeoutMs);
    }
    std::uint32_t MPUSBRead(UsbHandle handle, std::uint8_t* data, std::uint32_t length, std::uint32_t* received,
                            std::uint32_t timeoutMs) override
    {
        return m_inner.MPUSBRead(handle, data, length, received, timeoutMs);
    }
    void MPUSBClose(UsbHandle handle) override { m_inner.MPUSBClose(handle); }
    std::uint32_t lastError() override { return m_inner.lastError(); }
    Board boardAt(std::uint32_t instance, const char* deviceId) override { return m_inner.boardAt(instance, deviceId); }
    // Goes straight to the inner openBoard, not through this object's MPUSBOpen. A decorator that
    // must catch every open therefore overrides both, as CancellableUsb does.
    UsbHandle openBoard(const Board& board, const char* deviceId, const char* endpoint,
                        std::uint32_t direction) override
    {
        return m_inner.openBoard(board, deviceId, endpoint, direction);
    }
    std::vector<AttachedBoard> attachedBoards(const char* deviceId) override
    {
        return m_inner.attachedBoards(deviceId);
    }
    std::optional<std::string> instanceLocation(std::uint32_t instance) override
    {
        return m_inner.instanceLocation(instance);
    }
    std::string lastErrorHint() override { return m_inner.lastErrorHint(); }

  protected:
    UsbLibrary& m_inner;
};

} // namespace pindrel
