#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "device/UsbLibrary.h"
#include "device/sim/BootloaderModel.h"
#include "device/sim/SimulatedUsb.h"

namespace pindrel {

// What a simulated run puts on its bus: the boards in the order of attachment, the faults and
// the timing model.
struct SimulatedBoards {
    std::vector<std::shared_ptr<BootloaderModel>> boards;
    std::vector<SimFault> faults;
    SimTiming timing;
};

// The one place that picks the USB library, for the window and the command-line tool alike:
// the simulated boards when given (--simulate), otherwise the real bus through libusb, or none
// (nullptr) in a build without a real backend; each program says in its own way that it has
// none. On Windows the vendor's DLL, or UsbDllError (device/dll/MpusbDll.h) when it cannot load.
std::unique_ptr<UsbLibrary> makeUsbBackend(std::optional<SimulatedBoards> simulated);

// The simulated part of that choice, for a caller that attaches further boards later.
std::unique_ptr<SimulatedUsbLibrary> makeSimulatedUsb(SimulatedBoards simulated);

} // namespace pindrel
