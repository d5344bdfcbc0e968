/*
 * Plays bootloader boards behind the Transport interface, without hardware. Opening an Out pipe
 * starts an exchange and counts it for the bus and for the port; the write runs the request
 * through the board's model and parks the reply, which a read on the In pipe then takes. Injected
 * faults are matched against those counts at open, write and read. One mutex guards all of this
 * state, and the private helpers that touch devices or faults expect their caller to hold it.
 */
#include "device/sim/SimulatedUsb.h"

#include <algorithm>
#include <thread>

#include "wire/Commands.h"
#include "wire/UsbIds.h"

namespace pindrel {

namespace {

constexpr UsbDeviceId kBootloaderId{kBootloaderVendorId, kBootloaderProductId};

TransportError failure(TransportFailure kind)
{
    return TransportError{kind, {}};
}

} // namespace

class SimulatedBus::Pipe : public TransportPipe {
  public:
    // Keeps the device's id and not a pointer, because devices move within their vector when one
    // leaves. Each transfer looks the id up again.
    Pipe(SimulatedBus& bus, int deviceId, const Exchange& exchange)
        : m_bus(bus), m_deviceId(deviceId), m_exchange(exchange)
    {
    }
    // Reports back to the bus, so the bus has to outlive its pipes.
    ~Pipe() override { m_bus.closed(); }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // The timeout is ignored: a simulated failure returns at once and nothing waits for it.
    Transferred write(std::span<const std::uint8_t> data, std::chrono::milliseconds /*timeout*/) override
    {
        return m_bus.write(m_deviceId, m_exchange, data);
    }
    Transferred read(std::span<std::uint8_t> into, std::chrono::milliseconds /*timeout*/) override
    {
        return m_bus.read(m_deviceId, m_exchange, into);
    }

  private:
    SimulatedBus& m_bus;
    const int m_deviceId;
    const Exchange m_exchange; // the exchange this pipe was opened for
};

SimulatedBus::~SimulatedBus() = default;

// The base class takes ownership of the bus and is built before m_bus, so transport() already
// returns that same object and the downcast holds.
SimulatedUsbLibrary::SimulatedUsbLibrary()
    : TransportUsb(std::make_unique<SimulatedBus>()), m_bus(static_cast<SimulatedBus&>(transport()))
{
}

int SimulatedUsbLibrary::attach(std::uint32_t flashSize, std::uint8_t version)
{
    return m_bus.attach(std::make_shared<BootloaderModel>(flashSize, version));
}

int SimulatedBus::attach(std::shared_ptr<BootloaderModel> model)
{
    std::lock_guard lock(m_mutex);
    // Without a chosen port the board gets its own id as port: on a fresh bus the first is "1-1"
    // with id 1. After one attachAt(5), which uses up id 1, the next attach lands on port 2.
    return attachLocked(m_nextId, std::move(model));
}

int SimulatedBus::attachAt(int port, std::shared_ptr<BootloaderModel> model)
{
    std::lock_guard lock(m_mutex);
    return attachLocked(port, std::move(model));
}

int SimulatedBus::attachLocked(int port, std::shared_ptr<BootloaderModel> model)
{
    // Covers faults added before this board came; addFault covers boards already attached, so
    // either order of calls works.
    applyPersistentFaults(*model, port);
    DeviceState state;
    // Ids only grow, so a tag kept from an unplugged board can't match a board that came later.
    state.device.id = m_nextId++;
    state.device.port = port;
    // Simulated devices sit on bus 1 from address 2 on, as the first ports of a root hub.
    state.device.location = "1:" + std::to_string(state.device.id + 1);
    state.device.model = std::move(model);
    m_devices.push_back(std::move(state));
    return m_devices.back().device.id;
}

void SimulatedBus::detach(int id)
{
    std::lock_guard lock(m_mutex);
    // An unknown id changes nothing. A parked reply goes with the device, and pipes still open on
    // it report Gone from then on.
    std::erase_if(m_devices, [id](const DeviceState& d) { return d.device.id == id; });
}

std::size_t SimulatedBus::attachedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_devices.size();
}

