/*
 * Checks how openRealBackend fails, once with a table whose one backend throws at its start and
 * once with an empty table. Both must end in NoUsbBackendError with the NoDevice exit code and the
 * exact text; another exception type is not caught here and fails the test.
 */
#include <gtest/gtest.h>

#include "cli/Backend.h"
#include "device/UsbBackendError.h"

using namespace pindrel;
using namespace pindrel::cli;

namespace {

std::unique_ptr<UsbLibrary> cannotStart()
{
    throw UsbBackendError("cannot find mpusbapi.dll: looked in the program's folder C:\\app");
}

// A backend that cannot start ends the run as no device, with the backend's own words.
TEST(RealBackend, ABackendThatCannotStartIsNoDevice)
{
    const UsbBackendRow rows[] = {{"mpusbapi.dll", cannotStart}};
    try {
        openRealBackend(rows);
        // Reached only when nothing was thrown; without it a silent return would pass.
        FAIL() << "no error";
    } catch (const NoUsbBackendError& e) {
        EXPECT_EQ(e.exitCode(), ExitCode::NoDevice);
        EXPECT_STREQ(e.what(), "cannot find mpusbapi.dll: looked in the program's folder C:\\app");
    }
}

TEST(RealBackend, ABuildWithoutBackendsSaysOnlySimulateWorks)
{
    try {
        openRealBackend({});
        FAIL() << "no error";
    } catch (const NoUsbBackendError& e) {
        EXPECT_EQ(e.exitCode(), ExitCode::NoDevice);
        EXPECT_STREQ(e.what(), "this pindrel-cli was built without a USB backend; only --simulate works");
    }
}

} // namespace
