/*
 * Polls the USB bus for bootloader boards, either to report which came and went or to wait for a
 * condition. changes compares a fresh look with the boards kept in m_known from its previous call,
 * while look and waitUntil leave that list alone. bootloaderAnswers is a separate probe that can
 * serve as such a condition.
 */
#include "protocol/BoardWatcher.h"

#include <algorithm>
#include <thread>

#include "device/DeviceLink.h"
#include "protocol/Bootloader.h"
#include "report/Frontend.h"
#include "report/Log.h"

namespace pindrel {

BoardWatcher::BoardWatcher(UsbLibrary& usb, std::function<bool()> cancelled, std::chrono::milliseconds interval)
    : m_usb(usb), m_cancelled(std::move(cancelled)), m_interval(interval)
{
}

std::vector<AttachedBoard> BoardWatcher::look()
{
    return m_usb.attachedBoards(DeviceIdString);
}

BoardWatcher::Changes BoardWatcher::changes()
{
    const std::vector<AttachedBoard> now = look();
    Changes changes;
    for (const AttachedBoard& attached : now)
        if (std::find(m_known.begin(), m_known.end(), attached.board) == m_known.end())
            changes.arrived.push_back(attached);
    for (const Board& known : m_known)
        if (std::none_of(now.begin(), now.end(), [&](const AttachedBoard& a) { return a.board == known; }))
            changes.left.push_back(known);
    // Replaced only after both comparisons, which need the previous list.
    m_known.clear();
    for (const AttachedBoard& attached : now)
        m_known.push_back(attached.board);
    return changes;
}

BoardWatcher::WaitEnd BoardWatcher::waitUntil(const std::function<bool()>& ready, std::optional<Clock::duration> limit,
                                              const std::function<void(unsigned, Clock::duration)>& waiting)
{
    const auto start = Clock::now();
    for (unsigned round = 0;; ++round) {
        if (m_cancelled && m_cancelled())
            return WaitEnd::Cancelled;
        if (ready())
            return WaitEnd::Ready;
        const auto waited = Clock::now() - start;
        if (waiting)
            waiting(round, waited);
        // Checked after ready, so a success on the last round wins over the limit. With a limit of
        // 250 ms, pauses of 100 ms and quick calls, ready is asked at about 0, 100, 200 and 300 ms
        // before the wait times out.
        if (limit && waited >= *limit)
            return WaitEnd::TimedOut;
        std::this_thread::sleep_for(m_interval);
    }
}

bool bootloaderAnswers(UsbLibrary& usb, std::uint32_t instance, const Board& board)
{
    LineLog quietLog;
    NullMessageBox box;
    NullBootPanel panel;
    DeviceLink link(usb, quietLog, box, instance);
    // Bound before the check, which detects devices and sends its request through this link.
    link.bindBoard(board);
    return CheckForUsbKorbat(link, panel);
}

} // namespace pindrel