std::shared_ptr<BootloaderModel> SimulatedBus::model(std::size_t instance) const
{
    std::lock_guard lock(m_mutex);
    return instance < m_devices.size() ? m_devices[instance].device.model : nullptr;
}

void SimulatedBus::addFault(const SimFault& fault)
{
    std::lock_guard lock(m_mutex);
    m_faults.push_back(fault);
    // Runs the whole fault list again over each board; where several stuck bytes match one board,
    // the latest added is set last.
    for (auto& d : m_devices)
        applyPersistentFaults(*d.device.model, d.device.port);
}

namespace {

std::string portName(int port)
{
    return "1-" + std::to_string(port);
}

} // namespace

void SimulatedBus::applyPersistentFaults(BootloaderModel& model, int port) const
{
    for (const auto& f : m_faults) {
        if (!f.board.empty() && f.board != portName(port))
            continue;
        if (f.kind == SimFault::Kind::StuckByte)
            model.setStuckByte(f.value);
        else if (f.kind == SimFault::Kind::BadVersion)
            model.setBadVersion(true);
    }
}

void SimulatedBus::setTiming(const SimTiming& timing)
{
    std::lock_guard lock(m_mutex);
    m_timing = timing;
}

double SimulatedBus::virtualTimeUs() const
{
    std::lock_guard lock(m_mutex);
    return m_virtualUs;
}

std::uint32_t SimulatedBus::exchangeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_exchanges;
}

std::uint32_t SimulatedBus::openPipeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_openPipes;
}

SimulatedBus::DeviceState* SimulatedBus::findDevice(int id)
{
    for (auto& d : m_devices)
        if (d.device.id == id)
            return &d;
    return nullptr;
}

const SimFault* SimulatedBus::faultAt(SimFault::Kind kind, const Exchange& exchange) const
{
    // A fault without a board compares its number with the bus count, one with a board only with
    // that port's count. Exchange 3 on "1-2" thus fires on port 2's third Out pipe, however many
    // exchanges other boards had in between.
    for (const auto& f : m_faults)
        if (f.kind == kind && (f.board.empty() ? f.exchange == exchange.onBus
                                               : f.board == portName(exchange.port) && f.exchange == exchange.onBoard))
            return &f;
    return nullptr;
}

namespace {

Board boardOf(const SimulatedBus::Device& device)
{
    return Board{portName(device.port), static_cast<std::uint32_t>(device.id)};
}

} // namespace

std::vector<AttachedBoard> SimulatedBus::boards(const UsbDeviceId& id)
{
    std::lock_guard lock(m_mutex);
    std::vector<AttachedBoard> boards;
    if (id == kBootloaderId)
        for (const DeviceState& state : m_devices)
            boards.push_back({boardOf(state.device), state.device.location});
    return boards;
}

OpenedPipe SimulatedBus::open(const Board& board, const UsbDeviceId& id, PipeAddress pipe)
{
    std::lock_guard lock(m_mutex);
    // The tag alone picks the device; the board's name is not compared.
    DeviceState* device = board.empty() ? nullptr : findDevice(static_cast<int>(board.tag));
    Exchange exchange;
    if (pipe.direction == PipeDirection::Out) {
        // Counted before any check, so an attempt that ends in NotFound still uses up an exchange
        // number.
        exchange.onBus = ++m_exchanges;
        if (device) {
            exchange.port = device->device.port;
            // Keyed by port and not by id, so the count runs on when a board is pulled out and
            // plugged in again.
            exchange.onBoard = ++m_portExchanges[exchange.port];
        }
        // Only the board that carries this exchange leaves; the ones behind it move up, as on a bus.
        if (device && faultAt(SimFault::Kind::Unplug, exchange)) {
            // Copied first, because device points into the vector that erase_if is about to shift.
            const int gone = device->device.id;
            std::erase_if(m_devices, [gone](const DeviceState& d) { return d.device.id == gone; });
            device = nullptr;
        }
    }
    if (!device || id != kBootloaderId || pipe.endpoint != kBootloaderEndpoint)
        return failure(TransportFailure::NotFound);
    // Devices run side by side in a parallel run: a read pipe belongs to the exchange its own
    // device's write pipe began, not to whatever exchange the bus counted last.
    if (pipe.direction == PipeDirection::Out)
        device->exchange = exchange;
    ++m_openPipes;
    // An In pipe takes over the numbers stored by the device's latest Out pipe, so a fault aimed
    // at exchange 5 also hits the read that belongs to it.
    return std::make_unique<Pipe>(*this, device->device.id, device->exchange);
}

