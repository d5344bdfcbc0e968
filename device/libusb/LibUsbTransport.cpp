#include "device/libusb/LibUsbTransport.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "device/OpenDeviceCache.h"
#include "device/libusb/BusScan.h"
#include "device/libusb/DeviceSelection.h"
#include "device/libusb/LibUsbCalls.h"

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

using Cache = OpenDeviceCache<OpenedDevice>;

TransportError failure(TransportFailure kind, std::string hint = {})
{
    return TransportError{kind, std::move(hint)};
}

// One bulk endpoint of a device kept open in the cache; the last pipe of a device to close
// hands it back to the cache.
class LibUsbPipe final : public TransportPipe {
  public:
    LibUsbPipe(Cache& cache, std::shared_ptr<Cache::Entry> entry, std::uint8_t endpoint, std::uint16_t maxPacketSize)
        : m_cache(cache), m_entry(std::move(entry)), m_endpoint(endpoint), m_maxPacketSize(maxPacketSize)
    {
    }
    ~LibUsbPipe() override { m_cache.release(m_entry); }
    LibUsbPipe(const LibUsbPipe&) = delete;
    LibUsbPipe& operator=(const LibUsbPipe&) = delete;

    Transferred write(std::span<const std::uint8_t> data, std::chrono::milliseconds timeout) override
    {
        int transferred = 0;
        // libusb takes one buffer type for both directions; it only reads an OUT buffer.
        const int r = device().bulkTransfer(m_endpoint, const_cast<std::uint8_t*>(data.data()),
                                            static_cast<int>(data.size()), transferred, timeoutMs(timeout));
        return done(r, transferred);
    }

    Transferred read(std::span<std::uint8_t> into, std::chrono::milliseconds timeout) override
    {
        // The reset request expects nothing back, and the bootloader sends nothing: reading
        // zero bytes succeeds without waiting on the bus.
        if (into.empty())
            return {};

        // Whole packets, so that a reply longer than expected arrives and is counted (the
        // link calls that result 100) instead of being cut off as an overflow.
        const std::size_t packet = std::max<std::size_t>(m_maxPacketSize, 1);
        const std::size_t size = (into.size() + packet - 1) / packet * packet;
        std::array<std::uint8_t, kReadBufferSize> small;
        std::vector<std::uint8_t> large;
        std::uint8_t* buffer = small.data();
        if (size > small.size()) {
            large.resize(size);
            buffer = large.data();
        }
        int transferred = 0;
        const int r =
            device().bulkTransfer(m_endpoint, buffer, static_cast<int>(size), transferred, timeoutMs(timeout));
        const auto count = static_cast<std::size_t>(std::max(transferred, 0));
        std::copy_n(buffer, std::min(count, into.size()), into.data());
        return done(r, transferred);
    }

  private:
    static unsigned timeoutMs(std::chrono::milliseconds timeout) { return static_cast<unsigned>(timeout.count()); }

    OpenedDevice& device() { return *m_entry->device; }

    Transferred done(int result, int transferred)
    {
        Transferred t{static_cast<std::size_t>(std::max(transferred, 0)), std::nullopt};
        if (result == LIBUSB_SUCCESS)
            return t;
        bool gone = result == LIBUSB_ERROR_NO_DEVICE;
        if (result == LIBUSB_ERROR_IO)
            gone = !device().answersStatus();
        if (gone)
            m_cache.markGone(m_entry);
        t.error = failure(failureFor(result, gone));
        return t;
    }

    Cache& m_cache;
    std::shared_ptr<Cache::Entry> m_entry; // holds the device open while the pipe is
    const std::uint8_t m_endpoint;
    const std::uint16_t m_maxPacketSize;
};

// Boards named by bus and port path (with the address as a check), found by a scan; their pipes
// go to the device kept open in the cache.
class LibUsbTransport final : public Transport {
  public:
    LibUsbTransport()
        : m_cache(
              kIdleRelease, [] { return std::chrono::steady_clock::now(); }, Cache::Releaser::Thread)
    {
    }

    std::uint32_t version() override { return libraryVersion(); }

    std::vector<AttachedBoard> boards(const UsbDeviceId& id) override
    {
        std::vector<AttachedBoard> boards;
        for (const auto& found : scan(id))
            boards.push_back(
                {Board{boardName(found.bus, found.ports), found.address}, locationText(found.bus, found.address)});
        return boards;
    }

    OpenedPipe open(const Board& board, const UsbDeviceId& id, PipeAddress pipe) override
    {
        if (board.empty())
            return failure(TransportFailure::NotFound);
        if (!m_contexts.current())
            return failure(TransportFailure::Io, m_contexts.hint());
        const std::uint8_t address = pipe.usbAddress();

        // The key is built in a buffer kept per thread: two allocations less per exchange.
        thread_local std::string t_key;
        t_key.assign(board.name).append("@").append(std::to_string(board.tag));
        auto taken = m_cache.take(t_key, kCheckAfterIdle,
                                  [&](std::unique_ptr<OpenedDevice>& device) { return open(board, id, device); });
        if (!taken.entry)
            return failure(failureFor(taken.result),
                           hintFor(taken.result, busOf(board), static_cast<std::uint8_t>(board.tag)));
        const auto& entry = taken.entry;
        OpenedDevice& device = *entry->device;
        const auto place = findBulkEndpoint(device.config(), address);
        int claimResult = LIBUSB_SUCCESS;
        if (place)
            claimResult = device.claim(place->interfaceNumber);
        if (!place || claimResult != LIBUSB_SUCCESS) {
            const bool keep = device.claimedAny();
            std::string hint = place ? hintFor(claimResult, device.bus(), device.address())
                                     : missingEndpointHint(device.bus(), device.address(), id, address);
            const TransportFailure kind = place ? failureFor(claimResult) : TransportFailure::NotFound;
            taken.lock.unlock();
            m_cache.release(entry, !keep);
            return failure(kind, std::move(hint));
        }
        taken.lock.unlock();
        return std::make_unique<LibUsbPipe>(m_cache, entry, address, place->maxPacketSize);
    }

  private:
    static std::uint8_t busOf(const Board& board)
    {
        return static_cast<std::uint8_t>(std::stoul(board.name.substr(0, board.name.find('-'))));
    }

    // A fresh look at the bus, remembered for opening the boards it found.
    std::vector<ScannedDevice> scan(const UsbDeviceId& id)
    {
        const auto context = m_contexts.forScan();
        if (!context)
            return {};
        auto found = scanBus(context, id);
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
    int open(const Board& board, const UsbDeviceId& id, std::unique_ptr<OpenedDevice>& opened)
    {
        auto found = known(board);
        int r = found ? OpenedDevice::open(found->device, found->bus, found->address, opened) : LIBUSB_ERROR_NOT_FOUND;
        if (r == LIBUSB_SUCCESS || r == LIBUSB_ERROR_ACCESS || r == LIBUSB_ERROR_BUSY)
            return r;
        scan(id);
        found = known(board);
        if (!found)
            return LIBUSB_ERROR_NOT_FOUND;
        return OpenedDevice::open(found->device, found->bus, found->address, opened);
    }

    // Destroyed in reverse: open devices, then scanned boards, then libusb itself (each
    // device holds its context, too). Pipes go before the transport.
    Contexts m_contexts;
    std::mutex m_boardsMutex;
    std::map<std::string, ScannedDevice> m_boards; // by name, as the last scan found them
    Cache m_cache;
};

} // namespace

std::unique_ptr<Transport> makeLibUsbTransport()
{
    return std::make_unique<LibUsbTransport>();
}

} // namespace pindrel
