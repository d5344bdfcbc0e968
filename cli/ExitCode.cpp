#include "cli/ExitCode.h"

#include "report/Error.h"

namespace pindrel::cli {

ExitCode exitCodeFor(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Ok:
        return ExitCode::Ok;
    case Outcome::FlashError:
        return ExitCode::FlashError;
    case Outcome::NoBootloader:
    case Outcome::BoardLeft:
    case Outcome::NoDevice:
    case Outcome::Interrupted:
        return ExitCode::NoDevice;
    case Outcome::FileError:
    case Outcome::TooLarge: // the file does not fit the target: nothing was sent
    case Outcome::NoProgramData:
        return ExitCode::FileError;
    case Outcome::TransferFailed:
    case Outcome::Removed: // "the device was lost"
        break;
    }
    return ExitCode::TransferFailed;
}

ExitCode exitCodeFor(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CliError& e) {
        return e.exitCode();
    } catch (const HexFileError&) {
        return ExitCode::FileError;
    } catch (...) {
        // TransferError, and anything unforeseen on the way to the device.
        return ExitCode::TransferFailed;
    }
}

} // namespace pindrel::cli
