#include "cli/ExitCode.h"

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
