// This backend's row of the backend table (cmake/UsbBackends.cmake lists it).
#include "device/Backends.h"
#include "device/dll/MpusbDll.h"

namespace pindrel {

// The vendor's DLL, loaded at run time: on Windows the boards' driver is the vendor's.
UsbBackendRow mpusbDllBackendRow()
{
    return {kMpusbDllName, loadMpusbDll};
}

} // namespace pindrel
