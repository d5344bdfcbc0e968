#pragma once

#include <array>
#include <exception>
#include <stdexcept>
#include <string>

#include "jobs/Outcome.h"

namespace pindrel::cli {

// The process exit codes; `--help`, the man page and the README list them with the same meanings.
enum class ExitCode : int {
    Ok = 0,
    FlashError = 1,     // the compare found differences ("Flash-Error")
    Usage = 2,          // bad command line
    NoDevice = 3,       // no device, or no bootloader answered
    FileError = 4,      // the HEX file could not be read, parsed or written
    TransferFailed = 5, // a USB transfer failed, the device was lost, or access was denied
};

struct ExitCodeMeaning {
    const char* code;
    const char* meaning;
};

// The one table the help text and the man page print.
inline constexpr std::array<ExitCodeMeaning, 7> kExitCodeMeanings{{
    {"0", "success"},
    {"1", "the compare found differences (\"Flash-Error\")"},
    {"2", "usage error"},
    {"3", "no device, or no bootloader answered"},
    {"4", "the HEX file could not be read, parsed or written"},
    {"5", "a USB transfer failed, the device was lost, or access was denied"},
    {"129, 130, 143", "interrupted by SIGHUP, SIGINT or SIGTERM"},
}};

// An error of the tool that knows its own exit code.
class CliError : public std::runtime_error {
  public:
    CliError(ExitCode code, const std::string& what) : std::runtime_error(what), m_code(code) {}
    ExitCode exitCode() const { return m_code; }

  private:
    ExitCode m_code;
};

// The code of a board's outcome. Interrupted has NoDevice, as a stop during the wait; the
// process's own code after the signal replaces it.
ExitCode exitCodeFor(Outcome outcome);
// The code a station board's result would have had alone; interrupted boards have the
// process's own code after the signal (signalCode).
int stationExitCode(StationOutcome outcome, int signalCode);
// For an error that ended a command or one device's part of it: the tool's own errors carry
// their code, the core's and the jobs' (a HEX file, a transfer, a station's setup or serial
// state) have theirs here.
ExitCode exitCodeFor(const std::exception_ptr& error);

// Several boards: the worst outcome wins, and the codes are ordered so that it is the highest.
inline ExitCode worse(ExitCode a, ExitCode b)
{
    return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

} // namespace pindrel::cli
