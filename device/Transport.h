#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "device/UsbLibrary.h"

namespace pindrel {

// A USB bus as a backend sees it, in its own terms: boards by identity, pipes as objects,
// failures as values. TransportUsb turns it into the six calls the device link speaks.

// Why a call failed. Each kind becomes one last-error number (transportErrorCode).
enum class TransportFailure {
    NotFound, // no such board or pipe: never there, or not there any more when asked
    Gone,     // the board left the bus under an open pipe
    Denied,   // the system or another program will not let us have it
    TimedOut,
    Io,      // any other failure of the bus or the backend
    Aborted, // the user stopped the run
};

struct TransportError {
    TransportFailure kind = TransportFailure::Io;
    // A sentence for the user when the backend knows more than the kind (how to get permission).
    std::string hint;
};

// The vendor and product IDs that select the boards a transport lists.
struct UsbDeviceId {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    friend bool operator==(const UsbDeviceId&, const UsbDeviceId&) = default;
};

enum class PipeDirection { Out, In };

// One bulk endpoint of a board: its number (1 to 15) and which way the data flows.
struct PipeAddress {
    std::uint8_t endpoint = 0;
    PipeDirection direction = PipeDirection::Out;
    // The address as USB writes it: the IN bit on the number.
    std::uint8_t usbAddress() const
    {
        return static_cast<std::uint8_t>(endpoint | (direction == PipeDirection::In ? 0x80 : 0));
    }
    friend bool operator==(const PipeAddress&, const PipeAddress&) = default;
};

// The bytes a transfer moved, also when it failed part-way. A read may report more than its
// buffer held: the device sent a longer reply, of which the buffer keeps the start.
struct Transferred {
    std::size_t bytes = 0;
    std::optional<TransportError> error;
    explicit operator bool() const { return !error; }
};

// One open pipe; destroying it closes it.
class TransportPipe {
  public:
    virtual ~TransportPipe() = default;
    virtual Transferred write(std::span<const std::uint8_t> data, std::chrono::milliseconds timeout) = 0;
    virtual Transferred read(std::span<std::uint8_t> into, std::chrono::milliseconds timeout) = 0;
};

// A pipe, or why there is none.
class OpenedPipe {
  public:
    template <class Pipe>
    OpenedPipe(std::unique_ptr<Pipe> pipe) : m_result(std::unique_ptr<TransportPipe>(std::move(pipe)))
    {
    }
    OpenedPipe(TransportError error) : m_result(std::move(error)) {}
    explicit operator bool() const { return std::holds_alternative<std::unique_ptr<TransportPipe>>(m_result); }
    std::unique_ptr<TransportPipe> take() { return std::move(std::get<std::unique_ptr<TransportPipe>>(m_result)); }
    const TransportError& error() const { return std::get<TransportError>(m_result); }

  private:
    std::variant<std::unique_ptr<TransportPipe>, TransportError> m_result;
};

// Thread-safe: boards of a parallel run are driven from threads of their own.
class Transport {
  public:
    virtual ~Transport() = default;
    // The number the device link logs as the library's version.
    virtual std::uint32_t version() = 0;
    // The boards that carry id, in a stable order (by bus, then address), from one look at the
    // bus: a board's identity and where it sits.
    virtual std::vector<AttachedBoard> boards(const UsbDeviceId& id) = 0;
    // A pipe to that board, which fails as NotFound once it has left, whatever sits in its
    // place now. An empty board is none.
    virtual OpenedPipe open(const Board& board, const UsbDeviceId& id, PipeAddress pipe) = 0;
};

} // namespace pindrel
