#pragma once

#include <cstddef>
#include <cstdint>

#include "device/ForwardingUsb.h"
#include "wire/Commands.h"

namespace pindrel {

// A USB library that counts what one board's link sent: its exchanges (requests written) and
// the program bytes its write requests carried, for a record of what an upload did.
class CountingUsb : public ForwardingUsb {
  public:
    using ForwardingUsb::ForwardingUsb;

    std::uint32_t MPUSBWrite(UsbHandle handle, const std::uint8_t* data, std::uint32_t length, std::uint32_t* sent,
                             std::uint32_t timeoutMs) override
    {
        const std::uint32_t ok = ForwardingUsb::MPUSBWrite(handle, data, length, sent, timeoutMs);
        if (ok != 0) {
            ++m_exchanges;
            if (length > kLengthByte && data[kCommandByte] == CmdWriteFlash)
                m_bytesWritten += data[kLengthByte];
        }
        return ok;
    }

    std::uint32_t exchanges() const { return m_exchanges; }
    std::size_t bytesWritten() const { return m_bytesWritten; }

  private:
    std::uint32_t m_exchanges = 0;
    std::size_t m_bytesWritten = 0;
};

} // namespace pindrel
