#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/Backend.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/Interrupt.h"
#include "device/CancellableUsb.h"
#include "device/UsbLibrary.h"
#include "jobs/BoardSelection.h"

namespace pindrel::cli {

class JsonOutput;

// --device named nothing that is attached.
class NoSuchDeviceError : public CliError {
  public:
    explicit NoSuchDeviceError(const std::string& what) : CliError(ExitCode::NoDevice, what) {}
};

// One run of the tool: its options, its output and, once a command needs it, its backend.
class Session {
  public:
    // json: where --json objects go; null without --json.
    Session(const CliOptions& options, Console& console, JsonOutput* json = nullptr);

    const CliOptions& options() const { return m_options; }
    Console& console() { return m_console; }
    JsonOutput* json() { return m_json; }

    // Opens the backend on first use.
    UsbLibrary& usb();
    // Saves what the backend keeps between runs; only if it was opened.
    void finish();

    // The boards the command works on, from one look at the bus: every attached one with
    // --all, the one --device names (index, BUS:ADDRESS or board name), otherwise the first,
    // as the window uses. Empty when nothing is attached. Throws NoSuchDeviceError.
    std::vector<SelectedBoard> selectBoards();

  private:
    const CliOptions& m_options;
    Console& m_console;
    JsonOutput* m_json;
    std::unique_ptr<Backend> m_backend;
    std::unique_ptr<CancellableUsb> m_usb;
};

} // namespace pindrel::cli
