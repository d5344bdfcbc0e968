#pragma once

#include <cstdint>
#include <vector>

#include "device/ForwardingUsb.h"

namespace pindrel::usbvm {

// Passes every call on to another library and notes each exchange's request and the reply
// length asked for, so that the bare loop can send the very same exchanges.
class RecordingUsb : public ForwardingUsb {
  public:
    struct Exchange {
        std::vector<std::uint8_t> request;
        std::uint32_t replyLength = 0;
    };

    RecordingUsb(UsbLibrary& usb, std::vector<Exchange>& exchanges) : ForwardingUsb(usb), m_exchanges(exchanges) {}

    std::uint32_t MPUSBWrite(UsbHandle handle, const std::uint8_t* data, std::uint32_t length, std::uint32_t* sent,
                             std::uint32_t timeoutMs) override
    {
        m_exchanges.push_back({std::vector<std::uint8_t>(data, data + length), 0});
        return ForwardingUsb::MPUSBWrite(handle, data, length, sent, timeoutMs);
    }
    std::uint32_t MPUSBRead(UsbHandle handle, std::uint8_t* data, std::uint32_t length, std::uint32_t* received,
                            std::uint32_t timeoutMs) override
    {
        if (!m_exchanges.empty())
            m_exchanges.back().replyLength = length;
        return ForwardingUsb::MPUSBRead(handle, data, length, received, timeoutMs);
    }

  private:
    std::vector<Exchange>& m_exchanges;
};

} // namespace pindrel::usbvm
