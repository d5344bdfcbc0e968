/*
 * Puts simulated boards on a simulated USB bus and forwards the USB library's calls to it. The
 * constructor builds one model per board, loads saved memory, hands over faults and timing, and
 * only then starts the clock. From there the bus changes with time only when a call comes in: each
 * override first plugs or pulls what is due, then forwards. The model list and the memory file
 * list share their index.
 */
#include "device/sim/SimBench.h"

#include <utility>

#include "platform/FileTarget.h"

namespace pindrel {

namespace {

std::chrono::steady_clock::duration since(double seconds)
{
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

} // namespace

SimBench::SimBench(SimBenchSettings settings) : ForwardingUsb(m_bus)
{
    // The highest port sets the count, so a plan that names only 1-3 still makes three models.
    const std::size_t boards =
        settings.plan.empty() ? settings.boards : static_cast<std::size_t>(simPlanPorts(settings.plan));
    if (!settings.memoryFile.empty())
        openMemoryFiles(settings.memoryFile, boards, settings.runFile);
    for (std::size_t i = 0; i < boards; ++i) {
        auto model = std::make_shared<BootloaderModel>(settings.flashSize);
        if (!m_memoryFiles.empty())
            m_memoryFiles[i].load(*model);
        m_models.push_back(std::move(model));
    }
    for (const SimFault& fault : settings.faults)
        m_bus.addFault(fault);
    m_bus.setTiming(settings.timing);
    // The player copies the list of model pointers, so the list must be complete by now. The plan
    // is moved away here, which is why the boards were counted first.
    if (!settings.plan.empty())
        m_player.emplace(std::move(settings.plan), m_models);
    // Taken after the files are loaded, so that slow loading does not use up the delay or the
    // plan's times.
    m_start = Clock::now();
    m_attachAt = m_start + since(settings.attachAfter);
    attachIfDue();
}

// Every check before anything is sent: the end of the run must be able to save the memory,
// saving it must not overwrite the run's own file nor another board's, and no other run may
// use the files until this one has saved them.
void SimBench::openMemoryFiles(const std::string& memoryFile, std::size_t boards, const std::string& runFile)
{
    // All paths are compared before the first file is opened, so a clash throws with no lock
    // taken.
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < boards; ++i) {
        const std::string path = simMemoryPath(memoryFile, i);
        if (!runFile.empty() && sameFile(path, runFile))
            throw SimMemoryClash(path + " is the same file as " + runFile +
                                 ", which saving the simulated memory would overwrite");
        for (const std::string& earlier : paths)
            if (sameFile(path, earlier))
                throw SimMemoryClash(path + " is the same file as " + earlier +
                                     ": each simulated device needs a file of its own");
        paths.push_back(path);
    }
    m_memoryFiles.reserve(boards);
    for (const std::string& path : paths)
        m_memoryFiles.emplace_back(path);
}

void SimBench::saveMemory() const
{
    for (std::size_t i = 0; i < m_memoryFiles.size(); ++i)
        m_memoryFiles[i].save(*m_models[i]);
}

void SimBench::attachIfDue()
{
    // Held over both the test and the plugging, so that two threads cannot both find the boards
    // due and attach them twice.
    const std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    if (m_player) {
        m_player->play(m_bus, now - m_start);
        return;
    }
    if (m_attached || now < m_attachAt)
        return;
    m_attached = true;
    for (const auto& model : m_models)
        m_bus.attach(model);
}

std::int32_t SimBench::MPUSBGetDeviceCount(const char* deviceId)
{
    attachIfDue();
    return ForwardingUsb::MPUSBGetDeviceCount(deviceId);
}

std::vector<AttachedBoard> SimBench::attachedBoards(const char* deviceId)
{
    attachIfDue();
    return ForwardingUsb::attachedBoards(deviceId);
}

UsbHandle SimBench::MPUSBOpen(std::uint32_t instance, const char* deviceId, const char* endpoint,
                              std::uint32_t direction, std::uint32_t reserved)
{
    attachIfDue();
    return ForwardingUsb::MPUSBOpen(instance, deviceId, endpoint, direction, reserved);
}

UsbHandle SimBench::openBoard(const Board& board, const char* deviceId, const char* endpoint, std::uint32_t direction)
{
    attachIfDue();
    return ForwardingUsb::openBoard(board, deviceId, endpoint, direction);
}

} // namespace pindrel
