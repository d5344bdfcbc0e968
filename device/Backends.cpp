#include "device/Backends.h"

#include "device/TransportUsb.h"
#include "device/dll/MpusbDll.h"
#include "device/libusb/LibUsbTransport.h"

namespace pindrel {

namespace {

// The build says which backends it compiled in (device/CMakeLists.txt). A row that is not
// built names its factory only in a discarded branch, so nothing has to link it.
constexpr bool kMpusbDllBuilt = PINDREL_BUILT_MPUSB_DLL;
constexpr bool kLibUsbBuilt = PINDREL_BUILT_LIBUSB;

constexpr UsbBackendRow kRows[] = {
    // The vendor's DLL, loaded at run time: on Windows the boards' driver is the vendor's.
    {"mpusbapi.dll", kMpusbDllBuilt,
     []() -> std::unique_ptr<UsbLibrary> {
         if constexpr (kMpusbDllBuilt)
             return loadMpusbDll();
         else
             return nullptr;
     }},
    {"libusb", kLibUsbBuilt,
     []() -> std::unique_ptr<UsbLibrary> {
         if constexpr (kLibUsbBuilt)
             return std::make_unique<TransportUsb>(makeLibUsbTransport());
         else
             return nullptr;
     }},
};

} // namespace

std::span<const UsbBackendRow> usbBackendRows()
{
    return kRows;
}

std::unique_ptr<UsbLibrary> makeRealUsb(std::span<const UsbBackendRow> rows)
{
    for (const UsbBackendRow& row : rows)
        if (row.built)
            return row.make();
    return nullptr;
}

std::unique_ptr<UsbLibrary> makeUsbBackend(std::optional<SimBenchSettings> simulated)
{
    if (simulated)
        return std::make_unique<SimBench>(std::move(*simulated));
    return makeRealUsb();
}

} // namespace pindrel
