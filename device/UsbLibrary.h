#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pindrel {

// Our own USB access layer: the six calls the device link makes, with the results it relies
// on. Backends implement the typed Transport (device/Transport.h) and reach the link through
// TransportUsb; the vendor's DLL and the test fakes implement the calls directly. Nothing above
// the device link sees a backend's own types.
//
// The names keep the library's historic spelling, without the DLL's leading underscore, so
// that the device link reads like the protocol it speaks.
using UsbHandle = std::int32_t;

inline constexpr UsbHandle kInvalidHandle = -1;
inline constexpr std::uint32_t kWriteDirection = 0;
inline constexpr std::uint32_t kReadDirection = 1;

// Last-error codes a backend leaves behind, with the platform's own values (named apart from
// <windows.h>'s ERROR_* macros so both can be seen at once); the device link only tells
// kErrorInvalidHandle apart, the others reach the user as "Error Code :" + number.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorInvalidHandle = 6;
inline constexpr std::uint32_t kErrorGenFailure = 31;
inline constexpr std::uint32_t kErrorSemTimeout = 121;
inline constexpr std::uint32_t kErrorOperationAborted = 995; // the user stopped the run
inline constexpr std::uint32_t kErrorDeviceNotConnected = 1167;

// One board as itself rather than as a position in the list, which shifts when a board leaves
// the bus. name is what the user sees and picks (`list`, `--device`): bus and port path on the
// real bus ("1-4.2"), the board's own id for the simulated one ("1-3"). tag is the backend's
// own check: the device address on the real bus (a board plugged in again gets a new one),
// the instance for backends that know no identity. An empty name is no board.
struct Board {
    std::string name;
    std::uint32_t tag = 0;
    bool empty() const { return name.empty(); }
    friend bool operator==(const Board&, const Board&) = default;
};

// One board as a single look at the bus saw it: who it is and where it sits ("bus:address",
// nothing when the backend cannot say).
struct AttachedBoard {
    Board board;
    std::optional<std::string> location;
};

class UsbLibrary {
  public:
    virtual ~UsbLibrary() = default;

    virtual std::uint32_t MPUSBGetDLLVersion() = 0;
    // Number of attached devices matching deviceId ("vid_04d8&pid_ff0b").
    virtual std::int32_t MPUSBGetDeviceCount(const char* deviceId) = 0;
    // A pipe handle, or kInvalidHandle.
    virtual UsbHandle MPUSBOpen(std::uint32_t instance, const char* deviceId, const char* endpoint,
                                std::uint32_t direction, std::uint32_t reserved) = 0;
    // Non-zero on success.
    virtual std::uint32_t MPUSBWrite(UsbHandle handle, const std::uint8_t* data, std::uint32_t length,
                                     std::uint32_t* sent, std::uint32_t timeoutMs) = 0;
    // Non-zero on success; *received holds the bytes that came back. Never writes more than
    // length bytes into data.
    virtual std::uint32_t MPUSBRead(UsbHandle handle, std::uint8_t* data, std::uint32_t length, std::uint32_t* received,
                                    std::uint32_t timeoutMs) = 0;
    // Tolerates kInvalidHandle.
    virtual void MPUSBClose(UsbHandle handle) = 0;

    // The calling thread's last-error code, as left by the last failing call.
    virtual std::uint32_t lastError() = 0;

    // The board now at instance N, resolved once by the link at detection: every later pipe is
    // opened with openBoard on that board, which fails as a board that is not there
    // (kInvalidHandle, kErrorFileNotFound) once it has left, whatever sits in its place now.
    // The defaults keep the position, for backends that know no identity (test fakes).
    virtual Board boardAt(std::uint32_t instance, const char* /*deviceId*/)
    {
        return Board{std::to_string(instance), instance};
    }
    virtual UsbHandle openBoard(const Board& board, const char* deviceId, const char* endpoint, std::uint32_t direction)
    {
        return MPUSBOpen(board.tag, deviceId, endpoint, direction, 0);
    }

    // Every matching board in instance order, names and places taken from one look at the bus:
    // a board leaving between two calls would otherwise pair one board's name with another's
    // place. The default asks position by position, for backends whose list cannot change
    // under them (test fakes).
    virtual std::vector<AttachedBoard> attachedBoards(const char* deviceId)
    {
        std::vector<AttachedBoard> boards;
        const std::int32_t count = MPUSBGetDeviceCount(deviceId);
        for (std::int32_t i = 0; i < count; ++i) {
            const auto instance = static_cast<std::uint32_t>(i);
            boards.push_back({boardAt(instance, deviceId), instanceLocation(instance)});
        }
        return boards;
    }

    // Whether the board is on the bus now, wherever it sits.
    bool stillAttached(const Board& board, const char* deviceId)
    {
        for (const AttachedBoard& attached : attachedBoards(deviceId))
            if (attached.board == board)
                return true;
        return false;
    }

    // Beyond the six calls, for device selection: where instance N sits ("bus:address").
    virtual std::optional<std::string> instanceLocation(std::uint32_t /*instance*/) { return std::nullopt; }
    // A sentence for the user about the last failure when the backend knows more than a
    // code (for example how to fix missing permissions); empty otherwise.
    virtual std::string lastErrorHint() { return {}; }
};

} // namespace pindrel
