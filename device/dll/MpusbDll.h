#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "device/UsbLibrary.h"

namespace pindrel {

inline constexpr const char* kMpusbDllName = "mpusbapi.dll";

// The vendor's DLL could not be used: not found, or a function missing. Names the DLL and
// where it was looked for.
class UsbDllError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The vendor's USB library, loaded at run time from the program's own folder first, then the
// system folder and the folders on PATH, never the current folder. Throws UsbDllError.
// Windows only.
std::unique_ptr<UsbLibrary> loadMpusbDll();

} // namespace pindrel
