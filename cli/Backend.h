#pragma once

#include <memory>
#include <span>
#include <stdexcept>
#include <string_view>

#include "cli/ExitCode.h"
#include "device/Backends.h"
#include "device/UsbLibrary.h"
#include "device/sim/SimBench.h"

namespace pindrel::cli {

struct CliOptions;

// The USB library a run talks to: the simulated bootloader or the real bus.
class Backend {
  public:
    virtual ~Backend() = default;
    virtual UsbLibrary& usb() = 0;
    // Keeps what must outlive the run (the simulated memory); called once, at the end.
    virtual void finish() {}
};

// This build cannot reach real devices.
class NoUsbBackendError : public CliError {
  public:
    explicit NoUsbBackendError(const std::string& what) : CliError(ExitCode::NoDevice, what) {}
};

// The simulated bench the options ask for.
SimBenchSettings simBenchSettings(const CliOptions& options);

// Throws NoUsbBackendError; for the simulated memory files, HexFileError when one cannot be
// read or held by the chip, FileAccessError when one cannot be written or another run uses it,
// and UsageError when one is the
// command's own file or another device's.
std::unique_ptr<Backend> openBackend(const CliOptions& options);

// The real bus through the first of rows this build has; NoUsbBackendError, naming program, when
// there is none or it cannot start.
std::unique_ptr<Backend> openRealBackend(std::span<const UsbBackendRow> rows, std::string_view program = "pindrel-cli");

// The simulated bench; UsageError when a memory file is the run's own or another board's, and
// what SimBench throws.
std::unique_ptr<Backend> openSimulatedBackend(SimBenchSettings settings);

} // namespace pindrel::cli
