#include "device/sim/SimulatedUsb.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <thread>

#include "wire/Commands.h"
#include "wire/UsbIds.h"

namespace pindrel {

namespace {
thread_local std::uint32_t t_lastError = 0;

std::uint32_t fail(std::uint32_t code)
{
    t_lastError = code;
    return 0;
}
} // namespace

bool SimulatedUsbLibrary::matches(const char* deviceId)
{
    if (!deviceId)
        return false;
    std::string id(deviceId);
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return id == DeviceIdString;
}

int SimulatedUsbLibrary::attach(std::shared_ptr<BootloaderModel> model)
{
    std::lock_guard lock(m_mutex);
    applyPersistentFaults(*model);
    DeviceState state;
    state.device.id = m_nextId++;
    // Simulated devices sit on bus 1 from address 2 on, as the first ports of a root hub.
    state.device.location = "1:" + std::to_string(state.device.id + 1);
    state.device.model = std::move(model);
    m_devices.push_back(std::move(state));
    return m_devices.back().device.id;
}

int SimulatedUsbLibrary::attach(std::uint32_t flashSize, std::uint8_t version)
{
    return attach(std::make_shared<BootloaderModel>(flashSize, version));
}

void SimulatedUsbLibrary::detach(int id)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_devices, [id](const DeviceState& d) { return d.device.id == id; });
}

std::size_t SimulatedUsbLibrary::attachedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_devices.size();
}

std::shared_ptr<BootloaderModel> SimulatedUsbLibrary::model(std::size_t instance) const
{
    std::lock_guard lock(m_mutex);
    return instance < m_devices.size() ? m_devices[instance].device.model : nullptr;
}

void SimulatedUsbLibrary::addFault(const SimFault& fault)
{
    std::lock_guard lock(m_mutex);
    m_faults.push_back(fault);
    for (auto& d : m_devices)
        applyPersistentFaults(*d.device.model);
}

void SimulatedUsbLibrary::applyPersistentFaults(BootloaderModel& model) const
{
    for (const auto& f : m_faults) {
        if (f.kind == SimFault::Kind::StuckByte)
            model.setStuckByte(f.value);
        else if (f.kind == SimFault::Kind::BadVersion)
            model.setBadVersion(true);
    }
}

void SimulatedUsbLibrary::setTiming(const SimTiming& timing)
{
    std::lock_guard lock(m_mutex);
    m_timing = timing;
}

double SimulatedUsbLibrary::virtualTimeUs() const
{
    std::lock_guard lock(m_mutex);
    return m_virtualUs;
}

std::uint32_t SimulatedUsbLibrary::exchangeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_exchanges;
}

std::uint32_t SimulatedUsbLibrary::openPipeCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<std::uint32_t>(m_pipes.size());
}

SimulatedUsbLibrary::DeviceState* SimulatedUsbLibrary::findDevice(int id)
{
    for (auto& d : m_devices)
        if (d.device.id == id)
            return &d;
    return nullptr;
}

const SimFault* SimulatedUsbLibrary::faultAt(SimFault::Kind kind, std::uint32_t exchange) const
{
    for (const auto& f : m_faults)
        if (f.kind == kind && f.exchange == exchange)
            return &f;
    return nullptr;
}

double SimulatedUsbLibrary::modelledMs(const std::vector<std::uint8_t>& request) const
{
    double ms = m_timing.busMs;
    switch (request.empty() ? 0 : request[kCommandByte]) {
    case CmdEraseFlash:
        ms += m_timing.eraseMs * (request.size() > kLengthByte ? request[kLengthByte] : 0);
        break;
    case CmdWriteFlash:
    case CmdWriteEeprom:
        ms += m_timing.writeMs;
        break;
    case CmdReadFlash:
        ms += m_timing.readMs;
        break;
    default:
        break;
    }
    return ms;
}

std::uint32_t SimulatedUsbLibrary::_MPUSBGetDLLVersion()
{
    return kDllVersion;
}

std::int32_t SimulatedUsbLibrary::_MPUSBGetDeviceCount(const char* deviceId)
{
    std::lock_guard lock(m_mutex);
    if (!matches(deviceId))
        return 0;
    return static_cast<std::int32_t>(m_devices.size());
}

UsbHandle SimulatedUsbLibrary::_MPUSBOpen(std::uint32_t instance, const char* deviceId, const char* endpoint,
                                          std::uint32_t direction, std::uint32_t /*reserved*/)
{
    std::lock_guard lock(m_mutex);
    return openPipe(instance < m_devices.size() ? &m_devices[instance] : nullptr, deviceId, endpoint, direction);
}

namespace {

Board boardOf(const SimulatedUsbLibrary::Device& device)
{
    return Board{"1-" + std::to_string(device.id), static_cast<std::uint32_t>(device.id)};
}

} // namespace

Board SimulatedUsbLibrary::boardAt(std::uint32_t instance, const char* deviceId)
{
    std::lock_guard lock(m_mutex);
    if (!matches(deviceId) || instance >= m_devices.size())
        return {};
    return boardOf(m_devices[instance].device);
}

