#include "cli/Backend.h"

#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/SimMemory.h"
#include "device/UsbBackend.h"

namespace pindrel::cli {

namespace {

class SimulatedBackend : public Backend {
  public:
    explicit SimulatedBackend(const CliOptions& options) : m_memoryFile(options.simMemory)
    {
        const std::uint32_t flashSize =
            options.simTargetIndex == 1 ? BootloaderModel::kFlash2455 : BootloaderModel::kFlash2550;
        SimulatedBoards simulated;
        for (std::size_t i = 0; i < options.simDevices; ++i) {
            auto model = std::make_shared<BootloaderModel>(flashSize);
            if (!m_memoryFile.empty())
                loadSimMemory(*model, simMemoryPath(m_memoryFile, i));
            simulated.boards.push_back(model);
            m_models.push_back(std::move(model));
        }
        simulated.faults = options.simFaults;
        simulated.timing.mode = options.simTiming;
        m_usb = makeUsbBackend(std::move(simulated));
    }

    UsbLibrary& usb() override { return *m_usb; }

    void finish() override
    {
        if (m_memoryFile.empty())
            return;
        for (std::size_t i = 0; i < m_models.size(); ++i)
            saveSimMemory(*m_models[i], simMemoryPath(m_memoryFile, i));
    }

  private:
    std::unique_ptr<UsbLibrary> m_usb;
    // Kept here as well: an unplugged device leaves the library, its memory still goes to the file.
    std::vector<std::shared_ptr<BootloaderModel>> m_models;
    std::string m_memoryFile;
};

class RealBackend : public Backend {
  public:
    explicit RealBackend(std::unique_ptr<UsbLibrary> usb) : m_usb(std::move(usb)) {}
    UsbLibrary& usb() override { return *m_usb; }

  private:
    std::unique_ptr<UsbLibrary> m_usb;
};

} // namespace

std::unique_ptr<Backend> openBackend(const CliOptions& options)
{
    if (options.simulate)
        return std::make_unique<SimulatedBackend>(options);
    auto usb = makeUsbBackend(std::nullopt);
    if (!usb)
        throw NoUsbBackendError("this pindrel-cli was built without a USB backend (libusb); only --simulate works");
    return std::make_unique<RealBackend>(std::move(usb));
}

} // namespace pindrel::cli
