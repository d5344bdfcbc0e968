/*
 * Carries the device link's calls over to a Transport. Id strings and endpoint names are parsed
 * into typed values, an opened pipe is filed in m_pipes under an integer handle, and reads and
 * writes look it up there again. Failures pass through fail(), which leaves a number and a hint
 * for the calling thread to fetch afterwards. m_mutex guards the handle table and its counter and
 * is not held during an open or a transfer, so threads driving different boards do not wait for
 * each other here.
 */
#include "device/TransportUsb.h"

#include <utility>

#include "device/UsbNames.h"
#include "wire/UsbIds.h"

namespace pindrel {

namespace {

// Per thread, as the platform keeps it: boards of a parallel run fail on threads of their own.
thread_local std::uint32_t t_lastError = 0;
// Both values belong to the thread, not to one TransportUsb. Only fail() changes them, so a
// successful call leaves the previous failure readable.
thread_local std::string t_lastHint;

// Returns 0, the failure result of MPUSBWrite and MPUSBRead, so that they can return it directly.
// The hint is replaced even when there is none, or an old sentence would be shown with a new code.
std::uint32_t fail(std::uint32_t code, std::string hint = {})
{
    t_lastError = code;
    t_lastHint = std::move(hint);
    return 0;
}

std::uint32_t fail(const TransportError& error)
{
    return fail(transportErrorCode(error.kind), error.hint);
}

} // namespace

std::uint32_t transportErrorCode(TransportFailure kind)
{
    switch (kind) {
    case TransportFailure::NotFound:
        return kErrorFileNotFound;
    case TransportFailure::Gone:
        return kErrorDeviceNotConnected;
    case TransportFailure::Denied:
        return kErrorAccessDenied;
    case TransportFailure::TimedOut:
        return kErrorSemTimeout;
    case TransportFailure::Aborted:
        return kErrorOperationAborted;
    // Leaves the switch for the general code, which also serves a value outside the enumeration.
    case TransportFailure::Io:
        break;
    }
    return kErrorGenFailure;
}

TransportUsb::TransportUsb(std::unique_ptr<Transport> transport) : m_transport(std::move(transport)) {}

TransportUsb::~TransportUsb()
{
    m_pipes.clear();
}

std::uint32_t TransportUsb::MPUSBGetDLLVersion()
{
    return m_transport->version();
}

// A malformed id counts as no boards and sets no last error.
std::int32_t TransportUsb::MPUSBGetDeviceCount(const char* deviceId)
{
    const auto id = parseDeviceId(deviceId);
    return id ? static_cast<std::int32_t>(m_transport->boards(*id).size()) : 0;
}

std::vector<AttachedBoard> TransportUsb::attachedBoards(const char* deviceId)
{
    const auto id = parseDeviceId(deviceId);
    return id ? m_transport->boards(*id) : std::vector<AttachedBoard>{};
}

// Looks at the bus afresh, so the same instance may be another board next time. Past the end of
// the list it gives the empty board, which the transport refuses to open.
Board TransportUsb::boardAt(std::uint32_t instance, const char* deviceId)
{
    const auto boards = attachedBoards(deviceId);
    return instance < boards.size() ? boards[instance].board : Board{};
}

std::optional<std::string> TransportUsb::instanceLocation(std::uint32_t instance)
{
    const auto boards = attachedBoards(DeviceIdString);
    return instance < boards.size() ? boards[instance].location : std::nullopt;
}

UsbHandle TransportUsb::MPUSBOpen(std::uint32_t instance, const char* deviceId, const char* endpoint,
                                  std::uint32_t direction, std::uint32_t /*reserved*/)
{
    // Checked before boardAt, so that a malformed name fails without a look at the bus.
    const auto number = parseEndpointName(endpoint);
    if (!parseDeviceId(deviceId) || !number || !pipeAddress(*number, direction)) {
        fail(kErrorFileNotFound);
        return kInvalidHandle;
    }
    return openBoard(boardAt(instance, deviceId), deviceId, endpoint, direction);
}

UsbHandle TransportUsb::openBoard(const Board& board, const char* deviceId, const char* endpoint,
                                  std::uint32_t direction)
{
    const auto id = parseDeviceId(deviceId);
    const auto number = parseEndpointName(endpoint);
    const auto address = number ? pipeAddress(*number, direction) : std::nullopt;
    if (!id || !address) {
        fail(kErrorFileNotFound);
        return kInvalidHandle;
    }
    // Opened before the lock is taken: a slow open must not hold up transfers on other handles.
    OpenedPipe opened = m_transport->open(board, *id, *address);
    if (!opened) {
        fail(opened.error());
        return kInvalidHandle;
    }
    std::lock_guard lock(m_mutex);
    // Numbers count up from 1 and a closed one is not handed out again, so a stale handle finds
    // nothing instead of somebody else's pipe.
    const UsbHandle handle = m_nextHandle++;
    m_pipes.emplace(handle, Pipe{opened.take(), address->direction});
    return handle;
}

// Hands out a share of the pipe, so the caller can use it after the lock is dropped. A handle used
// against its direction is treated like an unknown one, and both end as kErrorInvalidHandle.
std::shared_ptr<TransportPipe> TransportUsb::find(UsbHandle handle, PipeDirection direction)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_pipes.find(handle);
    if (it == m_pipes.end() || it->second.direction != direction)
        return nullptr;
    return it->second.pipe;
}

std::uint32_t TransportUsb::MPUSBWrite(UsbHandle handle, const std::uint8_t* data, std::uint32_t length,
                                       std::uint32_t* sent, std::uint32_t timeoutMs)
{
    if (sent)
        *sent = 0;
    const auto pipe = find(handle, PipeDirection::Out);
    if (!pipe)
        return fail(kErrorInvalidHandle);
    const Transferred done = pipe->write({data, length}, std::chrono::milliseconds(timeoutMs));
    // Set on failure too, so the caller learns how far a broken-off write got.
    if (sent)
        *sent = static_cast<std::uint32_t>(done.bytes);
    return done ? 1 : fail(*done.error);
}

std::uint32_t TransportUsb::MPUSBRead(UsbHandle handle, std::uint8_t* data, std::uint32_t length,
                                      std::uint32_t* received, std::uint32_t timeoutMs)
{
    if (received)
        *received = 0;
    const auto pipe = find(handle, PipeDirection::In);
    if (!pipe)
        return fail(kErrorInvalidHandle);
    const Transferred done = pipe->read({data, length}, std::chrono::milliseconds(timeoutMs));
    // May be more than length when the device sent a longer reply; data then holds only its start.
    if (received)
        *received = static_cast<std::uint32_t>(done.bytes);
    return done ? 1 : fail(*done.error);
}

void TransportUsb::MPUSBClose(UsbHandle handle)
{
    // Declared outside the locked block so that it is destroyed after the unlock. If a transfer
    // still shares the pipe, the pipe closes when that transfer ends.
    std::shared_ptr<TransportPipe> closing;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_pipes.find(handle);
        if (it == m_pipes.end())
            return;
        closing = std::move(it->second.pipe);
        m_pipes.erase(it);
    }
    // Closing may be I/O of the transport's own; no other handle waits on it.
}

std::uint32_t TransportUsb::lastError()
{
    return t_lastError;
}

std::string TransportUsb::lastErrorHint()
{
    return t_lastHint;
}

} // namespace pindrel
