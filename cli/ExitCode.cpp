#include "cli/ExitCode.h"

#include "jobs/SerialStore.h"
#include "jobs/StationSetup.h"
#include "protocol/Station.h"
#include "protocol/Upload.h"
#include "report/Error.h"

namespace pindrel::cli {

ExitCode exitCodeFor(const UploadResult& result)
{
    switch (result.status) {
    case UploadResult::Status::Ok:
        return ExitCode::Ok;
    case UploadResult::Status::FlashError:
        return ExitCode::FlashError;
    case UploadResult::Status::TransferFailed:
        return ExitCode::TransferFailed;
    case UploadResult::Status::TooLarge: // the file does not fit the target: nothing was sent
    case UploadResult::Status::NoProgramData:
    case UploadResult::Status::NotLoaded:
        return ExitCode::FileError;
    }
    return ExitCode::TransferFailed;
}

int stationExitCode(StationOutcome outcome, int signalCode)
{
    switch (outcome) {
    case StationOutcome::Ok:
        return static_cast<int>(ExitCode::Ok);
    case StationOutcome::FlashError:
        return static_cast<int>(ExitCode::FlashError);
    case StationOutcome::NoBootloader:
        return static_cast<int>(ExitCode::NoDevice);
    case StationOutcome::TransferFailed:
    case StationOutcome::Removed: // "the device was lost"
        return static_cast<int>(ExitCode::TransferFailed);
    case StationOutcome::Interrupted:
        break;
    }
    return signalCode;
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
    } catch (...) {
        // TransferError, and anything unforeseen on the way to the device.
        return ExitCode::TransferFailed;
    }
}

} // namespace pindrel::cli
