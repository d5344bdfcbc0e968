/*
 * Holds a command back until a bootloader answers, if the options give a waiting time. The watcher
 * is given three callbacks: one for a stop signal, one that tries the selected boards, and one
 * that shows the wait. How the wait ended decides between returning and throwing.
 */
#include "cli/Wait.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "cli/Interrupt.h"
#include "cli/Session.h"
#include "protocol/BoardWatcher.h"

namespace pindrel::cli {

namespace {

bool selectedBootloaderAnswers(Session& session)
{
    std::vector<SelectedBoard> boards;
    try {
        // Selected afresh on each call, so a board plugged in during the wait is found.
        boards = session.selectBoards();
    } catch (const NoSuchDeviceError&) {
        return false; // the device --device names has not appeared yet
    }
    for (const SelectedBoard& board : boards)
        if (bootloaderAnswers(session.usb(), board.instance, board.attached.board))
            return true;
    return false;
}

std::string secondsText(double seconds)
{
    char text[32];
    // %g drops needless zeros: 60 gives "60 s", 2.5 gives "2.5 s".
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

} // namespace

void waitIfAsked(Session& session)
{
    if (!session.options().waitSeconds)
        return;
    const double limit = *session.options().waitSeconds;
    Console& console = session.console();
    BoardWatcher watcher(session.usb(), [] { return interruptSignal() != 0; });
    const BoardWatcher::WaitEnd end = watcher.waitUntil(
        [&session] { return selectedBootloaderAnswers(session); },
        std::chrono::duration_cast<BoardWatcher::Clock::duration>(std::chrono::duration<double>(limit)),
        [&console](unsigned round, BoardWatcher::Clock::duration waited) {
            if (round == 0)
                console.printLine("waiting for the bootloader (04D8:FF0B)\u2026");
            const double seconds = std::chrono::duration<double>(waited).count();
            // Rounded down, so 3.7 seconds shows as "3 s".
            console.showSpinner(round, "waiting for the bootloader  " + secondsText(std::floor(seconds)));
        });
    // Done before the switch, so the spinner is gone on the throwing paths too.
    console.clearSpinner();
    switch (end) {
    case BoardWatcher::WaitEnd::Ready:
        return;
    case BoardWatcher::WaitEnd::Cancelled:
        throw InterruptedError();
    case BoardWatcher::WaitEnd::TimedOut:
        throw CliError(ExitCode::NoDevice, "no bootloader (04D8:FF0B) answered within " + secondsText(limit));
    }
}

} // namespace pindrel::cli