std::vector<AttachedBoard> SimulatedUsbLibrary::attachedBoards(const char* deviceId)
{
    std::lock_guard lock(m_mutex);
    std::vector<AttachedBoard> boards;
    if (matches(deviceId))
        for (const DeviceState& state : m_devices)
            boards.push_back({boardOf(state.device), state.device.location});
    return boards;
}

UsbHandle SimulatedUsbLibrary::openBoard(const Board& board, const char* deviceId, const char* endpoint,
                                         std::uint32_t direction)
{
    std::lock_guard lock(m_mutex);
    return openPipe(board.empty() ? nullptr : findDevice(static_cast<int>(board.tag)), deviceId, endpoint, direction);
}

UsbHandle SimulatedUsbLibrary::openPipe(DeviceState* device, const char* deviceId, const char* endpoint,
                                        std::uint32_t direction)
{
    if (direction == kWriteDirection) {
        ++m_exchanges;
        // Only the board that carries this exchange leaves; the ones behind it move up, as on a bus.
        if (device && faultAt(SimFault::Kind::Unplug, m_exchanges)) {
            const int id = device->device.id;
            std::erase_if(m_devices, [id](const DeviceState& d) { return d.device.id == id; });
            device = nullptr;
        }
    }
    if (!device || (direction != kWriteDirection && direction != kReadDirection) || !matches(deviceId) || !endpoint ||
        std::strcmp(endpoint, EndpointName) != 0) {
        t_lastError = kErrorFileNotFound;
        return kInvalidHandle;
    }
    // Devices run side by side in a parallel run: a read pipe belongs to the exchange its own
    // device's write pipe began, not to whatever exchange the library counted last.
    if (direction == kWriteDirection)
        device->exchange = m_exchanges;
    const UsbHandle handle = m_nextHandle++;
    m_pipes[handle] = Pipe{device->device.id, direction, device->exchange};
    return handle;
}

std::uint32_t SimulatedUsbLibrary::_MPUSBWrite(UsbHandle handle, const std::uint8_t* data, std::uint32_t length,
                                               std::uint32_t* sent, std::uint32_t /*timeoutMs*/)
{
    double sleepMs = 0;
    {
        std::lock_guard lock(m_mutex);
        if (sent)
            *sent = 0;
        const auto pipe = m_pipes.find(handle);
        if (pipe == m_pipes.end() || pipe->second.direction != kWriteDirection)
            return fail(kErrorInvalidHandle);
        DeviceState* device = findDevice(pipe->second.deviceId);
        if (!device)
            return fail(kErrorDeviceNotConnected);
        if (faultAt(SimFault::Kind::WriteFail, pipe->second.exchange))
            return fail(kErrorGenFailure);

        const std::vector<std::uint8_t> request(data, data + length);
        device->pendingReply = device->device.model->handle(request);
        device->replyPending = true;
        if (sent)
            *sent = length;

        if (m_timing.mode != SimTiming::Mode::Off) {
            const double ms = modelledMs(request);
            m_virtualUs += ms * 1000.0;
            if (m_timing.mode == SimTiming::Mode::RealTime)
                sleepMs = ms;
        }
    }
    // Outside the lock, so that devices of a parallel run take their time side by side.
    if (sleepMs > 0)
        std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(sleepMs));
    return 1;
}

std::uint32_t SimulatedUsbLibrary::_MPUSBRead(UsbHandle handle, std::uint8_t* data, std::uint32_t length,
                                              std::uint32_t* received, std::uint32_t /*timeoutMs*/)
{
    std::lock_guard lock(m_mutex);
    if (received)
        *received = 0;
    const auto pipe = m_pipes.find(handle);
    if (pipe == m_pipes.end() || pipe->second.direction != kReadDirection)
        return fail(kErrorInvalidHandle);
    DeviceState* device = findDevice(pipe->second.deviceId);
    if (!device)
        return fail(kErrorDeviceNotConnected);

    std::vector<std::uint8_t> reply = std::move(device->pendingReply);
    const bool pending = device->replyPending;
    device->pendingReply.clear();
    device->replyPending = false;
    const std::uint32_t exchange = pipe->second.exchange;
    if (!pending || faultAt(SimFault::Kind::Timeout, exchange))
        return fail(kErrorSemTimeout);

    if (const SimFault* f = faultAt(SimFault::Kind::Announce, exchange);
        f && reply.size() > kLengthByte && reply[kCommandByte] == CmdReadFlash)
        reply[kLengthByte] = static_cast<std::uint8_t>(f->value);
    if (faultAt(SimFault::Kind::ShortRead, exchange))
        reply.resize(reply.size() / 2);

    std::copy_n(reply.begin(), std::min<std::size_t>(length, reply.size()), data);
    if (received)
        *received = static_cast<std::uint32_t>(reply.size());
    return 1;
}

void SimulatedUsbLibrary::_MPUSBClose(UsbHandle handle)
{
    std::lock_guard lock(m_mutex);
    m_pipes.erase(handle);
}

std::uint32_t SimulatedUsbLibrary::GetLastError()
{
    return t_lastError;
}

std::optional<std::string> SimulatedUsbLibrary::instanceLocation(std::uint32_t instance)
{
    std::lock_guard lock(m_mutex);
    if (instance >= m_devices.size())
        return std::nullopt;
    return m_devices[instance].device.location;
}

} // namespace pindrel
