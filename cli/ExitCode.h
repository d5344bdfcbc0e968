#pragma once

#include <exception>

namespace pindrel {
struct UploadResult;
}

namespace pindrel::cli {

// The process exit codes; `--help` and the README list them with the same meanings.
enum class ExitCode : int {
    Ok = 0,
    FlashError = 1,     // the compare found differences ("Flash-Error")
    Usage = 2,          // bad command line
    NoDevice = 3,       // no device, or no bootloader answered
    FileError = 4,      // the HEX file could not be read, parsed or written
    TransferFailed = 5, // a USB transfer failed, the device was lost, or access was denied
};

ExitCode exitCodeFor(const UploadResult& result);
// For an error that ended a command or one device's part of it.
ExitCode exitCodeFor(const std::exception& error);

// Several boards: the worst outcome wins, and the codes are ordered so that it is the highest.
inline ExitCode worse(ExitCode a, ExitCode b)
{
    return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

} // namespace pindrel::cli
