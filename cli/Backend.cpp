/*
 * Builds the Backend a run uses and turns device-layer failures into the command line's own
 * errors. openBackend chooses the simulated bench or the real bus by options.simulate. Either way
 * the returned object owns its USB library, so the reference from usb() is good only while that
 * object lives. Only the simulated one has something to save in finish().
 */
#include "cli/Backend.h"

#include <string>
#include <utility>

#include "cli/CommandLine.h"
#include "device/Backends.h"
#include "device/UsbBackendError.h"
#include "device/sim/SimBench.h"
#include "wire/Targets.h"

namespace pindrel::cli {

namespace {

class SimulatedBackend : public Backend {
  public:
    explicit SimulatedBackend(SimBenchSettings settings) : m_bench(std::move(settings)) {}
    UsbLibrary& usb() override { return m_bench; }
    void finish() override { m_bench.saveMemory(); }

  private:
    SimBench m_bench;
};

} // namespace

SimBenchSettings simBenchSettings(const CliOptions& options)
{
    SimBenchSettings settings;
    settings.boards = options.simDevices;
    // simChip must already point to a chip here, since its flash size is read.
    settings.flashSize = options.simChip->flashSize;
    settings.faults = options.simFaults;
    settings.timing.mode = options.simTiming;
    settings.attachAfter = options.simAttachAfter;
    settings.plan = options.simPlan;
    settings.memoryFile = options.simMemory;
    settings.runFile = options.file;
    return settings;
}

std::unique_ptr<Backend> openSimulatedBackend(SimBenchSettings settings)
{
    // Only a memory file clash becomes a usage error; other exceptions pass through unchanged.
    try {
        return std::make_unique<SimulatedBackend>(std::move(settings));
    } catch (const SimMemoryClash& e) {
        throw UsageError(std::string("--sim-memory: ") + e.what());
    }
}

namespace {

class RealBackend : public Backend {
  public:
    explicit RealBackend(std::unique_ptr<UsbLibrary> usb) : m_usb(std::move(usb)) {}
    UsbLibrary& usb() override { return *m_usb; }

  private:
    std::unique_ptr<UsbLibrary> m_usb;
};

} // namespace

std::unique_ptr<Backend> openRealBackend(std::span<const UsbBackendRow> rows, std::string_view program)
{
    std::unique_ptr<UsbLibrary> usb;
    try {
        usb = makeRealUsb(rows);
    } catch (const UsbBackendError& e) {
        throw NoUsbBackendError(e.what());
    }
    // Null is a separate case from the exception above, and stopping here keeps RealBackend's
    // pointer non-null for usb().
    if (!usb)
        throw NoUsbBackendError("this " + std::string(program) +
                                " was built without a USB backend; only --simulate works");
    return std::make_unique<RealBackend>(std::move(usb));
}

std::unique_ptr<Backend> openBackend(const CliOptions& options)
{
    if (options.simulate)
        return openSimulatedBackend(simBenchSettings(options));
    return openRealBackend(usbBackendRows());
}

} // namespace pindrel::cli
