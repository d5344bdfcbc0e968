/*
 * Takes a snapshot of the bus and picks out the devices with a given ID; separately, it searches a
 * device's configuration for a bulk endpoint. The scan copies descriptors into plain candidates,
 * lets matchesInOrder choose and sort them, and turns the chosen indices back into list entries
 * whose references outlive the list.
 */
#include "device/libusb/BusScan.h"

#include <libusb.h>

#include <array>

namespace pindrel::libusb {

namespace {

constexpr std::uint8_t kTransferTypeMask = 0x03;
// USB 3 allows hubs seven deep.
constexpr std::size_t kMaxPortDepth = 7;

} // namespace

std::vector<ScannedDevice> scanBus(const std::shared_ptr<UsbContext>& context, const UsbDeviceId& id)
{
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(context->get(), &list);
    std::vector<Candidate> candidates;
    // A failed listing gives a negative n: the loop is skipped, the list stays null and the result
    // is empty.
    for (ssize_t i = 0; i < n; ++i) {
        Candidate c;
        c.bus = libusb_get_bus_number(list[i]);
        c.address = libusb_get_device_address(list[i]);
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) == LIBUSB_SUCCESS) {
            c.vendorId = descriptor.idVendor;
            c.productId = descriptor.idProduct;
        }
        // Added even when the descriptor could not be read, with IDs left at 0, because
        // candidates[i] must stay the same device as list[i].
        candidates.push_back(c);
    }
    std::vector<ScannedDevice> found;
    for (const std::size_t i : matchesInOrder(candidates, id)) {
        ScannedDevice d;
        d.bus = candidates[i].bus;
        d.address = candidates[i].address;
        std::array<std::uint8_t, kMaxPortDepth> ports{};
        const int depth = libusb_get_port_numbers(list[i], ports.data(), static_cast<int>(ports.size()));
        if (depth > 0)
            d.ports.assign(ports.begin(), ports.begin() + depth);
        d.device = DeviceRef(list[i], context);
        found.push_back(std::move(d));
    }
    // The 1 also drops the list's own reference to each device, so the DeviceRefs must have taken
    // theirs before this.
    if (list)
        libusb_free_device_list(list, 1);
    return found;
}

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
            // The address includes the direction bit, so 0x81 does not match 0x01; the low two
            // attribute bits hold the transfer type.
            const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
            if (endpoint.bEndpointAddress == address &&
                (endpoint.bmAttributes & kTransferTypeMask) == LIBUSB_TRANSFER_TYPE_BULK)
                return EndpointPlace{setting.bInterfaceNumber, endpoint.wMaxPacketSize};
        }
    }
    return std::nullopt;
}

} // namespace pindrel::libusb
