#include "cli/Wait.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "cli/Interrupt.h"
#include "cli/Session.h"
#include "device/DeviceLink.h"
#include "protocol/Bootloader.h"
#include "report/Frontend.h"
#include "report/Log.h"

namespace pindrel::cli {

namespace {

using Clock = std::chrono::steady_clock;
// Often enough that a board is taken soon after it appears, seldom enough to leave the bus alone.
constexpr auto kPollInterval = std::chrono::milliseconds(100);

bool bootloaderAnswers(Session& session)
{
    std::vector<SelectedBoard> boards;
    try {
        boards = session.selectBoards();
    } catch (const NoSuchDeviceError&) {
        return false; // the device --device names has not appeared yet
    }
    for (const SelectedBoard& board : boards) {
        LineLog quietLog;
        NullMessageBox box;
        NullBootPanel panel;
        DeviceLink link(session.usb(), quietLog, box, board.instance);
        link.bindBoard(board.attached.board);
        if (CheckForUsbKorbat(link, panel))
            return true;
    }
    return false;
}

std::string secondsText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

} // namespace

void waitIfAsked(Session& session)
{
    if (!session.options().waitSeconds)
        return;
    const double limit = *session.options().waitSeconds;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
    Console& console = session.console();
    for (unsigned round = 0;; ++round) {
        if (interruptSignal() != 0)
            throw InterruptedError();
        if (bootloaderAnswers(session)) {
            console.clearSpinner();
            return;
        }
        if (round == 0)
            console.printLine("waiting for the bootloader (04D8:FF0B)\u2026");
        const auto now = Clock::now();
        if (now >= deadline) {
            console.clearSpinner();
            throw CliError(ExitCode::NoDevice, "no bootloader (04D8:FF0B) answered within " + secondsText(limit));
        }
        const std::chrono::duration<double> waited = now - start;
        console.showSpinner(round, "waiting for the bootloader  " + secondsText(std::floor(waited.count())));
        std::this_thread::sleep_for(kPollInterval);
    }
}

} // namespace pindrel::cli
