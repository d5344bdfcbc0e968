#include "cli/DeviceGroup.h"

#include <exception>
#include <thread>

#include "cli/CliCommand.h"
#include "cli/Interrupt.h"
#include "cli/JsonOutput.h"
#include "cli/Session.h"
#include "cli/Wait.h"

namespace pindrel::cli {

DeviceGroup::DeviceGroup(Session& session) : m_session(session), m_tagged(session.options().all)
{
    waitIfAsked(session);
    // One look at the bus names every board of the run, before any of them is detected: a
    // board that leaves later fails by itself, and no other moves into its place.
    std::vector<SelectedBoard> boards = session.selectBoards();
    m_nothingAttached = boards.empty();
    // With nothing attached, instance 0 still runs the detection so the log says so.
    if (boards.empty()) {
        boards.push_back(SelectedBoard{});
        m_tagged = false;
    }
    for (const SelectedBoard& board : boards)
        m_devices.push_back(std::make_unique<DeviceRun>(session, board, m_tagged));
    m_codes.assign(m_devices.size(), ExitCode::Ok);
}

ExitCode DeviceGroup::detect()
{
    ExitCode best = ExitCode::NoDevice;
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        m_codes[i] = guarded(*m_devices[i], [](DeviceRun& d) { return d.detect(); });
        if (m_codes[i] == ExitCode::Ok)
            best = ExitCode::Ok;
        else if (best != ExitCode::Ok)
            best = m_codes[i];
    }
    return best;
}

void DeviceGroup::run(const std::function<ExitCode(DeviceRun&)>& job)
{
    if (m_devices.size() == 1) {
        if (m_codes[0] == ExitCode::Ok)
            m_codes[0] = guarded(*m_devices[0], job);
        return;
    }
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < m_devices.size(); ++i)
        if (m_codes[i] == ExitCode::Ok)
            threads.emplace_back([this, i, &job] { m_codes[i] = guarded(*m_devices[i], job); });
}

void DeviceGroup::failAll(ExitCode code, const std::string& outcome)
{
    for (std::size_t i = 0; i < m_devices.size(); ++i)
        if (m_codes[i] == ExitCode::Ok) {
            m_codes[i] = code;
            m_devices[i]->setOutcome(outcome);
        }
}

ExitCode DeviceGroup::finish()
{
    ExitCode worst = ExitCode::Ok;
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        DeviceRun& device = *m_devices[i];
        const ExitCode code = m_codes[i];
        worst = cli::worse(worst, code);
        // A board the signal stopped shows the process's own code, as the shell will see it.
        const bool stopped = interruptSignal() != 0 && code != ExitCode::Ok;
        const int shownCode = stopped ? exitCodeForSignal(interruptSignal()) : static_cast<int>(code);
        const std::string outcome = stopped                    ? std::string("interrupted")
                                    : device.outcome().empty() ? outcomeText(code)
                                                               : device.outcome();
        if (m_tagged)
            m_session.console().printLine("device " + std::to_string(device.instance()) + " (" + device.location() +
                                          "): " + outcome + " (exit " + std::to_string(shownCode) + ")");
        if (JsonOutput* json = m_session.json()) {
            nlohmann::json object = m_nothingAttached
                                        ? jsonRecord(m_session.options().command->name(), std::nullopt, std::nullopt,
                                                     "no device attached", shownCode, device.seconds())
                                        : jsonRecord(m_session.options().command->name(), device.instance(),
                                                     identityOf(device), outcome, shownCode, device.seconds());
            if (!m_nothingAttached)
                object["location"] = device.location();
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

ExitCode DeviceGroup::guarded(DeviceRun& device, const std::function<ExitCode(DeviceRun&)>& job)
{
    // Errors of one device stay with it; the top-level handler only sees errors of the run.
    try {
        return job(device);
    } catch (const std::exception& e) {
        device.error(e.what());
        device.details()["error"] = e.what();
        return exitCodeFor(std::current_exception());
    }
}

} // namespace pindrel::cli
