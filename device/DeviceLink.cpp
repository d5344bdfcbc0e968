#include "device/DeviceLink.h"

#include <cstdio>
#include <string>

#include "report/Frontend.h"
#include "report/Log.h"

namespace pindrel {

DeviceLink::DeviceLink(UsbLibrary& usb, Log& log, MessageWindow& messageBox, std::uint32_t instance)
    : m_usb(usb), m_log(log), m_messageBox(messageBox), m_instance(instance)
{
}

bool DeviceLink::DetectDevices()
{
    char version[16];
    std::snprintf(version, sizeof version, "%08X", m_usb.MPUSBGetDLLVersion());
    m_log.LogVerbose(std::string("-- USB-DLL-Version : ") + version);

    const std::int32_t count = m_usb.MPUSBGetDeviceCount(DeviceIdString);
    // The link is bound to the board found here: if it leaves, the boards behind it move up
    // one place, and a link that went by position would go on with its neighbour.
    if (!m_boardBound) {
        m_board = count >= 1 ? m_usb.boardAt(m_instance, DeviceIdString) : Board{};
        m_boardResolved = true;
    }
    if (count >= 1) {
        m_log.LogVerbose("-- " + std::to_string(count) + " device(s) detected");
        return true;
    }
    m_log.LogError(" NO device detected!");
    return false;
}

void DeviceLink::bindBoard(const Board& board)
{
    m_board = board;
    m_boardResolved = true;
    m_boardBound = true;
}

std::int32_t DeviceLink::TransferPacket(std::uint8_t SendLength, std::uint8_t ReceiveLength)
{
    m_requestSent = false;
    if (!DevicePresent && !BootloaderPresent)
        return kResultNoPipe;

    // A link used without a detection takes the board at its instance at its first exchange.
    if (!m_boardResolved) {
        m_board = m_usb.boardAt(m_instance, DeviceIdString);
        m_boardResolved = true;
    }
    // Both opens are always made, the write pipe first.
    WritePipe = openPipe(kWriteDirection);
    ReadPipe = openPipe(kReadDirection);
    if (WritePipe == kInvalidHandle || ReadPipe == kInvalidHandle) {
        m_lastPipeError = m_usb.lastError();
        m_log.LogVerbose("USB Error, no pipes");
        // Without a hint (permissions, usually) a counted device that will not open looks
        // like a missing bootloader; say it once per link.
        if (const std::string hint = m_usb.lastErrorHint(); !hint.empty() && !m_hintShown) {
            m_hintShown = true;
            m_log.LogError(hint);
        }
        // A pipe that did open would otherwise stay open until the next exchange.
        closePipes();
        return kResultNoPipe;
    }

    std::int32_t count = ReceiveLength;
    const std::int32_t result =
        ExchangePacket(SendBuffer, SendLength, ReceiveBuffer, count, kSendTimeoutMs, kReceiveTimeoutMs);
    if (result != kResultOk)
        m_log.LogVerbose("USB Error :" + std::to_string(result));
    else
        m_lastPipeError = 0;

    closePipes();
    return result;
}

std::int32_t DeviceLink::ExchangePacket(Packet Request, std::int32_t SendLength, Packet& Reply,
                                        std::int32_t& ReceiveLength, std::int32_t SendTimeout,
                                        std::int32_t ReceiveTimeout)
{
    const std::int32_t expected = ReceiveLength;
    m_requestSent = false;
    if (WritePipe == kInvalidHandle || ReadPipe == kInvalidHandle)
        return kResultNoPipe;

    std::uint32_t sent = 0;
    if (m_usb.MPUSBWrite(WritePipe, Request.data(), static_cast<std::uint32_t>(SendLength), &sent,
                         static_cast<std::uint32_t>(SendTimeout)) == 0) {
        HandlePipeError();
        return kResultFailed;
    }
    m_requestSent = true;

    std::uint32_t received = 0;
    if (m_usb.MPUSBRead(ReadPipe, Reply.data(), static_cast<std::uint32_t>(expected), &received,
                        static_cast<std::uint32_t>(ReceiveTimeout)) == 0) {
        ReceiveLength = static_cast<std::int32_t>(received);
        HandlePipeError();
        return kResultFailed;
    }
    ReceiveLength = static_cast<std::int32_t>(received);

    if (ReceiveLength == expected)
        return kResultOk;
    if (ReceiveLength < expected)
        return kResultShort;
    return kResultFailed;
}

void DeviceLink::HandlePipeError()
{
    const std::uint32_t code = m_usb.lastError();
    m_lastPipeError = code;
    if (code == kErrorInvalidHandle) {
        closePipes();
        return;
    }
    m_messageBox.showMessage("Error Code :" + std::to_string(code));
}

UsbHandle DeviceLink::openPipe(std::uint32_t direction)
{
    return m_usb.openBoard(m_board, DeviceIdString, EndpointName, direction);
}

void DeviceLink::closePipes()
{
    m_usb.MPUSBClose(WritePipe);
    m_usb.MPUSBClose(ReadPipe);
    WritePipe = kInvalidHandle;
    ReadPipe = kInvalidHandle;
}

} // namespace pindrel
