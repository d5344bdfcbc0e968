#include "cli/Backend.h"

#include <string>
#include <vector>

#include "cli/CommandLine.h"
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
            m_usb.attach(model);
            m_models.push_back(std::move(model));
        }
        for (const SimFault& fault : options.simFaults)
            m_usb.addFault(fault);
        SimTiming timing;
        timing.mode = options.simTiming;
        m_usb.setTiming(timing);
    }

    UsbLibrary& usb() override { return m_usb; }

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

    SimulatedUsbLibrary m_usb;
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
