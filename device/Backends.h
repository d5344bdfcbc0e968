#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "device/UsbLibrary.h"
#include "device/sim/SimBench.h"

namespace pindrel {

// One way to reach real boards. A backend is one folder, which registers its row with the
// build (cmake/UsbBackends.cmake).
struct UsbBackendRow {
    const char* name;
    // Throws UsbBackendError (device/UsbBackendError.h) when it cannot start here.
    std::unique_ptr<UsbLibrary> (*make)();
};

// The rows of the backends this build has, in order of preference; none in a build without.
std::span<const UsbBackendRow> usbBackendRows();

// The first of rows, or nullptr when there is none; throws UsbBackendError.
std::unique_ptr<UsbLibrary> makeRealUsb(std::span<const UsbBackendRow> rows = usbBackendRows());

// The one place that picks the USB library, for the window and the command-line tool alike:
// the simulated bench when given (--simulate), otherwise the first backend this build has, or
// none (nullptr); each program says in its own way that it has none. Throws UsbBackendError, and
// what the bench throws.
std::unique_ptr<UsbLibrary> makeUsbBackend(std::optional<SimBenchSettings> simulated);

} // namespace pindrel
