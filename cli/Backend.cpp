#include "cli/Backend.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/ForwardingUsb.h"
#include "cli/SimMemory.h"
#include "device/sim/SimulatedUsb.h"

#ifdef PINDREL_HAVE_LIBUSB
#include "device/libusb/LibUsbLibrary.h"
#endif

namespace pindrel::cli {

namespace {

class SimulatedBackend : public Backend {
  public:
    explicit SimulatedBackend(const CliOptions& options) : m_memoryFile(options.simMemory)
    {
        const std::uint32_t flashSize =
            options.simTargetIndex == 1 ? BootloaderModel::kFlash2455 : BootloaderModel::kFlash2550;
        for (std::size_t i = 0; i < options.simDevices; ++i) {
            auto model = std::make_shared<BootloaderModel>(flashSize);
            if (!m_memoryFile.empty())
                openMemoryFile(*model, simMemoryPath(m_memoryFile, i), options.file);
            m_models.push_back(std::move(model));
        }
        for (const SimFault& fault : options.simFaults)
            m_usb.addFault(fault);
        SimTiming timing;
        timing.mode = options.simTiming;
        m_usb.setTiming(timing);
        m_attachAt = Clock::now() +
                     std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.simAttachAfter));
        m_late.emplace(*this);
        attachIfDue();
    }

    UsbLibrary& usb() override { return *m_late; }

    void finish() override
    {
        if (m_memoryFile.empty())
            return;
        for (std::size_t i = 0; i < m_models.size(); ++i)
            saveSimMemory(*m_models[i], simMemoryPath(m_memoryFile, i));
    }

  private:
    // Every check before anything is sent: the end of the run must be able to save the memory,
    // and saving it must not overwrite the command's own file.
    static void openMemoryFile(BootloaderModel& model, const std::string& path, const std::string& commandFile)
    {
        if (!commandFile.empty() && sameFile(path, commandFile))
            throw UsageError("--sim-memory: " + path + " is the same file as " + commandFile +
                             ", which saving the simulated memory would overwrite");
        checkSimMemoryWritable(path);
        loadSimMemory(model, path);
    }

    using Clock = std::chrono::steady_clock;

    // --sim-attach-after: the boards are plugged in at the first call after their time.
    void attachIfDue()
    {
        if (m_attached || Clock::now() < m_attachAt)
            return;
        m_attached = true;
        for (const auto& model : m_models)
            m_usb.attach(model);
    }

    class LateAttachUsb : public ForwardingUsb {
      public:
        explicit LateAttachUsb(SimulatedBackend& backend) : ForwardingUsb(backend.m_usb), m_backend(backend) {}
        std::int32_t _MPUSBGetDeviceCount(const char* deviceId) override
        {
            m_backend.attachIfDue();
            return ForwardingUsb::_MPUSBGetDeviceCount(deviceId);
        }

      private:
        SimulatedBackend& m_backend;
    };

    SimulatedUsbLibrary m_usb;
    std::optional<LateAttachUsb> m_late;
    Clock::time_point m_attachAt;
    bool m_attached = false;
    // Kept here as well: an unplugged device leaves the library, its memory still goes to the file.
    std::vector<std::shared_ptr<BootloaderModel>> m_models;
    std::string m_memoryFile;
};

#ifdef PINDREL_HAVE_LIBUSB
class LibUsbBackend : public Backend {
  public:
    LibUsbBackend() : m_usb(makeLibUsbLibrary()) {}
    UsbLibrary& usb() override { return *m_usb; }

  private:
    std::unique_ptr<UsbLibrary> m_usb;
};
#endif

} // namespace

std::unique_ptr<Backend> openBackend(const CliOptions& options)
{
    if (options.simulate)
        return std::make_unique<SimulatedBackend>(options);
#ifdef PINDREL_HAVE_LIBUSB
    return std::make_unique<LibUsbBackend>();
#else
    throw NoUsbBackendError("this pindrel-cli was built without a USB backend (libusb); only --simulate works");
#endif
}

} // namespace pindrel::cli
