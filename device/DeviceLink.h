#pragma once

#include <array>
#include <cstdint>

#include "device/UsbLibrary.h"
#include "wire/UsbIds.h"

namespace pindrel {

class Log;
class MessageWindow;

inline constexpr std::size_t kPacketSize = 65;
using Packet = std::array<std::uint8_t, kPacketSize>;

inline constexpr std::int32_t kSendTimeoutMs = 100;
inline constexpr std::int32_t kReceiveTimeoutMs = 1000;

// Result codes of one exchange.
inline constexpr std::int32_t kResultNoPipe = 0;   // a pipe was not open; nothing was sent
inline constexpr std::int32_t kResultOk = 1;       // exactly the expected reply came back
inline constexpr std::int32_t kResultShort = 2;    // fewer reply bytes than expected
inline constexpr std::int32_t kResultFailed = 100; // write or read failed, or too many bytes

// The link to one device: the usbdll module (pipes, buffers, ExchangePacket,
// HandlePipeError) and the level above it (DetectDevices, TransferPacket). One object per
// device, so several boards can be driven at once without sharing buffers or handles.
class DeviceLink {
  public:
    DeviceLink(UsbLibrary& usb, Log& log, MessageWindow& messageBox, std::uint32_t instance = 0);

    bool DetectDevices();

    // Binds the link to a board taken from a look at the whole bus, before any detection: the
    // detection and every exchange then go to that board alone, wherever the others move.
    void bindBoard(const Board& board);

    // One request from SendBuffer, its reply into ReceiveBuffer, both pipes opened and closed
    // around it. Returns the exchange's result code; kResultNoPipe also when the exchange was
    // skipped (no presence flag set) or a pipe did not open.
    std::int32_t TransferPacket(std::uint8_t SendLength, std::uint8_t ReceiveLength);

    std::int32_t ExchangePacket(Packet Request, std::int32_t SendLength, Packet& Reply, std::int32_t& ReceiveLength,
                                std::int32_t SendTimeout, std::int32_t ReceiveTimeout);
    void HandlePipeError();

    UsbLibrary& usb() { return m_usb; }
    Log& log() { return m_log; }
    MessageWindow& messageBox() { return m_messageBox; }
    std::uint32_t instance() const { return m_instance; }
    // The bound board, or the one the last detection found at the instance; empty before it or
    // when none was there.
    const Board& board() const { return m_board; }

    // The last-error code behind the latest failed write or read, 0 when none failed since
    // the last successful exchange; for error lines that say what went wrong.
    std::uint32_t lastPipeError() const { return m_lastPipeError; }
    // Whether the latest exchange's request was written, whatever became of its reply: a
    // failed read after it means the device got the request but did not answer.
    bool requestSent() const { return m_requestSent; }

    UsbHandle WritePipe = 0;
    UsbHandle ReadPipe = 0;
    Packet SendBuffer{};
    Packet ReceiveBuffer{};
    bool DevicePresent = false;
    bool BootloaderPresent = false;

  private:
    void closePipes();
    UsbHandle openPipe(std::uint32_t direction);

    UsbLibrary& m_usb;
    Log& m_log;
    MessageWindow& m_messageBox;
    std::uint32_t m_instance;
    Board m_board;
    bool m_boardResolved = false;
    bool m_boardBound = false;
    std::uint32_t m_lastPipeError = 0;
    bool m_requestSent = false;
    bool m_hintShown = false;
};

} // namespace pindrel
