/*
 * Plays a board's bootloader in memory: a request packet goes in, the reply bytes come out, and
 * flash and EEPROM are plain byte arrays that change in between. Each non-empty request is decoded
 * and logged, then carried out by its command. A flash write or erase outside the writable range
 * changes nothing but gets the same reply as a successful one, so only the refused list or a
 * read-back shows it. Clearing the history empties the logs and the reset flag and leaves memory
 * as it is.
 */
#include "device/sim/BootloaderModel.h"

#include <algorithm>

#include "wire/Commands.h"

namespace pindrel {

BootloaderModel::BootloaderModel(std::uint32_t flashSize, std::uint8_t version)
    : m_flashSize(flashSize), m_version(version), m_flash(flashSize, 0xFF), m_eeprom(kEepromSize, 0xFF)
{
    for (std::uint32_t a = 0; a < kBootloaderEnd && a < flashSize; ++a)
        m_flash[a] = bootloaderByte(a);
}

// Depends on the address alone: 0 gives 0x5A, 1 gives 0x61, and 24 gives 258, cut to 0x02.
std::uint8_t BootloaderModel::bootloaderByte(std::uint32_t address)
{
    return static_cast<std::uint8_t>((address * 7 + 0x5A) & 0xFF);
}

void BootloaderModel::clearHistory()
{
    m_requests.clear();
    m_refused.clear();
    m_resetReceived = false;
}

bool BootloaderModel::writable(std::uint32_t address, std::uint32_t length) const
{
    return address >= kBootloaderEnd && address + length <= m_flashSize;
}

// Stuck cells keep their value through both writes and erases.
bool BootloaderModel::isStuck(std::uint32_t address) const
{
    return std::find(m_stuck.begin(), m_stuck.end(), address) != m_stuck.end();
}

std::vector<std::uint8_t> BootloaderModel::handle(std::span<const std::uint8_t> request)
{
    if (request.empty())
        return {};
    // Header bytes missing from a short request read as zero.
    auto byteAt = [&](std::size_t i) -> std::uint8_t { return i < request.size() ? request[i] : 0; };

    Request r;
    r.command = request[kCommandByte];
    r.length = byteAt(kLengthByte);
    // Low byte first: 0x34, 0x12, 0x01 make 0x011234.
    r.address = static_cast<std::uint32_t>(byteAt(kAddressLowByte)) |
                static_cast<std::uint32_t>(byteAt(kAddressHighByte)) << 8 |
                static_cast<std::uint32_t>(byteAt(kAddressUpperByte)) << 16;
    m_requests.push_back(r);

    switch (r.command) {
    case CmdReadVersion:
        return {CmdReadVersion, 0, m_version, static_cast<std::uint8_t>(m_badVersion ? 2 : kVersionMark)};

    case CmdReadFlash: {
        const std::uint8_t length = std::min<std::uint8_t>(r.length, kPacketDataMax);
        std::vector<std::uint8_t> reply(kHeaderSize + length);
        std::copy_n(request.begin(), std::min(kHeaderSize, request.size()), reply.begin());
        // Overwrites the echoed length with the capped one, so the header matches the data that
        // follows.
        reply[kLengthByte] = length;
        // Unimplemented program memory reads as zero on this chip family.
        for (std::uint32_t i = 0; i < length; ++i) {
            const std::uint32_t a = r.address + i;
            reply[kHeaderSize + i] = a < m_flashSize ? m_flash[a] : 0;
        }
        return reply;
    }

    case CmdWriteFlash: {
        const std::uint32_t length = std::min<std::uint32_t>(r.length, kPacketDataMax);
        if (!writable(r.address, length) || request.size() < kHeaderSize + length) {
            m_refused.push_back(r);
            return {CmdWriteFlash};
        }
        // Programming only clears bits: writing over unerased memory shows up on read-back.
        for (std::uint32_t i = 0; i < length; ++i)
            if (!isStuck(r.address + i))
                m_flash[r.address + i] &= request[kHeaderSize + i];
        return {CmdWriteFlash};
    }

    case CmdEraseFlash: {
        // Rounds down to the start of the block, which needs a power-of-two block size; the length
        // byte counts blocks here, not bytes.
        const std::uint32_t start = r.address & ~(kBlockSize - 1);
        const std::uint32_t length = std::uint32_t{r.length} * kBlockSize;
        if (!writable(start, length)) {
            m_refused.push_back(r);
            return {CmdEraseFlash};
        }
        for (std::uint32_t a = start; a < start + length; ++a)
            if (!isStuck(a))
                m_flash[a] = 0xFF;
        return {CmdEraseFlash};
    }

    case CmdWriteEeprom: {
        for (std::uint32_t i = 0; i < r.length && kHeaderSize + i < request.size(); ++i) {
            // Wraps within 256 bytes: four bytes from 0xFE land at 0xFE, 0xFF, 0x00 and 0x01.
            const std::uint32_t a = (r.address + i) & 0xFF;
            m_eeprom[a] = request[kHeaderSize + i];
        }
        return {CmdWriteEeprom};
    }

    case CmdReset:
        m_resetReceived = true;
        return {};

    default:
        return {r.command};
    }
}

} // namespace pindrel