void SimulatedBus::closed()
{
    std::lock_guard lock(m_mutex);
    --m_openPipes;
}

Transferred SimulatedBus::write(int deviceId, const Exchange& exchange, std::span<const std::uint8_t> data)
{
    double sleepMs = 0;
    {
        std::lock_guard lock(m_mutex);
        DeviceState* device = findDevice(deviceId);
        // The board may have left between open and this call.
        if (!device)
            return {0, failure(TransportFailure::Gone)};
        // Checked before the model runs: a failed write leaves the chip's memory untouched and
        // costs no modelled time.
        if (faultAt(SimFault::Kind::WriteFail, exchange))
            return {0, failure(TransportFailure::Io)};

        const std::vector<std::uint8_t> request(data.begin(), data.end());
        device->pendingReply = device->device.model->handle(request);
        // Kept apart from the reply's bytes so that an empty reply still counts as an answer,
        // while no reply at all reads as a timeout.
        device->replyPending = true;

        if (m_timing.mode != SimTiming::Mode::Off) {
            const double ms = exchangeMs(m_timing, request);
            // Real-time mode advances this clock too. With the default timing a write command adds
            // 1.0 + 2.0 ms, that is 3000 microseconds.
            m_virtualUs += ms * 1000.0;
            if (m_timing.mode == SimTiming::Mode::RealTime)
                sleepMs = ms;
        }
    }
    // Outside the lock, so that devices of a parallel run take their time side by side.
    if (sleepMs > 0)
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(sleepMs));
    return {data.size(), std::nullopt};
}

Transferred SimulatedBus::read(int deviceId, const Exchange& exchange, std::span<std::uint8_t> into)
{
    std::lock_guard lock(m_mutex);
    DeviceState* device = findDevice(deviceId);
    if (!device)
        return {0, failure(TransportFailure::Gone)};

    // The reply is taken out before the timeout check, so a read that times out by fault also
    // discards it and a later read can't receive it late.
    std::vector<std::uint8_t> reply = std::move(device->pendingReply);
    const bool pending = device->replyPending;
    device->pendingReply.clear();
    device->replyPending = false;
    if (!pending || faultAt(SimFault::Kind::Timeout, exchange))
        return {0, failure(TransportFailure::TimedOut)};

    // Changes only the length a flash read announces; the data bytes and the reply's real size
    // stay as they were.
    if (const SimFault* f = faultAt(SimFault::Kind::Announce, exchange);
        f && reply.size() > kLengthByte && reply[kCommandByte] == CmdReadFlash)
        reply[kLengthByte] = static_cast<std::uint8_t>(f->value);
    if (faultAt(SimFault::Kind::ShortRead, exchange))
        reply.resize(reply.size() / 2);

    // Copies no more than fits, yet returns the whole reply's length: 64 bytes read into a buffer
    // of 10 copy 10 and return 64.
    std::copy_n(reply.begin(), std::min(into.size(), reply.size()), into.begin());
    return {reply.size(), std::nullopt};
}

} // namespace pindrel
