#include "cli/ExitCode.h"

#include "jobs/Ledger.h"
#include "jobs/SerialStore.h"
#include "jobs/StationSetup.h"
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
    case Outcome::NotLoaded:
    case Outcome::TooLarge: // the file does not fit the target: nothing was sent
    case Outcome::NoProgramData:
        return ExitCode::FileError;
    case Outcome::TransferFailed:
    case Outcome::Removed: // "the device was lost"
        break;
    }
    return ExitCode::TransferFailed;
}

int stationExitCode(StationOutcome outcome, int signalCode)
{
    if (outcome == StationOutcome::Interrupted)
        return signalCode;
    return static_cast<int>(exitCodeFor(outcomeOf(outcome)));
}

ExitCode exitCodeFor(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CliError& e) {
        return e.exitCode();
    } catch (const HexFileError&) {
        return ExitCode::FileError;
    } catch (const FileAccessError&) {
        return ExitCode::FileError;

    } catch (const jobs::SerialStateError& e) {
        // A state that cannot be used is a file's fault; a series it cannot go on with, the
        // command line's.
        return e.kind() == jobs::SerialStateError::Kind::Unusable ? ExitCode::FileError : ExitCode::Usage;
    } catch (const jobs::StationSetupError& e) {
        return e.kind() == jobs::StationSetupError::Kind::File ? ExitCode::FileError : ExitCode::Usage;
    } catch (const jobs::LedgerError& e) {
        // Refused: what was asked cannot be done (a password on the command line, a setting);
        // unreachable: the ledger, like a file, could not be used.
        return e.kind() == jobs::LedgerError::Kind::Refused ? ExitCode::Usage : ExitCode::FileError;
    } catch (...) {
        // TransferError, and anything unforeseen on the way to the device.
        return ExitCode::TransferFailed;
    }
}

} // namespace pindrel::cli
