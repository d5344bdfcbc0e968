#include "cli/ExitCode.h"

#include "cli/Backend.h"
#include "cli/CommandLine.h"
#include "cli/Session.h"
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

ExitCode exitCodeFor(const std::exception& error)
{
    if (dynamic_cast<const UsageError*>(&error))
        return ExitCode::Usage;
    if (dynamic_cast<const NoUsbBackendError*>(&error) || dynamic_cast<const NoSuchDeviceError*>(&error))
        return ExitCode::NoDevice;
    if (dynamic_cast<const HexFileError*>(&error))
        return ExitCode::FileError;
    // TransferError, and anything unforeseen on the way to the device.
    return ExitCode::TransferFailed;
}

} // namespace pindrel::cli
