#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "device/ForwardingUsb.h"
#include "device/sim/BootloaderModel.h"
#include "device/sim/SimFaults.h"
#include "device/sim/SimMemory.h"
#include "device/sim/SimPlan.h"
#include "device/sim/SimTiming.h"
#include "device/sim/SimulatedUsb.h"

namespace pindrel {

// What a simulated run puts on its bus, as the tool and the windows ask for it.
struct SimBenchSettings {
    std::size_t boards = 1; // plugged in together; a plan names its own
    std::uint32_t flashSize = BootloaderModel::kDefaultFlash;
    std::vector<SimFault> faults;
    SimTiming timing;
    double attachAfter = 0;         // seconds until the boards appear
    std::vector<SimPlanEvent> plan; // when each board comes and goes; empty: all at once
    std::string memoryFile;         // the first board's memory file (simMemoryPath); empty: none
    std::string runFile;            // the run's own file, which saving the memory must not overwrite
};

// A memory file that is the run's own file or another board's; the text names both.
class SimMemoryClash : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// Holds the simulated library, so that it is made before the forwarding that refers to it.
struct SimBenchBus {
    SimulatedUsbLibrary m_bus;
};

// The simulated bench: the boards on a simulated bus, plugged in when they are due (late, or by
// the plan, at the first call after their time), their memory loaded from its files. Thread-safe.
class SimBench : private SimBenchBus, public ForwardingUsb {
  public:
    // Throws SimMemoryClash; HexFileError when a memory file cannot be read or holds what the
    // chip cannot; FileAccessError when one cannot be saved or another run uses it. Every check
    // is made before anything is sent.
    explicit SimBench(SimBenchSettings settings);

    // Writes each board's memory to its file, plugged in or not; throws FileAccessError.
    void saveMemory() const;

    std::int32_t MPUSBGetDeviceCount(const char* deviceId) override;
    std::vector<AttachedBoard> attachedBoards(const char* deviceId) override;
    // A board pulled out while it is being written is gone for its next exchange.
    UsbHandle MPUSBOpen(std::uint32_t instance, const char* deviceId, const char* endpoint, std::uint32_t direction,
                        std::uint32_t reserved) override;
    UsbHandle openBoard(const Board& board, const char* deviceId, const char* endpoint,
                        std::uint32_t direction) override;

  private:
    using Clock = std::chrono::steady_clock;

    void openMemoryFiles(const std::string& memoryFile, std::size_t boards, const std::string& runFile);
    void attachIfDue();

    std::mutex m_mutex; // the boards' threads plug and pull as their calls come
    Clock::time_point m_start;
    Clock::time_point m_attachAt;
    bool m_attached = false;
    std::optional<SimPlanPlayer> m_player;
    // Kept here as well: an unplugged board leaves the bus, its memory still goes to the file.
    std::vector<std::shared_ptr<BootloaderModel>> m_models;
    // One per board when there is a memory file, locked until the bench goes.
    std::vector<SimMemoryFile> m_memoryFiles;
};

} // namespace pindrel
