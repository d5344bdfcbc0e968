#include "cli/Backend.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "device/Backends.h"
#include "device/ForwardingUsb.h"
#include "device/UsbBackendError.h"
#include "device/sim/SimMemory.h"
#include "platform/FileTarget.h"
#include "wire/Targets.h"

namespace pindrel::cli {

namespace {

class SimulatedBackend : public Backend {
  public:
    explicit SimulatedBackend(const CliOptions& options)
    {
        // A plan names its boards; each keeps its memory when it is plugged in again.
        m_plan = options.simPlan;
        const std::size_t devices =
            m_plan.empty() ? options.simDevices : static_cast<std::size_t>(simPlanPorts(m_plan));
        if (!options.simMemory.empty())
            openMemoryFiles(options.simMemory, devices, options.file);
        const std::uint32_t flashSize = targetAt(options.simTargetIndex).flashSize;
        for (std::size_t i = 0; i < devices; ++i) {
            auto model = std::make_shared<BootloaderModel>(flashSize);
            if (!m_memoryFiles.empty())
                m_memoryFiles[i].load(*model);
            m_models.push_back(std::move(model));
        }
        // The boards are attached when they are due (--sim-attach-after), not here.
        SimulatedBoards simulated;
        simulated.faults = options.simFaults;
        simulated.timing.mode = options.simTiming;
        m_usb = makeSimulatedUsb(std::move(simulated));
        m_start = Clock::now();
        m_attachAt = m_start + since(options.simAttachAfter);
        m_late.emplace(*this);
        attachIfDue();
    }

    UsbLibrary& usb() override { return *m_late; }

    void finish() override
    {
        for (std::size_t i = 0; i < m_memoryFiles.size(); ++i)
            m_memoryFiles[i].save(*m_models[i]);
    }

  private:
    // Every check before anything is sent: the end of the run must be able to save the memory,
    // saving it must not overwrite the command's own file nor another board's, and no other
    // run may use the files until this one has saved them.
    void openMemoryFiles(const std::string& memoryFile, std::size_t devices, const std::string& commandFile)
    {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < devices; ++i) {
            const std::string path = simMemoryPath(memoryFile, i);
            if (!commandFile.empty() && sameFile(path, commandFile))
                throw UsageError("--sim-memory: " + path + " is the same file as " + commandFile +
                                 ", which saving the simulated memory would overwrite");
            for (const std::string& earlier : paths)
                if (sameFile(path, earlier))
                    throw UsageError("--sim-memory: " + path + " is the same file as " + earlier +
                                     ": each simulated device needs a file of its own");
            paths.push_back(path);
        }
        m_memoryFiles.reserve(devices);
        for (const std::string& path : paths)
            m_memoryFiles.emplace_back(path);
    }

    using Clock = std::chrono::steady_clock;

    static Clock::duration since(double seconds)
    {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    // --sim-attach-after and --sim-plan: the boards are plugged in and pulled out at the first
    // call after their time.
    void attachIfDue()
    {
        const std::lock_guard lock(m_mutex);
        const auto now = Clock::now();
        if (!m_plan.empty()) {
            for (; m_nextEvent < m_plan.size() && now >= m_start + since(m_plan[m_nextEvent].seconds); ++m_nextEvent) {
                const SimPlanEvent& event = m_plan[m_nextEvent];
                if (event.kind == SimPlanEvent::Kind::Attach)
                    m_portIds[event.port] =
                        m_usb->attachAt(event.port, m_models[static_cast<std::size_t>(event.port - 1)]);
                else
                    m_usb->detach(m_portIds[event.port]);
            }
            return;
        }
        if (m_attached || now < m_attachAt)
            return;
        m_attached = true;
        for (const auto& model : m_models)
            m_usb->attach(model);
    }

    class LateAttachUsb : public ForwardingUsb {
      public:
        explicit LateAttachUsb(SimulatedBackend& backend) : ForwardingUsb(*backend.m_usb), m_backend(backend) {}
        std::int32_t MPUSBGetDeviceCount(const char* deviceId) override
        {
            m_backend.attachIfDue();
            return ForwardingUsb::MPUSBGetDeviceCount(deviceId);
        }
        std::vector<AttachedBoard> attachedBoards(const char* deviceId) override
        {
            m_backend.attachIfDue();
            return ForwardingUsb::attachedBoards(deviceId);
        }
        // A board pulled out while it is being written is gone for its next exchange.
        UsbHandle MPUSBOpen(std::uint32_t instance, const char* deviceId, const char* endpoint, std::uint32_t direction,
                            std::uint32_t reserved) override
        {
            m_backend.attachIfDue();
            return ForwardingUsb::MPUSBOpen(instance, deviceId, endpoint, direction, reserved);
        }
        UsbHandle openBoard(const Board& board, const char* deviceId, const char* endpoint,
                            std::uint32_t direction) override
        {
            m_backend.attachIfDue();
            return ForwardingUsb::openBoard(board, deviceId, endpoint, direction);
        }

      private:
        SimulatedBackend& m_backend;
    };

    std::unique_ptr<SimulatedUsbLibrary> m_usb;
    std::optional<LateAttachUsb> m_late;
    std::mutex m_mutex; // the boards' threads plug and pull as their calls come
    Clock::time_point m_start;
    Clock::time_point m_attachAt;
    bool m_attached = false;
    std::vector<SimPlanEvent> m_plan;
    std::size_t m_nextEvent = 0;
    std::map<int, int> m_portIds; // the id of the board now in each port
    // Kept here as well: an unplugged device leaves the library, its memory still goes to the file.
    std::vector<std::shared_ptr<BootloaderModel>> m_models;
    // One per model when --sim-memory is given, locked until the backend goes.
    std::vector<SimMemoryFile> m_memoryFiles;
};

class RealBackend : public Backend {
  public:
    explicit RealBackend(std::unique_ptr<UsbLibrary> usb) : m_usb(std::move(usb)) {}
    UsbLibrary& usb() override { return *m_usb; }

  private:
    std::unique_ptr<UsbLibrary> m_usb;
};

} // namespace

std::unique_ptr<Backend> openRealBackend(std::span<const UsbBackendRow> rows)
{
    std::unique_ptr<UsbLibrary> usb;
    try {
        usb = makeRealUsb(rows);
    } catch (const UsbBackendError& e) {
        throw NoUsbBackendError(e.what());
    }
    if (!usb)
        throw NoUsbBackendError("this pindrel-cli was built without a USB backend (libusb); only --simulate works");
    return std::make_unique<RealBackend>(std::move(usb));
}

std::unique_ptr<Backend> openBackend(const CliOptions& options)
{
    if (options.simulate)
        return std::make_unique<SimulatedBackend>(options);
    return openRealBackend(usbBackendRows());
}

} // namespace pindrel::cli
