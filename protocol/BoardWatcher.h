#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "device/UsbLibrary.h"

namespace pindrel {

// Looks at the bus again and again: for a wait until a bootloader answers, and for whoever
// must see boards come and go. One look lists every bootloader board at once, so a board that
// leaves between two looks is never paired with another's place.
class BoardWatcher {
  public:
    using Clock = std::chrono::steady_clock;
    // Often enough that a board is taken soon after it appears, seldom enough to leave the bus alone.
    static constexpr std::chrono::milliseconds kDefaultInterval{100};

    // cancelled is asked before every look; a true ends a wait at once.
    explicit BoardWatcher(UsbLibrary& usb, std::function<bool()> cancelled = {},
                          std::chrono::milliseconds interval = kDefaultInterval);

    // The bootloader boards on the bus now.
    std::vector<AttachedBoard> look();

    // What changed since the previous call (the first call finds every board arrived).
    struct Changes {
        std::vector<AttachedBoard> arrived;
        std::vector<Board> left;
    };
    Changes changes();

    enum class WaitEnd { Ready, TimedOut, Cancelled };
    // Calls ready until it returns true, the limit has passed (no limit: forever) or the wait
    // is cancelled, pausing the interval between calls. After each no, waiting(round, waited)
    // lets the caller show that it waits; round counts from 0. ready is called at least once,
    // also with a limit of zero.
    WaitEnd waitUntil(const std::function<bool()>& ready, std::optional<Clock::duration> limit,
                      const std::function<void(unsigned round, Clock::duration waited)>& waiting = {});

  private:
    UsbLibrary& m_usb;
    std::function<bool()> m_cancelled;
    std::chrono::milliseconds m_interval;
    std::vector<Board> m_known;
};

// Whether the bootloader on this board answers its version request, asked quietly through a
// link bound to the board.
bool bootloaderAnswers(UsbLibrary& usb, std::uint32_t instance, const Board& board);

} // namespace pindrel
