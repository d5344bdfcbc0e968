#pragma once

#include <memory>

#include "device/UsbLibrary.h"

namespace pindrel {

inline constexpr const char* kMpusbDllName = "mpusbapi.dll";

// The vendor's USB library, loaded at run time from the program's own folder first, then the
// system folder and the folders on PATH, never the current folder. Throws UsbBackendError when
// it is not found, will not load or lacks a function, naming the DLL and where it looked.
// Windows only.
std::unique_ptr<UsbLibrary> loadMpusbDll();

} // namespace pindrel
