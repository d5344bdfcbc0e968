/*
 * Runs detection and then a job on a group of boards, keeping one outcome per board at the board's
 * own index. detect fills the outcomes one board after another; run starts the job where the
 * outcome is Ok and overwrites it with the job's result. Both go through guarded, which turns an
 * exception into an outcome.
 */
#include "jobs/BoardGroup.h"

#include <exception>
#include <thread>

#include "protocol/Bootloader.h"
#include "wire/UsbIds.h"

namespace pindrel {

BoardRun::BoardRun(UsbLibrary& usb, const SelectedBoard& board, const BoardView& view)
    : m_instance(board.instance), m_view(view), m_link(usb, view.log, view.box, board.instance)
{
    if (!board.attached.board.empty())
        m_link.bindBoard(board.attached.board);
}

bool BoardRun::boardLeft()
{
    // A link bound to no board has nothing to miss, so it never counts as left.
    return !m_link.board().empty() && !m_link.usb().stillAttached(m_link.board(), DeviceIdString);
}

Outcome BoardRun::detect()
{
    NullBootPanel panel;
    if (CheckForUsbKorbat(m_link, panel))
        return Outcome::Ok;
    // Gone before it answered: no other board stands in for it.
    if (boardLeft()) {
        fail("no bootloader answered: board " + m_link.board().name + " has left the bus");
        return Outcome::BoardLeft;
    }
    if (!m_link.DevicePresent)
        return Outcome::NoDevice;
    if (m_link.lastPipeError() == kErrorAccessDenied) {
        fail("access to the device was denied");
        return Outcome::TransferFailed;
    }
    fail("no bootloader answered");
    return Outcome::NoBootloader;
}

BoardRun& BoardGroup::add(const SelectedBoard& board, const BoardView& view)
{
    // Held by pointer, so the reference returned here stays valid when the vector grows.
    m_boards.push_back(std::make_unique<BoardRun>(m_usb, board, view));
    // Starts as Ok: run without a detect before it would take this board too.
    m_outcomes.emplace_back();
    return *m_boards.back();
}

bool BoardGroup::detect()
{
    bool answered = false;
    for (std::size_t i = 0; i < m_boards.size(); ++i) {
        m_outcomes[i] = guarded(*m_boards[i], [](BoardRun& b) { return b.detect(); });
        answered = answered || m_outcomes[i].outcome == Outcome::Ok;
    }
    return answered;
}

const std::vector<BoardOutcome>& BoardGroup::run(const Job& job)
{
    if (m_boards.size() == 1) {
        if (m_outcomes[0].outcome == Outcome::Ok)
            m_outcomes[0] = guarded(*m_boards[0], job);
        return m_outcomes;
    }
    {
        // Leaving this block joins the threads, so the outcomes are complete when returned and job
        // outlives its users. Each thread writes its own element and the vector does not grow
        // meanwhile, hence no lock.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < m_boards.size(); ++i)
            if (m_outcomes[i].outcome == Outcome::Ok)
                threads.emplace_back([this, i, &job] { m_outcomes[i] = guarded(*m_boards[i], job); });
    }
    return m_outcomes;
}

BoardOutcome BoardGroup::guarded(BoardRun& board, const Job& job)
{
    // Errors of one board stay with it; the caller only sees errors of the run.
    try {
        return {job(board), {}};
    } catch (const std::exception& e) {
        // Shown at once, while other boards may still be working.
        board.fail(e.what());
        return {outcomeOf(std::current_exception()), e.what()};
    }
}

} // namespace pindrel
