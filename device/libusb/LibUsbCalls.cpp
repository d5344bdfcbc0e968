/*
 * Wraps libusb's contexts, device references and open handles in owning objects, and translates
 * its result codes into transport failures and user hints. Contexts hands out the context for a
 * look at the bus, DeviceRef keeps a found device together with that context, and OpenedDevice
 * holds the handle, configuration and claimed interfaces. Ownership runs one way, so that handles
 * close before devices are released, and devices before their context ends. An interface has to be
 * claimed before bulk transfers on its endpoints.
 */
#include "device/libusb/LibUsbCalls.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>

#include "device/libusb/DeviceSelection.h"

#ifndef PINDREL_UDEV_RULES_INSTALL_DIR
#define PINDREL_UDEV_RULES_INSTALL_DIR "/usr/local/lib/udev/rules.d"
#endif

namespace pindrel::libusb {

namespace {

constexpr int kVersionMajorShift = 24;
constexpr int kVersionMinorShift = 16;
constexpr unsigned kProbeTimeoutMs = 100;
constexpr auto kGetStatusRequestType =
    static_cast<std::uint8_t>(std::uint8_t{LIBUSB_ENDPOINT_IN} | std::uint8_t{LIBUSB_REQUEST_TYPE_STANDARD} |
                              std::uint8_t{LIBUSB_RECIPIENT_DEVICE});

// Returns the first match in directory order. The error_code overload makes a directory that
// cannot be examined count as having no rule, instead of throwing while a hint is being built.
std::optional<std::string> findInstalledRule()
{
    const std::array<std::filesystem::path, 6> dirs = {
        "/etc/udev/rules.d",           "/run/udev/rules.d",     PINDREL_UDEV_RULES_INSTALL_DIR,
        "/usr/local/lib/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
    for (const auto& dir : dirs) {
        std::error_code error;
        const auto path = dir / kUdevRuleName;
        if (std::filesystem::exists(path, error))
            return path.string();
    }
    return std::nullopt;
}

} // namespace

TransportFailure failureFor(int libusbResult, bool deviceGone)
{
    switch (libusbResult) {
    case LIBUSB_ERROR_NO_DEVICE:
        return TransportFailure::Gone;
    case LIBUSB_ERROR_IO:
        // The kernel reports an unplug during a transfer as a plain I/O error more often
        // than as a missing device; the caller has asked the device whether it is still there.
        return deviceGone ? TransportFailure::Gone : TransportFailure::Io;
    // Both mean that the device is there but cannot be had; hintFor tells the two apart, so it
    // needs the original libusb code and not this result.
    case LIBUSB_ERROR_ACCESS:
    case LIBUSB_ERROR_BUSY:
        return TransportFailure::Denied;
    case LIBUSB_ERROR_NOT_FOUND:
        return TransportFailure::NotFound;
    case LIBUSB_ERROR_TIMEOUT:
        return TransportFailure::TimedOut;
    default:
        return TransportFailure::Io;
    }
}

std::string hintFor(int libusbResult, std::uint8_t bus, std::uint8_t address)
{
    if (libusbResult == LIBUSB_ERROR_ACCESS)
        return permissionHint(bus, address, PINDREL_UDEV_RULES_INSTALL_DIR, findInstalledRule());
    if (libusbResult == LIBUSB_ERROR_BUSY)
        return busyHint(bus, address);
    return {};
}

std::uint32_t libraryVersion()
{
    const libusb_version* v = libusb_get_version();
    // Major goes in the top byte, minor in the next and micro in the low 16 bits: 1, 2, 3 gives
    // 0x01020003.
    return std::uint32_t{v->major} << kVersionMajorShift | std::uint32_t{v->minor} << kVersionMinorShift |
           std::uint32_t{v->micro};
}

std::shared_ptr<UsbContext> UsbContext::start(std::string& hint)
{
    libusb_context* context = nullptr;
    // The hint is written only on failure; after a successful start it is as the caller passed it.
    if (const int r = libusb_init(&context); r != LIBUSB_SUCCESS) {
        hint = std::string("USB is not available: libusb could not start (") + libusb_error_name(r) + ").";
        return nullptr;
    }
    return std::shared_ptr<UsbContext>(new UsbContext(context));
}

UsbContext::~UsbContext()
{
    libusb_exit(m_context);
}

bool hotplugEventsArrive()
{
#ifdef __linux__
    // libusb built with libudev (as Debian's) learns of devices only from the messages udevd
    // sends. udevd's control socket exists while it runs, and libudev takes the same file as
    // the sign: without it, it does not even listen. Then (containers, minimal systems) a
    // context's device list never changes. A build
    // without libudev reads the kernel's own messages; for it the fresh contexts are merely
    // redundant.
    std::error_code error;
    // An error while looking also gives false, which makes ContextRotation take a fresh context
    // for each scan.
    return std::filesystem::exists("/run/udev/control", error);
#else
    // Elsewhere libusb's device list follows the system's own notifications.
    return true;
#endif
}

Contexts::Contexts()
    : m_rotation(
          [this] {
              std::string hint;
              auto context = UsbContext::start(hint);
              std::lock_guard lock(m_hintMutex);
              // A successful start stores an empty hint, clearing the reason of an earlier
              // failure. This runs while the rotation holds its own mutex, so code holding
              // m_hintMutex must not call into the rotation.
              m_hint = std::move(hint);
              return context;
          },
          hotplugEventsArrive)
{
}

std::shared_ptr<UsbContext> Contexts::forScan()
{
    return m_rotation.forScan();
}

std::shared_ptr<UsbContext> Contexts::current()
{
    return m_rotation.current();
}

std::string Contexts::hint()
{
    std::lock_guard lock(m_hintMutex);
    return m_hint;
}

DeviceRef::DeviceRef(libusb_device* device, std::shared_ptr<UsbContext> context)
    : m_context(std::move(context)), m_device(device)
{
    // Takes a reference of its own, so the device outlives the list it was found in. A null device
    // is allowed and makes an empty reference.
    if (m_device)
        libusb_ref_device(m_device);
}

DeviceRef::DeviceRef(const DeviceRef& other) : DeviceRef(other.m_device, other.m_context) {}

// The by-value parameter has already taken the new reference; after the swap it carries the old
// device and old context, and releases both on return.
DeviceRef& DeviceRef::operator=(DeviceRef other)
{
    std::swap(m_device, other.m_device);
    std::swap(m_context, other.m_context);
    return *this;
}

DeviceRef::~DeviceRef()
{
    // The context member is destroyed only after this body, so libusb is still running when the
    // device is released.
    if (m_device)
        libusb_unref_device(m_device);
}

int OpenedDevice::open(const DeviceRef& device, std::uint8_t bus, std::uint8_t address,
                       std::unique_ptr<OpenedDevice>& opened)
{
    if (!device.get())
        return LIBUSB_ERROR_NOT_FOUND;
    // Filled in step by step: an early return destroys d, which closes whatever it had got so far.
    // The caller's pointer is set only once both the handle and the configuration are there.
    std::unique_ptr<OpenedDevice> d(new OpenedDevice);
    d->m_device = device;
    d->m_bus = bus;
    d->m_address = address;
    if (const int r = libusb_open(device.get(), &d->m_handle); r != LIBUSB_SUCCESS) {
        d->m_handle = nullptr;
        return r;
    }
    if (const int r = libusb_get_active_config_descriptor(device.get(), &d->m_config); r != LIBUSB_SUCCESS) {
        d->m_config = nullptr;
        return r;
    }
    opened = std::move(d);
    return LIBUSB_SUCCESS;
}

OpenedDevice::~OpenedDevice()
{
    // Results are not checked: after an unplug these fail, and there is nothing left to undo.
    if (m_handle) {
        // Order matters: an interface must be released before a kernel driver can attach to it
        // again, and both steps need the handle, which is therefore closed last.
        for (const int interfaceNumber : m_claimed)
            libusb_release_interface(m_handle, interfaceNumber);
        for (const int interfaceNumber : m_reattach)
            libusb_attach_kernel_driver(m_handle, interfaceNumber);
    }
    if (m_config)
        libusb_free_config_descriptor(m_config);
    if (m_handle)
        libusb_close(m_handle);
}

int OpenedDevice::claim(int interfaceNumber)
{
    // Claiming twice is a no-op, so callers may claim before each use and the destructor releases
    // each interface once.
    if (std::find(m_claimed.begin(), m_claimed.end(), interfaceNumber) != m_claimed.end())
        return LIBUSB_SUCCESS;
    // Only 1 means that a driver is bound. 0 and error codes, such as on platforms without this
    // query, go straight on to the claim, which reports any real problem.
    if (libusb_kernel_driver_active(m_handle, interfaceNumber) == 1) {
        if (const int r = libusb_detach_kernel_driver(m_handle, interfaceNumber); r != LIBUSB_SUCCESS)
            return r;
        // Noted before the claim is tried, so that the driver is put back even if the claim then
        // fails.
        m_reattach.push_back(interfaceNumber);
    }
    if (const int r = libusb_claim_interface(m_handle, interfaceNumber); r != LIBUSB_SUCCESS)
        return r;
    m_claimed.push_back(interfaceNumber);
    return LIBUSB_SUCCESS;
}

bool OpenedDevice::stillConnected() const
{
    // The driver query serves only as a probe: whether a driver is bound does not matter, and any
    // answer other than "no device" counts as connected. With nothing claimed yet it asks about
    // interface 0.
    const int interfaceNumber = m_claimed.empty() ? 0 : m_claimed.front();
    return libusb_kernel_driver_active(m_handle, interfaceNumber) != LIBUSB_ERROR_NO_DEVICE;
}

int OpenedDevice::bulkTransfer(std::uint8_t endpoint, std::uint8_t* data, int length, int& transferred,
                               unsigned timeoutMs) const
{
    // A transfer that fails, for instance by timing out, may still have moved some bytes, so the
    // count matters beside the result code.
    transferred = 0;
    return libusb_bulk_transfer(m_handle, endpoint, data, length, &transferred, timeoutMs);
}

bool OpenedDevice::answersStatus() const
{
    std::array<std::uint8_t, 2> status{};
    // Unlike stillConnected, this needs a reply from the device itself. A standard status reply is
    // two bytes, so an error or a shorter answer counts as no answer.
    const int r = libusb_control_transfer(m_handle, kGetStatusRequestType, LIBUSB_REQUEST_GET_STATUS, 0, 0,
                                          status.data(), status.size(), kProbeTimeoutMs);
    return r == static_cast<int>(status.size());
}

} // namespace pindrel::libusb
