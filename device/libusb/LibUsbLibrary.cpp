#include "device/libusb/LibUsbLibrary.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "device/libusb/BusScan.h"
#include "device/libusb/DeviceSelection.h"
#include "device/libusb/LibUsbCalls.h"
#include "device/libusb/OpenDeviceCache.h"
#include "wire/UsbIds.h"

namespace pindrel {

namespace {

using namespace libusb;

// How long a device stays open and claimed after its last pipe closed: opening and claiming
// costs more than an exchange (1.5 ms against 0.6 to 3 ms in the VM test).
constexpr std::chrono::milliseconds kIdleRelease{250};
// A device kept open is asked whether it is still connected when it was idle this long: then
// a board unplugged between two exchanges fails to open, as one that was never there. Within
// an upload the exchanges follow each other closer, and an unplug there fails the transfer.
constexpr std::chrono::milliseconds kCheckAfterIdle{5};
// Replies fit in here whole; a longer read takes a buffer of its own.
constexpr std::size_t kReadBufferSize = 512;

thread_local std::uint32_t t_lastError = 0;
thread_local std::string t_lastHint;

std::uint32_t fail(std::uint32_t code, std::string hint = {})
{
    t_lastError = code;
    t_lastHint = std::move(hint);
    return 0;
}

UsbHandle failOpen(std::uint32_t code, std::string hint = {})
{
    fail(code, std::move(hint));
    return kInvalidHandle;
}

using Cache = OpenDeviceCache<OpenedDevice>;

// The UsbLibrary on libusb: boards named by bus and port path (with the address as a check),
// found by a scan at detection; their pipes go to the device kept open in the cache.
class LibUsbLibrary final : public UsbLibrary {
  public:
    LibUsbLibrary()
        : m_cache(
              kIdleRelease, [] { return std::chrono::steady_clock::now(); }, Cache::Releaser::Thread)
    {
    }

    std::uint32_t _MPUSBGetDLLVersion() override { return libraryVersion(); }

    std::int32_t _MPUSBGetDeviceCount(const char* deviceId) override
    {
        return static_cast<std::int32_t>(scan(deviceId).size());
    }

    Board boardAt(std::uint32_t instance, const char* deviceId) override
    {
        const auto found = scan(deviceId);
        if (instance >= found.size())
            return {};
        return Board{boardName(found[instance].bus, found[instance].ports), found[instance].address};
    }

    std::vector<AttachedBoard> attachedBoards(const char* deviceId) override
    {
        std::vector<AttachedBoard> boards;
        for (const auto& found : scan(deviceId))
            boards.push_back(
                {Board{boardName(found.bus, found.ports), found.address}, locationText(found.bus, found.address)});
        return boards;
    }

    // By position, for callers without a link: the board there now.
    UsbHandle _MPUSBOpen(std::uint32_t instance, const char* deviceId, const char* endpoint, std::uint32_t direction,
                         std::uint32_t /*reserved*/) override
    {
        if (!parseDeviceId(deviceId) || !pipeAddress(endpoint, direction))
            return failOpen(kErrorFileNotFound);
        return openBoard(boardAt(instance, deviceId), deviceId, endpoint, direction);
    }

