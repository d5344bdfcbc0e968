#include "device/libusb/LibUsbLibrary.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/DeviceLink.h"
#include "device/libusb/DeviceSelection.h"

#ifndef PINDREL_UDEV_RULES_INSTALL_DIR
#define PINDREL_UDEV_RULES_INSTALL_DIR "/usr/local/lib/udev/rules.d"
#endif

namespace pindrel {

namespace libusb {

std::uint32_t lastErrorFor(int libusbResult, bool deviceGone)
{
    switch (libusbResult) {
    case LIBUSB_SUCCESS:
        return 0;
    case LIBUSB_ERROR_NO_DEVICE:
        return ERROR_DEVICE_NOT_CONNECTED;
    case LIBUSB_ERROR_IO:
        // The kernel reports an unplug during a transfer as a plain I/O error more often
        // than as a missing device; the caller has asked the device whether it is still there.
        return deviceGone ? ERROR_DEVICE_NOT_CONNECTED : ERROR_GEN_FAILURE;
    case LIBUSB_ERROR_ACCESS:
    case LIBUSB_ERROR_BUSY:
        return ERROR_ACCESS_DENIED;
    case LIBUSB_ERROR_NOT_FOUND:
        return ERROR_FILE_NOT_FOUND;
    case LIBUSB_ERROR_TIMEOUT:
        return ERROR_SEM_TIMEOUT;
    default:
        return ERROR_GEN_FAILURE;
    }
}

} // namespace libusb

namespace {

using libusb::Candidate;
using libusb::DeviceId;

constexpr int kVersionMajorShift = 24;
constexpr int kVersionMinorShift = 16;
constexpr unsigned kProbeTimeoutMs = 100;
// How long a device stays open and claimed after its last pipe closed. The link closes both
// pipes after every exchange, and opening and claiming costs more than the exchange itself
// (measured in the VM test: 1.5 ms against 0.6 to 3 ms), so an upload would pay for it 4,000
// times over; at rest the device is still released, shortly after the last exchange.
constexpr std::chrono::milliseconds kIdleRelease{250};
constexpr std::uint8_t kTransferTypeMask = 0x03;
// GET_STATUS of the device: every device must answer it, so a device that does not is gone.
constexpr auto kGetStatusRequestType =
    static_cast<std::uint8_t>(std::uint8_t{LIBUSB_ENDPOINT_IN} | std::uint8_t{LIBUSB_REQUEST_TYPE_STANDARD} |
                              std::uint8_t{LIBUSB_RECIPIENT_DEVICE});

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

std::optional<std::string> findInstalledRule()
{
    const std::array<std::filesystem::path, 6> dirs = {
        "/etc/udev/rules.d",           "/run/udev/rules.d",     PINDREL_UDEV_RULES_INSTALL_DIR,
        "/usr/local/lib/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
    for (const auto& dir : dirs) {
        std::error_code error;
        const auto path = dir / libusb::kUdevRuleName;
        if (std::filesystem::exists(path, error))
            return path.string();
    }
    return std::nullopt;
}

// The device list for one lookup, released when the lookup is done.
class DeviceList {
public:
    explicit DeviceList(libusb_context* context)
    {
        const ssize_t n = libusb_get_device_list(context, &m_list);
        m_count = n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    ~DeviceList()
    {
        if (m_list)
            libusb_free_device_list(m_list, 1);
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    struct Match {
        libusb_device* device = nullptr;
        std::uint8_t bus = 0;
        std::uint8_t address = 0;
    };

    std::vector<Match> matching(const DeviceId& id) const
    {
        std::vector<Candidate> candidates;
        for (std::size_t i = 0; i < m_count; ++i) {
            libusb_device_descriptor descriptor{};
            Candidate c;
            c.bus = libusb_get_bus_number(m_list[i]);
            c.address = libusb_get_device_address(m_list[i]);
            if (libusb_get_device_descriptor(m_list[i], &descriptor) == LIBUSB_SUCCESS) {
                c.vendorId = descriptor.idVendor;
                c.productId = descriptor.idProduct;
            }
            candidates.push_back(c);
        }
        std::vector<Match> found;
        for (const std::size_t i : libusb::matchesInOrder(candidates, id))
            found.push_back({m_list[i], candidates[i].bus, candidates[i].address});
        return found;
    }

private:
    libusb_device** m_list = nullptr;
    std::size_t m_count = 0;
};

struct EndpointPlace {
    int interfaceNumber = -1;
    std::uint16_t maxPacketSize = 0;
};

// The bootloader's pipes live on its vendor-specific interface; an endpoint of the same
// address on any other interface is not ours.
std::optional<EndpointPlace> findBulkEndpoint(const libusb_config_descriptor& config, std::uint8_t address)
{
    for (int i = 0; i < config.bNumInterfaces; ++i) {
        const libusb_interface& interface = config.interface[i];
        if (interface.num_altsetting < 1)
            continue;
        const libusb_interface_descriptor& setting = interface.altsetting[0];
        if (setting.bInterfaceClass != LIBUSB_CLASS_VENDOR_SPEC)
            continue;
        for (int e = 0; e < setting.bNumEndpoints; ++e) {
            const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
            if (endpoint.bEndpointAddress == address &&
                (endpoint.bmAttributes & kTransferTypeMask) == LIBUSB_TRANSFER_TYPE_BULK)
                return EndpointPlace{setting.bInterfaceNumber, endpoint.wMaxPacketSize};
        }
    }
    return std::nullopt;
}

class LibUsbLibrary final : public UsbLibrary {
public:
    LibUsbLibrary() = default;
    LibUsbLibrary(const LibUsbLibrary&) = delete;
    LibUsbLibrary& operator=(const LibUsbLibrary&) = delete;

    ~LibUsbLibrary() override
    {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        m_wake.notify_all();
        lock.unlock();
        if (m_releaser.joinable())
            m_releaser.join();
        lock.lock();
        for (auto& [key, device] : m_devices)
            closeDevice(device);
        m_devices.clear();
        if (m_context)
            libusb_exit(m_context);
    }

    std::uint32_t _MPUSBGetDLLVersion() override
    {
        const libusb_version* v = libusb_get_version();
        return std::uint32_t{v->major} << kVersionMajorShift | std::uint32_t{v->minor} << kVersionMinorShift |
               std::uint32_t{v->micro};
    }

    std::int32_t _MPUSBGetDeviceCount(const char* deviceId) override
    {
        const auto id = libusb::parseDeviceId(deviceId);
        std::lock_guard lock(m_mutex);
        if (!id || !context())
            return 0;
        return static_cast<std::int32_t>(DeviceList(m_context).matching(*id).size());
    }

    UsbHandle _MPUSBOpen(std::uint32_t instance, const char* deviceId, const char* endpoint, std::uint32_t direction,
                         std::uint32_t /*reserved*/) override
    {
        const auto id = libusb::parseDeviceId(deviceId);
        const auto number = libusb::parseEndpointName(endpoint);
        const auto address = number ? libusb::endpointAddress(*number, direction) : std::nullopt;
        if (!id || !address)
            return failOpen(ERROR_FILE_NOT_FOUND);

        std::lock_guard lock(m_mutex);
        if (!context())
            return failOpen(ERROR_GEN_FAILURE, m_contextHint);

        // A fresh look every time, so that a device that went away is noticed here.
        const DeviceList list(m_context);
        const auto matches = list.matching(*id);
        if (instance >= matches.size())
            return failOpen(ERROR_FILE_NOT_FOUND);
        const DeviceList::Match& match = matches[instance];
        const int key = match.bus << 8 | match.address;

        auto it = m_devices.find(key);
        if (it != m_devices.end() && it->second.pipes == 0 && !stillConnected(it->second)) {
            closeDevice(it->second);
            m_devices.erase(it);
            it = m_devices.end();
        }
        if (it == m_devices.end()) {
            OpenDevice opened;
            if (const int r = openDevice(match, opened); r != LIBUSB_SUCCESS)
                return failOpen(libusb::lastErrorFor(r), hintFor(r, match.bus, match.address));
            it = m_devices.emplace(key, opened).first;
            startReleaser();
        }
        OpenDevice& device = it->second;

        const auto place = findBulkEndpoint(*device.config, *address);
        if (!place) {
            closeIfUnused(it);
            return failOpen(ERROR_FILE_NOT_FOUND, libusb::missingEndpointHint(match.bus, match.address, *id, *address));
        }
        if (const int r = claim(device, place->interfaceNumber); r != LIBUSB_SUCCESS) {
            closeIfUnused(it);
            return failOpen(libusb::lastErrorFor(r), hintFor(r, match.bus, match.address));
        }

        const UsbHandle handle = m_nextHandle++;
        m_pipes[handle] = Pipe{key, device.handle, *address, place->maxPacketSize};
        ++device.pipes;
        return handle;
    }

    std::uint32_t _MPUSBWrite(UsbHandle handle, const std::uint8_t* data, std::uint32_t length, std::uint32_t* sent,
                              std::uint32_t timeoutMs) override
    {
        if (sent)
            *sent = 0;
        const auto pipe = findPipe(handle, LIBUSB_ENDPOINT_OUT);
        if (!pipe)
            return fail(ERROR_INVALID_HANDLE);
        int transferred = 0;
        // libusb takes one buffer type for both directions; it only reads an OUT buffer.
        const int r = libusb_bulk_transfer(pipe->handle, pipe->endpoint, const_cast<std::uint8_t*>(data),
                                           static_cast<int>(length), &transferred, timeoutMs);
        if (sent)
            *sent = static_cast<std::uint32_t>(transferred);
        if (r != LIBUSB_SUCCESS)
            return failTransfer(r, handle, *pipe);
        return 1;
    }

    std::uint32_t _MPUSBRead(UsbHandle handle, std::uint8_t* data, std::uint32_t length, std::uint32_t* received,
                             std::uint32_t timeoutMs) override
    {
        if (received)
            *received = 0;
        const auto pipe = findPipe(handle, LIBUSB_ENDPOINT_IN);
        if (!pipe)
            return fail(ERROR_INVALID_HANDLE);
        // The reset request expects nothing back, and the bootloader sends nothing: reading
        // zero bytes succeeds without waiting on the bus.
        if (length == 0)
            return 1;

        // Whole packets, so that a reply longer than expected arrives and is counted (the
        // link calls that result 100) instead of being cut off as an overflow.
        const std::uint32_t packet = std::max<std::uint32_t>(pipe->maxPacketSize, 1);
        std::vector<std::uint8_t> buffer((length + packet - 1) / packet * packet);
        int transferred = 0;
        const int r = libusb_bulk_transfer(pipe->handle, pipe->endpoint, buffer.data(), static_cast<int>(buffer.size()),
                                           &transferred, timeoutMs);
        const auto count = static_cast<std::uint32_t>(std::max(transferred, 0));
        std::copy_n(buffer.begin(), std::min(count, length), data);
        if (received)
            *received = count;
        if (r != LIBUSB_SUCCESS)
            return failTransfer(r, handle, *pipe);
        return 1;
    }

    void _MPUSBClose(UsbHandle handle) override
    {
        std::lock_guard lock(m_mutex);
        const auto pipe = m_pipes.find(handle);
        if (pipe == m_pipes.end())
            return;
        const auto device = m_devices.find(pipe->second.deviceKey);
        m_pipes.erase(pipe);
        if (device != m_devices.end()) {
            --device->second.pipes;
            closeIfUnused(device);
        }
    }

    std::uint32_t GetLastError() override { return t_lastError; }

    std::optional<std::string> instanceLocation(std::uint32_t instance) override
    {
        const auto id = libusb::parseDeviceId(DeviceIdString);
        std::lock_guard lock(m_mutex);
        if (!id || !context())
            return std::nullopt;
        const auto matches = DeviceList(m_context).matching(*id);
        if (instance >= matches.size())
            return std::nullopt;
        return libusb::locationText(matches[instance].bus, matches[instance].address);
    }

    std::string lastErrorHint() override { return t_lastHint; }

private:
    struct OpenDevice {
        libusb_device_handle* handle = nullptr;
        libusb_config_descriptor* config = nullptr;
        std::vector<int> claimed;
        std::vector<int> reattach; // interfaces whose kernel driver we detached
        int pipes = 0;
        bool gone = false; // a transfer found it unplugged: no reason to keep it
        std::chrono::steady_clock::time_point idleSince;
    };
    struct Pipe {
        int deviceKey = 0;
        libusb_device_handle* handle = nullptr;
        std::uint8_t endpoint = 0;
        std::uint16_t maxPacketSize = 0;
    };

    // Under m_mutex. libusb starts lazily and again after a failed start, so a machine
    // without USB counts no devices instead of failing the program.
    libusb_context* context()
    {
        if (!m_context) {
            const int r = libusb_init(&m_context);
            if (r != LIBUSB_SUCCESS) {
                m_context = nullptr;
                m_contextHint =
                    std::string("USB is not available: libusb could not start (") + libusb_error_name(r) + ").";
            }
        }
        return m_context;
    }

    static int openDevice(const DeviceList::Match& match, OpenDevice& opened)
    {
        if (const int r = libusb_open(match.device, &opened.handle); r != LIBUSB_SUCCESS)
            return r;
        if (const int r = libusb_get_active_config_descriptor(match.device, &opened.config); r != LIBUSB_SUCCESS) {
            libusb_close(opened.handle);
            return r;
        }
        return LIBUSB_SUCCESS;
    }

    static int claim(OpenDevice& device, int interfaceNumber)
    {
        if (std::find(device.claimed.begin(), device.claimed.end(), interfaceNumber) != device.claimed.end())
            return LIBUSB_SUCCESS;
        if (libusb_kernel_driver_active(device.handle, interfaceNumber) == 1) {
            if (const int r = libusb_detach_kernel_driver(device.handle, interfaceNumber); r != LIBUSB_SUCCESS)
                return r;
            device.reattach.push_back(interfaceNumber);
        }
        if (const int r = libusb_claim_interface(device.handle, interfaceNumber); r != LIBUSB_SUCCESS)
            return r;
        device.claimed.push_back(interfaceNumber);
        return LIBUSB_SUCCESS;
    }

    static void closeDevice(OpenDevice& device)
    {
        // Results are not checked: after an unplug these fail, and there is nothing left to undo.
        for (const int interfaceNumber : device.claimed)
            libusb_release_interface(device.handle, interfaceNumber);
        for (const int interfaceNumber : device.reattach)
            libusb_attach_kernel_driver(device.handle, interfaceNumber);
        libusb_free_config_descriptor(device.config);
        libusb_close(device.handle);
    }

    // Under m_mutex. Every usbfs request fails on a device that was unplugged, so this cheap
    // one tells whether a device kept open is still there.
    static bool stillConnected(const OpenDevice& device)
    {
        const int interfaceNumber = device.claimed.empty() ? 0 : device.claimed.front();
        return libusb_kernel_driver_active(device.handle, interfaceNumber) != LIBUSB_ERROR_NO_DEVICE;
    }

    // Under m_mutex: a device without pipes is closed now when it is gone or was never
    // claimed, otherwise by the releaser once it has been idle for kIdleRelease.
    void closeIfUnused(std::map<int, OpenDevice>::iterator device)
    {
        if (device->second.pipes > 0)
            return;
        if (device->second.gone || device->second.claimed.empty()) {
            closeDevice(device->second);
            m_devices.erase(device);
            return;
        }
        device->second.idleSince = std::chrono::steady_clock::now();
        // A releaser that waits for a deadline sees this device when it wakes; waking it on
        // every exchange would cost a thread switch each time.
        if (m_releaserWaitsForever)
            m_wake.notify_all();
    }

    void startReleaser()
    {
        if (!m_releaser.joinable())
            m_releaser = std::thread([this] { releaseIdleDevices(); });
    }

    void releaseIdleDevices()
    {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            const auto now = std::chrono::steady_clock::now();
            auto next = std::chrono::steady_clock::time_point::max();
            for (auto it = m_devices.begin(); it != m_devices.end();) {
                if (it->second.pipes > 0) {
                    ++it;
                } else if (now - it->second.idleSince >= kIdleRelease) {
                    closeDevice(it->second);
                    it = m_devices.erase(it);
                } else {
                    next = std::min(next, it->second.idleSince + kIdleRelease);
                    ++it;
                }
            }
            m_releaserWaitsForever = next == std::chrono::steady_clock::time_point::max();
            if (m_releaserWaitsForever)
                m_wake.wait(lock);
            else
                m_wake.wait_until(lock, next);
        }
    }

    std::optional<Pipe> findPipe(UsbHandle handle, std::uint8_t directionBit)
    {
        std::lock_guard lock(m_mutex);
        const auto pipe = m_pipes.find(handle);
        if (pipe == m_pipes.end() || (pipe->second.endpoint & LIBUSB_ENDPOINT_IN) != directionBit)
            return std::nullopt;
        return pipe->second;
    }

    std::uint32_t failTransfer(int result, UsbHandle handle, const Pipe& pipe)
    {
        bool gone = result == LIBUSB_ERROR_NO_DEVICE;
        if (result == LIBUSB_ERROR_IO) {
            std::array<std::uint8_t, 2> status{};
            const int r = libusb_control_transfer(pipe.handle, kGetStatusRequestType, LIBUSB_REQUEST_GET_STATUS, 0, 0,
                                                  status.data(), status.size(), kProbeTimeoutMs);
            gone = r != static_cast<int>(status.size());
        }
        if (gone) {
            std::lock_guard lock(m_mutex);
            if (m_pipes.contains(handle))
                if (const auto device = m_devices.find(pipe.deviceKey); device != m_devices.end())
                    device->second.gone = true;
        }
        return fail(libusb::lastErrorFor(result, gone));
    }

    static std::string hintFor(int result, std::uint8_t bus, std::uint8_t address)
    {
        if (result == LIBUSB_ERROR_ACCESS)
            return libusb::permissionHint(bus, address, PINDREL_UDEV_RULES_INSTALL_DIR, findInstalledRule());
        if (result == LIBUSB_ERROR_BUSY)
            return libusb::busyHint(bus, address);
        return {};
    }

    std::mutex m_mutex;
    libusb_context* m_context = nullptr;
    std::string m_contextHint;
    std::map<int, OpenDevice> m_devices; // by bus << 8 | address
    std::map<UsbHandle, Pipe> m_pipes;
    UsbHandle m_nextHandle = 1;
    std::thread m_releaser;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_releaserWaitsForever = true;
};

} // namespace

std::unique_ptr<UsbLibrary> makeLibUsbLibrary()
{
    return std::make_unique<LibUsbLibrary>();
}

} // namespace pindrel
