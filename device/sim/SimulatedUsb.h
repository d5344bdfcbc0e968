#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/UsbLibrary.h"
#include "device/sim/BootloaderModel.h"
#include "device/sim/SimFaults.h"

namespace pindrel {

// Optional timing model: off by default. Virtual mode adds each operation's time to a clock;
// real-time mode sleeps for it, so that parallel runs take the time real boards would.
struct SimTiming {
    enum class Mode { Off, Virtual, RealTime };
    Mode mode = Mode::Off;
    double busMs = 1.0;   // one request out, one reply back on full-speed USB
    double eraseMs = 2.0; // one 64-byte row
    double writeMs = 2.0; // one write command
    double readMs = 0.0;  // beyond the bus time
};

// The simulated USB library: any number of attached bootloader devices, plugged and
// unplugged between calls, with fault injection. Thread-safe; the last-error code is kept
// per thread like the platform's.
class SimulatedUsbLibrary : public UsbLibrary {
  public:
    static constexpr std::uint32_t kDllVersion = 0x01000000;

    struct Device {
        int id = 0;
        std::string location; // "bus:address"
        std::shared_ptr<BootloaderModel> model;
    };

    SimulatedUsbLibrary() = default;

    // Attaches a new device and returns its id. Instances follow the order of attachment; a
    // device that leaves (detach, an unplug fault) lets the ones behind it move up.
    int attach(std::shared_ptr<BootloaderModel> model);
    int attach(std::uint32_t flashSize = BootloaderModel::kDefaultFlash, std::uint8_t version = 2);
    void detach(int id);
    std::size_t attachedCount() const;
    std::shared_ptr<BootloaderModel> model(std::size_t instance) const;

    void addFault(const SimFault& fault);
    void setTiming(const SimTiming& timing);
    // Modelled time spent so far, summed over all devices, in microseconds.
    double virtualTimeUs() const;
    std::uint32_t exchangeCount() const;
    std::uint32_t openPipeCount() const;

    std::uint32_t _MPUSBGetDLLVersion() override;
    std::int32_t _MPUSBGetDeviceCount(const char* deviceId) override;
    UsbHandle _MPUSBOpen(std::uint32_t instance, const char* deviceId, const char* endpoint, std::uint32_t direction,
                         std::uint32_t reserved) override;
    std::uint32_t _MPUSBWrite(UsbHandle handle, const std::uint8_t* data, std::uint32_t length, std::uint32_t* sent,
                              std::uint32_t timeoutMs) override;
    std::uint32_t _MPUSBRead(UsbHandle handle, std::uint8_t* data, std::uint32_t length, std::uint32_t* received,
                             std::uint32_t timeoutMs) override;
    void _MPUSBClose(UsbHandle handle) override;
    std::uint32_t GetLastError() override;
    std::optional<std::string> instanceLocation(std::uint32_t instance) override;
    std::vector<AttachedBoard> attachedBoards(const char* deviceId) override;
    // The board's own id: name "1-<id>", as if each sat on its own port of bus 1.
    Board boardAt(std::uint32_t instance, const char* deviceId) override;
    UsbHandle openBoard(const Board& board, const char* deviceId, const char* endpoint,
                        std::uint32_t direction) override;

  private:
    struct Pipe {
        int deviceId;
        std::uint32_t direction;
        std::uint32_t exchange; // the exchange this pipe was opened for
    };
    struct DeviceState {
        Device device;
        std::vector<std::uint8_t> pendingReply;
        bool replyPending = false;
        std::uint32_t exchange = 0; // the exchange whose write pipe was opened last
    };

    DeviceState* findDevice(int id);
    // Under m_mutex: one pipe on the device (nullptr: none there), counting the exchange.
    UsbHandle openPipe(DeviceState* device, const char* deviceId, const char* endpoint, std::uint32_t direction);
    const SimFault* faultAt(SimFault::Kind kind, std::uint32_t exchange) const;
    void applyPersistentFaults(BootloaderModel& model) const;
    double modelledMs(const std::vector<std::uint8_t>& request) const;
    static bool matches(const char* deviceId);

    mutable std::mutex m_mutex;
    std::vector<DeviceState> m_devices;
    std::map<UsbHandle, Pipe> m_pipes;
    std::vector<SimFault> m_faults;
    SimTiming m_timing;
    double m_virtualUs = 0;
    int m_nextId = 1;
    UsbHandle m_nextHandle = 1;
    std::uint32_t m_exchanges = 0;
};

} // namespace pindrel
