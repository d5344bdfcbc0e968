#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/Backend.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"

namespace pindrel::cli {

// --device named nothing that is attached.
class NoSuchDeviceError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One run of the tool: its options, its output and, once a command needs it, its backend.
class Session {
  public:
    Session(const CliOptions& options, Console& console);

    const CliOptions& options() const { return m_options; }
    Console& console() { return m_console; }

    // Opens the backend on first use.
    UsbLibrary& usb();
    // Saves what the backend keeps between runs; only if it was opened.
    void finish();

    std::uint32_t attachedCount();
    // The instances the command works on: every attached one with --all, the one --device
    // names (index, BUS:ADDRESS or board name), otherwise instance 0 as the window uses.
    // Throws NoSuchDeviceError.
    std::vector<std::uint32_t> selectedInstances();
    // The board's own name ("1-4.2", bus and port path), which --device also takes.
    std::string boardNameOf(std::uint32_t instance);
    // "bus:address", or "device N" when the backend cannot say.
    std::string locationOf(std::uint32_t instance);

  private:
    const CliOptions& m_options;
    Console& m_console;
    std::unique_ptr<Backend> m_backend;
};

} // namespace pindrel::cli
