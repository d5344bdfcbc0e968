#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "device/Transport.h"
#include "device/TransportUsb.h"
#include "device/sim/BootloaderModel.h"
#include "device/sim/SimFaults.h"
#include "device/sim/SimTiming.h"

namespace pindrel {

// The simulated bus: any number of attached bootloader devices, plugged and unplugged between
// calls, with fault injection. Thread-safe. Each board sits on bus 1 as "1-<port>", its id as
// the tag, so that it is known by identity like a real one: a board plugged into the same port
// again has the same name and a new id.
class SimulatedBus : public Transport {
  public:
    static constexpr std::uint32_t kDllVersion = 0x01000000;

    struct Device {
        int id = 0;
        int port = 0;         // its name is "1-<port>"
        std::string location; // "bus:address"
        std::shared_ptr<BootloaderModel> model;
    };

    SimulatedBus() = default;
    ~SimulatedBus() override;
    SimulatedBus(const SimulatedBus&) = delete;
    SimulatedBus& operator=(const SimulatedBus&) = delete;

    // Attaches a new device and returns its id. Instances follow the order of attachment; a
    // device that leaves (detach, an unplug fault) lets the ones behind it move up.
    int attach(std::shared_ptr<BootloaderModel> model);
    // The same into a port of one's choosing, as a board plugged into a station's socket.
    int attachAt(int port, std::shared_ptr<BootloaderModel> model);
    void detach(int id);
    std::size_t attachedCount() const;
    std::shared_ptr<BootloaderModel> model(std::size_t instance) const;

    void addFault(const SimFault& fault);
    void setTiming(const SimTiming& timing);
    // Modelled time spent so far, summed over all devices, in microseconds.
    double virtualTimeUs() const;
    std::uint32_t exchangeCount() const;
    std::uint32_t openPipeCount() const;

    std::uint32_t version() override { return kDllVersion; }
    std::vector<AttachedBoard> boards(const UsbDeviceId& id) override;
    OpenedPipe open(const Board& board, const UsbDeviceId& id, PipeAddress pipe) override;

  private:
    class Pipe;
    // An exchange as the whole bus counts it and as its own board counts it.
    struct Exchange {
        std::uint32_t onBus = 0;
        std::uint32_t onBoard = 0;
        int port = 0;
    };

    struct DeviceState {
        Device device;
        std::vector<std::uint8_t> pendingReply;
        bool replyPending = false;
        Exchange exchange; // the exchange whose write pipe was opened last
    };

    DeviceState* findDevice(int id);
    int attachLocked(int port, std::shared_ptr<BootloaderModel> model);
    const SimFault* faultAt(SimFault::Kind kind, const Exchange& exchange) const;
    void applyPersistentFaults(BootloaderModel& model, int port) const;
    Transferred write(int deviceId, const Exchange& exchange, std::span<const std::uint8_t> data);
    Transferred read(int deviceId, const Exchange& exchange, std::span<std::uint8_t> into);
    void closed();

    mutable std::mutex m_mutex;
    std::vector<DeviceState> m_devices;
    std::vector<SimFault> m_faults;
    SimTiming m_timing;
    double m_virtualUs = 0;
    int m_nextId = 1;
    std::uint32_t m_openPipes = 0;
    std::uint32_t m_exchanges = 0;
    std::map<int, std::uint32_t> m_portExchanges;
};

// The simulated bus under the six calls, with the bus's own controls at hand; the last-error
// code is kept per thread like the platform's.
class SimulatedUsbLibrary : public TransportUsb {
  public:
    static constexpr std::uint32_t kDllVersion = SimulatedBus::kDllVersion;
    using Device = SimulatedBus::Device;

    SimulatedUsbLibrary();

    int attach(std::shared_ptr<BootloaderModel> model) { return m_bus.attach(std::move(model)); }
    int attach(std::uint32_t flashSize = BootloaderModel::kDefaultFlash, std::uint8_t version = 2);
    int attachAt(int port, std::shared_ptr<BootloaderModel> model) { return m_bus.attachAt(port, std::move(model)); }
    void detach(int id) { m_bus.detach(id); }
    std::size_t attachedCount() const { return m_bus.attachedCount(); }
    std::shared_ptr<BootloaderModel> model(std::size_t instance) const { return m_bus.model(instance); }
    void addFault(const SimFault& fault) { m_bus.addFault(fault); }
    void setTiming(const SimTiming& timing) { m_bus.setTiming(timing); }
    double virtualTimeUs() const { return m_bus.virtualTimeUs(); }
    std::uint32_t exchangeCount() const { return m_bus.exchangeCount(); }
    std::uint32_t openPipeCount() const { return m_bus.openPipeCount(); }

  private:
    SimulatedBus& m_bus;
};

} // namespace pindrel
