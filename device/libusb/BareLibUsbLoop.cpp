/*
 * Times a run of bulk exchanges made directly through libusb, keeping setup and teardown out of
 * the measurement. One call starts its own context, opens and claims the bootloader, runs the
 * exchanges in order and then undoes the setup in reverse. The first failing exchange ends the run
 * and no time is returned.
 */
#include "device/libusb/BareLibUsbLoop.h"

#include <libusb.h>

#include <array>
#include <chrono>

#include "wire/UsbIds.h"

namespace pindrel::libusb {

namespace {
constexpr std::uint16_t kVendorId = kBootloaderVendorId;
constexpr std::uint16_t kProductId = kBootloaderProductId;
constexpr unsigned char kOut = kBootloaderEndpoint;
// The top bit of an endpoint address marks the direction towards the host, so both pipes share one
// endpoint number.
constexpr unsigned char kIn = 0x80 | kBootloaderEndpoint;
constexpr int kInterface = 0;
constexpr unsigned kSendTimeoutMs = 100;
constexpr unsigned kReceiveTimeoutMs = 1000;
constexpr std::size_t kPacket = 64;
} // namespace

std::optional<double> bareLoopMicros(int exchanges, const std::function<int(int, std::span<unsigned char>)>& request,
                                     const std::function<int(int)>& replyLength, std::string& error)
{
    libusb_context* context = nullptr;
    if (libusb_init(&context) != LIBUSB_SUCCESS) {
        error = "libusb_init failed";
        return std::nullopt;
    }
    libusb_device_handle* handle = libusb_open_device_with_vid_pid(context, kVendorId, kProductId);
    if (!handle || libusb_claim_interface(handle, kInterface) != LIBUSB_SUCCESS) {
        error = "cannot open and claim the bootloader";
        // The handle may be open with only the claim refused; then it is closed without a release.
        if (handle)
            libusb_close(handle);
        libusb_exit(context);
        return std::nullopt;
    }

    std::array<unsigned char, kPacket> out{};
    std::array<unsigned char, kPacket> in{};
    std::optional<double> micros;
    const auto start = std::chrono::steady_clock::now();
    int i = 0;
    for (; i < exchanges; ++i) {
        const int length = request(i, out);
        const int expected = replyLength(i);
        int sent = 0;
        int received = 0;
        if (libusb_bulk_transfer(handle, kOut, out.data(), length, &sent, kSendTimeoutMs) != LIBUSB_SUCCESS)
            break;
        // The read offers the whole 64-byte packet, not the expected length, so 12 bytes where 10
        // were due show up as a wrong count.
        if (expected > 0 && (libusb_bulk_transfer(handle, kIn, in.data(), static_cast<int>(in.size()), &received,
                                                  kReceiveTimeoutMs) != LIBUSB_SUCCESS ||
                             received != expected))
            break;
    }
    // A break leaves i below exchanges, at the zero-based number of the exchange that failed.
    if (i == exchanges)
        micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    else
        error = "exchange " + std::to_string(i) + " failed";

    libusb_release_interface(handle, kInterface);
    libusb_close(handle);
    libusb_exit(context);
    return micros;
}

} // namespace pindrel::libusb
