/*
 * Checks how the libusb backend picks a device, names it and reports failures, without needing a
 * board plugged in. The first tests feed literal candidates, port paths and result codes to the
 * selection and message helpers and compare the exact numbers or text. The later ones build a
 * whole library over the libusb transport and make only calls that must fail before a device is
 * reached, or that ask for the version. Each of those builds its own library, so no handle or last
 * error carries over from one test to another.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "device/TransportUsb.h"
#include "device/libusb/DeviceSelection.h"
#include "device/libusb/LibUsbCalls.h"
#include "device/libusb/LibUsbTransport.h"
#include "wire/UsbIds.h"

using namespace pindrel;
using namespace pindrel::libusb;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr UsbDeviceId kBootloader{0x04D8, 0xFF0B};

TEST(MatchesInOrder, NumbersMatchingDevicesByBusThenAddress)
{
    // The expected numbers are positions in this list, which is deliberately unsorted. The matches
    // sort to 1:7, 1:12, 2:1 and 2:3, giving 2, 5, 3, 0. Having 7 before 12 also shows that
    // addresses compare as numbers, since as text "12" would come first.
    const std::array<Candidate, 6> listed = {{
        {2, 3, 0x04D8, 0xFF0B},
        {1, 9, 0x046D, 0xC077}, // another vendor's device
        {1, 7, 0x04D8, 0xFF0B},
        {2, 1, 0x04D8, 0xFF0B},
        {1, 2, 0x04D8, 0x000A}, // same vendor, other product
        {1, 12, 0x04D8, 0xFF0B},
    }};
    EXPECT_THAT(matchesInOrder(listed, kBootloader), ::testing::ElementsAre(2, 5, 3, 0));
    EXPECT_THAT(matchesInOrder(listed, UsbDeviceId{0x1234, 0x5678}), ::testing::IsEmpty());
}

TEST(BoardName, IsBusDashPortPath)
{
    const std::array<std::uint8_t, 3> ports{4, 2, 11};
    // The bus is followed by a dash and the ports are joined by dots; an empty port path yields
    // port 0.
    EXPECT_EQ(boardName(1, std::span(ports).first(1)), "1-4");
    EXPECT_EQ(boardName(3, ports), "3-4.2.11");
    EXPECT_EQ(boardName(2, {}), "2-0");
}

TEST(Location, IsBusColonAddressAndTheNodeIsZeroPadded)
{
    EXPECT_EQ(locationText(1, 12), "1:12");
    // The short location keeps plain numbers, while the node path pads both bus and address to
    // three digits, so 1 and 12 become 001/012.
    EXPECT_EQ(deviceNodePath(1, 12), "/dev/bus/usb/001/012");
    EXPECT_EQ(deviceNodePath(10, 127), "/dev/bus/usb/010/127");
}

// libusb's error numbers are part of its stable interface; the names are given beside them.
struct ErrorCase {
    const char* name;
    int result;
    // Separates two failures with the same result: -1 means not connected when this is true and a
    // general failure when it is false.
    bool gone;
    std::uint32_t lastError;
};

class ErrorTable : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorTable, MapsOntoTheLinksCodes)
{
    // Runs both steps in a row, libusb result to failure and failure to link code, so a wrong row
    // may come from either one.
    EXPECT_EQ(transportErrorCode(failureFor(GetParam().result, GetParam().gone)), GetParam().lastError)
        << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(, ErrorTable,
                         ::testing::Values(ErrorCase{"LIBUSB_ERROR_NO_DEVICE", -4, false, kErrorDeviceNotConnected},
                                           ErrorCase{"LIBUSB_ERROR_IO, device gone", -1, true,
                                                     kErrorDeviceNotConnected},
                                           ErrorCase{"LIBUSB_ERROR_IO, device answers", -1, false, kErrorGenFailure},
                                           ErrorCase{"LIBUSB_ERROR_ACCESS", -3, false, kErrorAccessDenied},
                                           ErrorCase{"LIBUSB_ERROR_BUSY", -6, false, kErrorAccessDenied},
                                           ErrorCase{"LIBUSB_ERROR_NOT_FOUND", -5, false, kErrorFileNotFound},
                                           ErrorCase{"LIBUSB_ERROR_TIMEOUT", -7, false, kErrorSemTimeout},
                                           ErrorCase{"LIBUSB_ERROR_PIPE", -9, false, kErrorGenFailure},
                                           ErrorCase{"LIBUSB_ERROR_OVERFLOW", -8, false, kErrorGenFailure},
                                           ErrorCase{"LIBUSB_ERROR_OTHER", -99, false, kErrorGenFailure}));

TEST(PermissionHint, NamesTheNodeTheRuleAndHowToInstallIt)
{
    // The nullopt says that no installed rule was found, so the hint has to include the copy step
    // as well as the reload.
    const std::string hint = permissionHint(3, 5, "/usr/local/lib/udev/rules.d", std::nullopt);
    EXPECT_THAT(hint, HasSubstr("3:5"));
    EXPECT_THAT(hint, HasSubstr("/dev/bus/usb/003/005"));
    EXPECT_THAT(hint, HasSubstr("packaging/udev/70-pindrel.rules /etc/udev/rules.d/"));
    EXPECT_THAT(hint, HasSubstr("/usr/local/lib/udev/rules.d"));
    EXPECT_THAT(hint, HasSubstr("udevadm control --reload-rules"));
    EXPECT_THAT(hint, Not(HasSubstr("\n")));
}

TEST(PermissionHint, WithTheRuleInPlaceSaysHowToApplyIt)
{
    // With the path of an installed rule passed in, the hint must quote that path and leave out
    // the copy command.
    const std::string hint = permissionHint(1, 2, "/usr/lib/udev/rules.d", "/etc/udev/rules.d/70-pindrel.rules");
    EXPECT_THAT(hint, HasSubstr("/etc/udev/rules.d/70-pindrel.rules is installed"));
    EXPECT_THAT(hint, HasSubstr("udevadm trigger"));
    EXPECT_THAT(hint, Not(HasSubstr("sudo cp")));
}

TEST(MissingEndpointHint, NamesTheDeviceAndTheEndpoint)
{
    EXPECT_EQ(missingEndpointHint(1, 2, kBootloader, 0x81),
              "The device 04D8:FF0B at 1:2 has no bulk endpoint 0x81 on a vendor-specific interface; it is not the "
              "bootloader this program talks to.");
}

std::unique_ptr<UsbLibrary> makeLibUsbLibrary()
{
    return std::make_unique<TransportUsb>(makeLibUsbTransport());
}

// The calls that fail before any device is looked at behave the same on every machine.
TEST(LibUsbLibrary, RefusesWhatSelectsNoPipe)
{
    const auto usb = makeLibUsbLibrary();
    EXPECT_EQ(usb->MPUSBGetDeviceCount("vid_04d8"), 0);

    struct OpenCase {
        const char* id;
        const char* endpoint;
        std::uint32_t direction;
    };
    // Each case spoils one argument: the endpoint name, then the direction, then an id that lacks
    // the product part.
    for (const OpenCase& c :
         {OpenCase{DeviceIdString, "\\MCHP_EP0", kWriteDirection}, OpenCase{DeviceIdString, EndpointName, 2},
          OpenCase{"vid_04d8", EndpointName, kReadDirection}}) {
        EXPECT_EQ(usb->MPUSBOpen(0, c.id, c.endpoint, c.direction, 0), kInvalidHandle) << c.endpoint;
        EXPECT_EQ(usb->lastError(), kErrorFileNotFound) << c.endpoint;
        EXPECT_EQ(usb->lastErrorHint(), "") << c.endpoint;
    }
}

TEST(LibUsbLibrary, UnknownHandlesAreInvalidAndCloseToleratesThem)
{
    const auto usb = makeLibUsbLibrary();
    std::array<std::uint8_t, 4> data{1, 2, 3, 4};
    for (const UsbHandle handle : {kInvalidHandle, UsbHandle{0}, UsbHandle{77}}) {
        // Starts at 99 so that the zero expected below proves the failing call itself wrote the
        // count.
        std::uint32_t count = 99;
        EXPECT_EQ(usb->MPUSBWrite(handle, data.data(), 4, &count, 100), 0u);
        EXPECT_EQ(usb->lastError(), kErrorInvalidHandle);
        EXPECT_EQ(count, 0u);
        count = 99;
        EXPECT_EQ(usb->MPUSBRead(handle, data.data(), 4, &count, 100), 0u);
        EXPECT_EQ(usb->lastError(), kErrorInvalidHandle);
        EXPECT_EQ(count, 0u);
        // Has no expectation of its own: the close passes by returning normally for a handle that
        // was never opened.
        usb->MPUSBClose(handle);
    }
    // The failed reads must leave the caller's buffer as it was.
    EXPECT_EQ(data, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
}

TEST(LibUsbLibrary, VersionIsLibusbsOwn)
{
    // 1.x.y packs as 0x01xx00yy; libusb-1.0 is all this backend builds against.
    EXPECT_EQ(makeLibUsbLibrary()->MPUSBGetDLLVersion() >> 24, 1u);
}

} // namespace