    UsbHandle openBoard(const Board& board, const char* deviceId, const char* endpoint,
                        std::uint32_t direction) override
    {
        const auto id = parseDeviceId(deviceId);
        const auto address = pipeAddress(endpoint, direction);
        if (!id || !address || board.empty())
            return failOpen(kErrorFileNotFound);
        if (!m_context.get())
            return failOpen(kErrorGenFailure, m_context.hint());

        // The key is built in a buffer kept per thread: two allocations less per exchange.
        thread_local std::string t_key;
        t_key.assign(board.name).append("@").append(std::to_string(board.tag));
        std::chrono::nanoseconds idleFor{};
        const auto entry = m_cache.acquire(t_key, idleFor);
        std::unique_lock deviceLock(entry->lock);
        if (entry->device && idleFor >= kCheckAfterIdle && !entry->device->stillConnected())
            entry->device.reset();
        if (!entry->device) {
            if (const int r = open(board, entry->device); r != LIBUSB_SUCCESS) {
                const std::uint32_t code = r == LIBUSB_ERROR_NOT_FOUND ? kErrorFileNotFound : lastErrorFor(r);
                const std::string hint = hintFor(r, busOf(board), static_cast<std::uint8_t>(board.tag));
                deviceLock.unlock();
                m_cache.release(entry, true);
                return failOpen(code, hint);
            }
        }
        OpenedDevice& device = *entry->device;
        const auto place = findBulkEndpoint(device.config(), *address);
        int claimResult = LIBUSB_SUCCESS;
        if (place)
            claimResult = device.claim(place->interfaceNumber);
        if (!place || claimResult != LIBUSB_SUCCESS) {
            const bool keep = device.claimedAny();
            std::string hint = place ? hintFor(claimResult, device.bus(), device.address())
                                     : missingEndpointHint(device.bus(), device.address(), *id, *address);
            const std::uint32_t code = place ? lastErrorFor(claimResult) : kErrorFileNotFound;
            deviceLock.unlock();
            m_cache.release(entry, !keep);
            return failOpen(code, std::move(hint));
        }
        deviceLock.unlock();

        std::lock_guard lock(m_pipesMutex);
        const UsbHandle handle = m_nextHandle++;
        m_pipes.emplace(handle, Pipe{entry, *address, place->maxPacketSize});
        return handle;
    }

    std::uint32_t _MPUSBWrite(UsbHandle handle, const std::uint8_t* data, std::uint32_t length, std::uint32_t* sent,
                              std::uint32_t timeoutMs) override
    {
        if (sent)
            *sent = 0;
        const auto pipe = findPipe(handle, LIBUSB_ENDPOINT_OUT);
        if (!pipe)
            return fail(kErrorInvalidHandle);
        int transferred = 0;
        // libusb takes one buffer type for both directions; it only reads an OUT buffer.
        const int r = pipe->entry->device->bulkTransfer(pipe->endpoint, const_cast<std::uint8_t*>(data),
                                                        static_cast<int>(length), transferred, timeoutMs);
        if (sent)
            *sent = static_cast<std::uint32_t>(transferred);
        if (r != LIBUSB_SUCCESS)
            return failTransfer(r, *pipe);
        return 1;
    }

    std::uint32_t _MPUSBRead(UsbHandle handle, std::uint8_t* data, std::uint32_t length, std::uint32_t* received,
                             std::uint32_t timeoutMs) override
    {
        if (received)
            *received = 0;
        const auto pipe = findPipe(handle, LIBUSB_ENDPOINT_IN);
        if (!pipe)
            return fail(kErrorInvalidHandle);
        // The reset request expects nothing back, and the bootloader sends nothing: reading
        // zero bytes succeeds without waiting on the bus.
        if (length == 0)
            return 1;

        // Whole packets, so that a reply longer than expected arrives and is counted (the
        // link calls that result 100) instead of being cut off as an overflow.
        const std::uint32_t packet = std::max<std::uint32_t>(pipe->maxPacketSize, 1);
        const std::size_t size = (length + packet - 1) / packet * packet;
        std::array<std::uint8_t, kReadBufferSize> small;
        std::vector<std::uint8_t> large;
        std::uint8_t* buffer = small.data();
        if (size > small.size()) {
            large.resize(size);
            buffer = large.data();
        }
        int transferred = 0;
        const int r =
            pipe->entry->device->bulkTransfer(pipe->endpoint, buffer, static_cast<int>(size), transferred, timeoutMs);
        const auto count = static_cast<std::uint32_t>(std::max(transferred, 0));
        std::copy_n(buffer, std::min(count, length), data);
        if (received)
            *received = count;
        if (r != LIBUSB_SUCCESS)
            return failTransfer(r, *pipe);
        return 1;
    }

    void _MPUSBClose(UsbHandle handle) override
    {
        std::shared_ptr<Cache::Entry> entry;
        {
            std::lock_guard lock(m_pipesMutex);
            const auto pipe = m_pipes.find(handle);
            if (pipe == m_pipes.end())
                return;
            entry = std::move(pipe->second.entry);
            m_pipes.erase(pipe);
        }
        m_cache.release(entry);
    }

