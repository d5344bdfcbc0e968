#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/Transport.h"
#include "device/libusb/ContextRotation.h"

// libusb's own types, named but not shown: <libusb.h> stays inside the backend's .cpp files.
struct libusb_context;
struct libusb_device;
struct libusb_device_handle;
struct libusb_config_descriptor;

namespace pindrel::libusb {

// The raw libusb calls of the backend and what their results mean.

// What a failed libusb result (a negative libusb_error) means. A device that answers
// LIBUSB_ERROR_IO but no longer answers at all counts as gone; the caller says which with
// deviceGone.
TransportFailure failureFor(int libusbResult, bool deviceGone = false);

// The sentence for the user behind a result, when there is one (permissions, a device in use).
std::string hintFor(int libusbResult, std::uint8_t bus, std::uint8_t address);

// libusb's version packed as 0xMMmm00uu.
std::uint32_t libraryVersion();

// A started libusb context, ended when the last one holding it lets go.
class UsbContext {
  public:
    // nullptr when libusb could not start; hint then says why.
    static std::shared_ptr<UsbContext> start(std::string& hint);
    UsbContext(const UsbContext&) = delete;
    UsbContext& operator=(const UsbContext&) = delete;
    ~UsbContext();
    libusb_context* get() const { return m_context; }

  private:
    explicit UsbContext(libusb_context* context) : m_context(context) {}
    libusb_context* m_context;
};

// Whether libusb's hot-plug events can reach a context started now.
bool hotplugEventsArrive();

// The contexts of one transport: one for the whole run where hot-plug events arrive, a fresh
// one for each look at the bus where they do not (see ContextRotation). libusb is started on
// first use and again after a failed start, so that a machine without USB counts no devices
// instead of failing the program.
class Contexts {
  public:
    Contexts();
    // For a look at the bus; nullptr when libusb could not start, hint() then says why.
    std::shared_ptr<UsbContext> forScan();
    // The context in use, started when there is none yet.
    std::shared_ptr<UsbContext> current();
    std::string hint();

  private:
    std::mutex m_hintMutex;
    std::string m_hint;
    ContextRotation<UsbContext> m_rotation;
};

// A counted reference to a device, valid after the list it came from is freed; it keeps the
// device's context alive.
class DeviceRef {
  public:
    DeviceRef() = default;
    DeviceRef(libusb_device* device, std::shared_ptr<UsbContext> context);
    DeviceRef(const DeviceRef& other);
    DeviceRef& operator=(DeviceRef other);
    ~DeviceRef();
    libusb_device* get() const { return m_device; }

  private:
    std::shared_ptr<UsbContext> m_context; // let go after the device
    libusb_device* m_device = nullptr;
};

// One opened device: its handle, its active configuration and the interfaces claimed on it.
// On destruction the interfaces are released, kernel drivers we detached attached again, and
// the device closed.
class OpenedDevice {
  public:
    // A libusb result; opened is set on success.
    static int open(const DeviceRef& device, std::uint8_t bus, std::uint8_t address,
                    std::unique_ptr<OpenedDevice>& opened);
    OpenedDevice(const OpenedDevice&) = delete;
    OpenedDevice& operator=(const OpenedDevice&) = delete;
    ~OpenedDevice();

    const libusb_config_descriptor& config() const { return *m_config; }
    std::uint8_t bus() const { return m_bus; }
    std::uint8_t address() const { return m_address; }

    // Claims the interface once, detaching a kernel driver bound to it. A libusb result.
    int claim(int interfaceNumber);
    bool claimedAny() const { return !m_claimed.empty(); }
    // Every usbfs request fails on a device that was unplugged, so this cheap one tells whether
    // a device kept open is still there.
    bool stillConnected() const;
    // A libusb result; transferred holds the bytes moved.
    int bulkTransfer(std::uint8_t endpoint, std::uint8_t* data, int length, int& transferred, unsigned timeoutMs) const;
    // GET_STATUS of the device: every device must answer it, so one that does not is gone.
    bool answersStatus() const;

  private:
    OpenedDevice() = default;

    DeviceRef m_device; // holds the context until the handle is closed
    libusb_device_handle* m_handle = nullptr;
    libusb_config_descriptor* m_config = nullptr;
    std::uint8_t m_bus = 0;
    std::uint8_t m_address = 0;
    std::vector<int> m_claimed;
    std::vector<int> m_reattach; // interfaces whose kernel driver we detached
};

} // namespace pindrel::libusb
