/*
 * Builds the UsbLibrary the program runs on: simulated boards if the caller passes them, otherwise
 * the backend the build was compiled for.
 */
#include "device/UsbBackend.h"

#ifdef PINDREL_HAVE_LIBUSB
#include "device/libusb/LibUsbLibrary.h"
#endif
#ifdef _WIN32
#include "device/dll/MpusbDll.h"
#endif

namespace pindrel {

std::unique_ptr<SimulatedUsbLibrary> makeSimulatedUsb(SimulatedBoards simulated)
{
    auto usb = std::make_unique<SimulatedUsbLibrary>();
    for (auto& board : simulated.boards)
        usb->attach(std::move(board));
    for (const SimFault& fault : simulated.faults)
        usb->addFault(fault);
    usb->setTiming(simulated.timing);
    return usb;
}

std::unique_ptr<UsbLibrary> makeUsbBackend(std::optional<SimulatedBoards> simulated)
{
    // Tested before the platform branches, so a simulated run works in every build, even one
    // without a real backend.
    if (simulated)
        return makeSimulatedUsb(std::move(*simulated));
#if defined(_WIN32)
    return loadMpusbDll();
#elif defined(PINDREL_HAVE_LIBUSB)
    return makeLibUsbLibrary();
#else
    return nullptr;
#endif
}

} // namespace pindrel
