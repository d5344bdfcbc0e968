/*
 * Refuses new pipes once the shared flag is set, while reads and writes on pipes already open
 * still reach the inner library. Each open records in a thread-local whether it was refused, and
 * the error queries answer from that record, so they belong on the thread that made the open,
 * before its next one.
 */
#include "device/CancellableUsb.h"

namespace pindrel {

namespace {

// Whether this thread's last open was refused here, so that its last-error code says why.
thread_local bool t_refused = false;

} // namespace

UsbHandle CancellableUsb::MPUSBOpen(std::uint32_t instance, const char* deviceId, const char* endpoint,
                                    std::uint32_t direction, std::uint32_t reserved)
{
    t_refused = m_cancelled.load();
    if (t_refused)
        return kInvalidHandle;
    return m_inner.MPUSBOpen(instance, deviceId, endpoint, direction, reserved);
}

UsbHandle CancellableUsb::openBoard(const Board& board, const char* deviceId, const char* endpoint,
                                    std::uint32_t direction)
{
    t_refused = m_cancelled.load();
    if (t_refused)
        return kInvalidHandle;
    return m_inner.openBoard(board, deviceId, endpoint, direction);
}

std::uint32_t CancellableUsb::lastError()
{
    // The inner library never saw a refused open, so its own code would describe some earlier
    // call.
    return t_refused ? kErrorOperationAborted : m_inner.lastError();
}

std::string CancellableUsb::lastErrorHint()
{
    return t_refused ? std::string() : m_inner.lastErrorHint();
}

} // namespace pindrel
