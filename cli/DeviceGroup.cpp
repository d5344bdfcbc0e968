#include "cli/DeviceGroup.h"

#include <stdexcept>

#include "cli/CliCommand.h"
#include "cli/Interrupt.h"
#include "cli/JsonOutput.h"
#include "cli/Session.h"
#include "cli/Wait.h"

namespace pindrel::cli {

namespace {

UsbLibrary& usbAfterWait(Session& session)
{
    waitIfAsked(session);
    return session.usb();
}

} // namespace

DeviceGroup::DeviceGroup(Session& session)
    : m_session(session), m_tagged(session.options().all), m_group(usbAfterWait(session))
{
    // One look at the bus names every board of the run, before any of them is detected: a
    // board that leaves later fails by itself, and no other moves into its place.
    std::vector<SelectedBoard> boards = session.selectBoards();
    m_nothingAttached = boards.empty();
    // With nothing attached, instance 0 still runs the detection so the log says so.
    if (boards.empty()) {
        boards.push_back(SelectedBoard{});
        m_tagged = false;
    }
    for (const SelectedBoard& board : boards) {
        m_devices.push_back(std::make_unique<DeviceRun>(session, board, m_tagged));
        m_devices.back()->bind(m_group.add(board, m_devices.back()->view()));
    }
}

bool DeviceGroup::detect()
{
    const bool answered = m_group.detect();
    // The log says "##  NO device detected!"; scripts read standard error.
    for (const BoardOutcome& board : m_group.outcomes())
        if (board.outcome == Outcome::NoDevice && interruptSignal() == 0)
            m_session.console().error("no device attached (no USB device 04D8:FF0B found)");
    return answered;
}

void DeviceGroup::run(const std::function<Outcome(DeviceRun&)>& job)
{
    m_group.run([this, &job](BoardRun& board) { return job(deviceOf(board)); });
}

DeviceRun& DeviceGroup::deviceOf(const BoardRun& board)
{
    for (const auto& device : m_devices)
        if (&device->board() == &board)
            return *device;
    throw std::logic_error("a board of no device of the group");
}

ExitCode DeviceGroup::finish()
{
    ExitCode worst = ExitCode::Ok;
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        DeviceRun& device = *m_devices[i];
        const BoardOutcome& board = m_group.outcomes()[i];
        const ExitCode code = exitCodeFor(board.outcome);
        worst = cli::worse(worst, code);
        // A board the signal stopped shows the process's own code, as the shell will see it.
        const bool stopped = interruptSignal() != 0 && code != ExitCode::Ok;
        const int shownCode = stopped ? exitCodeForSignal(interruptSignal()) : static_cast<int>(code);
        const std::string outcome(outcomeText(stopped ? Outcome::Interrupted : board.outcome));
        if (m_tagged)
            m_session.console().printLine("device " + std::to_string(device.instance()) + " (" + device.location() +
                                          "): " + outcome + " (exit " + std::to_string(shownCode) + ")");
        if (JsonOutput* json = m_session.json()) {
            nlohmann::json object = m_nothingAttached
                                        ? jsonRecord(m_session.options().command->name(), std::nullopt, std::nullopt,
                                                     outcomeText(Outcome::NoDevice), shownCode, device.seconds())
                                        : jsonRecord(m_session.options().command->name(), device.instance(),
                                                     identityOf(device), outcome, shownCode, device.seconds());
            if (!m_nothingAttached)
                object["location"] = device.location();
            if (!board.error.empty())
                object["error"] = board.error;
            object.update(device.details());
            json->emit(object);
        }
    }
    return worst;
}

// The board's name as its detection bound it, which --device takes; its bus:address when the
// backend names no boards.
std::string DeviceGroup::identityOf(DeviceRun& device)
{
    const std::string& name = device.link().board().name;
    return name.empty() ? device.location() : name;
}

} // namespace pindrel::cli
