/*
 * Checks how a backend is picked from a table of named factory functions: the first row alone is
 * tried, its error passes through unchanged, and an empty table gives null. The last test goes
 * through the settings instead, where a simulated board is asked for.
 */
#include <gtest/gtest.h>

#include "device/Backends.h"
#include "device/UsbBackendError.h"
#include "device/sim/SimulatedUsb.h"
#include "wire/UsbIds.h"

using namespace pindrel;

namespace {

std::unique_ptr<UsbLibrary> cannotStart()
{
    throw UsbBackendError("cannot find vendor.dll: looked in C:\\app");
}

std::unique_ptr<UsbLibrary> simulated()
{
    return std::make_unique<SimulatedUsbLibrary>();
}

// ADD_FAILURE is used because the fatal macros cannot return from a function with a result.
std::unique_ptr<UsbLibrary> mustNotBeMade()
{
    ADD_FAILURE() << "a row behind the first one was made";
    return nullptr;
}

TEST(Backends, TheFirstRowIsMade)
{
    const UsbBackendRow rows[] = {{"sim", simulated}, {"later", mustNotBeMade}};
    const auto usb = makeRealUsb(rows);
    ASSERT_NE(usb, nullptr);
    EXPECT_EQ(usb->MPUSBGetDLLVersion(), SimulatedUsbLibrary::kDllVersion);
}

// A failing first row does not fall back to the next: the later factory would fail the test.
TEST(Backends, ARowThatCannotStartRaisesTheOneErrorType)
{
    const UsbBackendRow rows[] = {{"vendor.dll", cannotStart}, {"later", mustNotBeMade}};
    try {
        makeRealUsb(rows);
        FAIL() << "no error";
    } catch (const UsbBackendError& e) {
        EXPECT_STREQ(e.what(), "cannot find vendor.dll: looked in C:\\app");
    }
}

TEST(Backends, NoRowIsNoBackend)
{
    EXPECT_EQ(makeRealUsb({}), nullptr);
}

TEST(Backends, SimulatedBoardsComeFirst)
{
    SimBenchSettings bench;
    bench.boards = 1;
    const auto usb = makeUsbBackend(std::move(bench));
    EXPECT_EQ(usb->MPUSBGetDeviceCount(DeviceIdString), 1);
}

} // namespace
