#include "cli/DeviceGroup.h"

#include <exception>
#include <thread>

#include "cli/Interrupt.h"
#include "cli/Session.h"

namespace pindrel::cli {

DeviceGroup::DeviceGroup(Session& session) : m_session(session), m_tagged(session.options().all)
{
    std::vector<std::uint32_t> instances = session.selectedInstances();
    // With nothing attached, instance 0 still runs the detection so the log says so.
    if (instances.empty()) {
        instances.push_back(0);
        m_tagged = false;
    }
    for (const std::uint32_t instance : instances)
        m_devices.push_back(std::make_unique<DeviceRun>(session, instance, m_tagged));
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

void DeviceGroup::failAll(ExitCode code)
{
    for (ExitCode& c : m_codes)
        if (c == ExitCode::Ok)
            c = code;
}

ExitCode DeviceGroup::finish()
{
    ExitCode worst = ExitCode::Ok;
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        worst = cli::worse(worst, m_codes[i]);
        if (m_tagged)
            m_session.console().printLine(
                "device " + std::to_string(m_devices[i]->instance()) + " (" + m_devices[i]->location() + "): " +
                (interruptSignal() != 0 && m_codes[i] != ExitCode::Ok ? std::string("interrupted")
                                                                      : outcomeText(m_codes[i])) +
                " (exit " + std::to_string(static_cast<int>(m_codes[i])) + ")");
    }
    return worst;
}

ExitCode DeviceGroup::guarded(DeviceRun& device, const std::function<ExitCode(DeviceRun&)>& job)
{
    // Errors of one device stay with it; the top-level handler only sees errors of the run.
    try {
        return job(device);
    } catch (const std::exception& e) {
        device.error(e.what());
        return exitCodeFor(e);
    }
}

} // namespace pindrel::cli
