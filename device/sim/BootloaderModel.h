#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "wire/Targets.h"

namespace pindrel {

// A model of the bootloader firmware and the chip's memories. It takes one request and
// gives its reply; the simulated USB library and the USB gadget of the VM test both serve
// it. It knows nothing of pipes or faults in transport.
class BootloaderModel {
  public:
    static constexpr std::uint32_t kBootloaderEnd = 0x800; // first byte that may be erased or written
    // A chip's figures come from its row of the target table (wire/Targets.h).
    static constexpr std::uint32_t kDefaultFlash = kTargets[0].flashSize;
    static constexpr std::uint32_t kEepromSize = EepromLimit + 1;
    static constexpr std::uint8_t kPacketDataMax = 60; // what fits behind the header of a 65-byte packet

    struct Request {
        std::uint8_t command = 0;
        std::uint8_t length = 0;
        std::uint32_t address = 0;
    };

    explicit BootloaderModel(std::uint32_t flashSize = kDefaultFlash, std::uint8_t version = 2);

    std::vector<std::uint8_t> handle(std::span<const std::uint8_t> request);

    // Persistent oddities of the chip or firmware.
    void setBadVersion(bool bad) { m_badVersion = bad; }
    void setStuckByte(std::uint32_t address) { m_stuck.push_back(address); }

    std::uint32_t flashSize() const { return m_flashSize; }
    std::uint8_t version() const { return m_version; }
    std::vector<std::uint8_t>& flash() { return m_flash; }
    const std::vector<std::uint8_t>& flash() const { return m_flash; }
    std::vector<std::uint8_t>& eeprom() { return m_eeprom; }
    const std::vector<std::uint8_t>& eeprom() const { return m_eeprom; }

    // Every request in the order it came, and those the model refused (an erase or a write
    // below the bootloader's end or past the flash), so tests can assert they never happen.
    const std::vector<Request>& requests() const { return m_requests; }
    const std::vector<Request>& refused() const { return m_refused; }
    void clearHistory();
    bool resetReceived() const { return m_resetReceived; }

    // The pattern the bootloader region holds, so tests can see it untouched.
    static std::uint8_t bootloaderByte(std::uint32_t address);

  private:
    bool writable(std::uint32_t address, std::uint32_t length) const;
    bool isStuck(std::uint32_t address) const;

    std::uint32_t m_flashSize;
    std::uint8_t m_version;
    bool m_badVersion = false;
    bool m_resetReceived = false;
    std::vector<std::uint32_t> m_stuck;
    std::vector<std::uint8_t> m_flash;
    std::vector<std::uint8_t> m_eeprom;
    std::vector<Request> m_requests;
    std::vector<Request> m_refused;
};

} // namespace pindrel