    std::uint32_t GetLastError() override { return t_lastError; }

    std::optional<std::string> instanceLocation(std::uint32_t instance) override
    {
        const auto found = scan(DeviceIdString);
        if (instance >= found.size())
            return std::nullopt;
        return locationText(found[instance].bus, found[instance].address);
    }

    std::string lastErrorHint() override { return t_lastHint; }

  private:
    struct Pipe {
        std::shared_ptr<Cache::Entry> entry; // holds the device open while the pipe is
        std::uint8_t endpoint = 0;
        std::uint16_t maxPacketSize = 0;
    };

    static std::optional<std::uint8_t> pipeAddress(const char* endpoint, std::uint32_t direction)
    {
        const auto number = parseEndpointName(endpoint);
        return number ? endpointAddress(*number, direction) : std::nullopt;
    }

    static std::uint8_t busOf(const Board& board)
    {
        return static_cast<std::uint8_t>(std::stoul(board.name.substr(0, board.name.find('-'))));
    }

    // A fresh look at the bus, remembered for opening the boards it found.
    std::vector<ScannedDevice> scan(const char* deviceId)
    {
        const auto id = parseDeviceId(deviceId);
        libusb_context* context = m_context.get();
        if (!id || !context)
            return {};
        auto found = scanBus(context, *id);
        std::lock_guard lock(m_boardsMutex);
        m_boards.clear();
        for (const ScannedDevice& d : found)
            m_boards[boardName(d.bus, d.ports)] = d;
        return found;
    }

    std::optional<ScannedDevice> known(const Board& board)
    {
        std::lock_guard lock(m_boardsMutex);
        const auto it = m_boards.find(board.name);
        if (it == m_boards.end() || it->second.address != board.tag)
            return std::nullopt;
        return it->second;
    }

    // Under the board's own lock. The board as the last scan found it; when it is not there or
    // will not open, the bus is scanned once more. A board whose port now holds a device of
    // another address was unplugged meanwhile: it is gone, and so is this link's board.
    int open(const Board& board, std::unique_ptr<OpenedDevice>& opened)
    {
        auto found = known(board);
        int r = found ? OpenedDevice::open(found->device, found->bus, found->address, opened) : LIBUSB_ERROR_NOT_FOUND;
        if (r == LIBUSB_SUCCESS || r == LIBUSB_ERROR_ACCESS || r == LIBUSB_ERROR_BUSY)
            return r;
        scan(DeviceIdString);
        found = known(board);
        if (!found)
            return LIBUSB_ERROR_NOT_FOUND;
        return OpenedDevice::open(found->device, found->bus, found->address, opened);
    }

    std::optional<Pipe> findPipe(UsbHandle handle, std::uint8_t directionBit)
    {
        std::lock_guard lock(m_pipesMutex);
        const auto pipe = m_pipes.find(handle);
        if (pipe == m_pipes.end() || (pipe->second.endpoint & LIBUSB_ENDPOINT_IN) != directionBit)
            return std::nullopt;
        return pipe->second;
    }

    std::uint32_t failTransfer(int result, const Pipe& pipe)
    {
        bool gone = result == LIBUSB_ERROR_NO_DEVICE;
        if (result == LIBUSB_ERROR_IO)
            gone = !pipe.entry->device->answersStatus();
        if (gone)
            m_cache.markGone(pipe.entry);
        return fail(lastErrorFor(result, gone));
    }

    // Destroyed in reverse: pipes, then open devices, then scanned boards, then libusb itself.
    Context m_context;
    std::mutex m_boardsMutex;
    std::map<std::string, ScannedDevice> m_boards; // by name, as the last scan found them
    Cache m_cache;
    std::mutex m_pipesMutex;
    std::map<UsbHandle, Pipe> m_pipes;
    UsbHandle m_nextHandle = 1;
};

} // namespace

std::unique_ptr<UsbLibrary> makeLibUsbLibrary()
{
    return std::make_unique<LibUsbLibrary>();
}

} // namespace pindrel
