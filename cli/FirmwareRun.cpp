#include "cli/FirmwareRun.h"

#include <chrono>
#include <filesystem>
#include <mutex>

#include "cli/CliCommand.h"
#include "cli/JsonOutput.h"
#include "cli/Session.h"
#include "protocol/Upload.h"
#include "report/Error.h"

namespace pindrel::cli {

namespace {

constexpr std::string_view kNotLoaded = "the file could not be loaded";

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The refusals that depend on the file and the target alone, so every board gives the same.
std::optional<std::string_view> fileRefusal(UploadResult::Status status)
{
    if (status == UploadResult::Status::TooLarge)
        return "the file does not fit";
    if (status == UploadResult::Status::NoProgramData)
        return "no program data in the file";
    return std::nullopt;
}

} // namespace

void FileMessageBox::showMessage(std::string_view text)
{
    m_text = text;
    m_console.showMessage(text);
}

FileLoad::FileLoad(Session& session)
    : log(session.console(), "", session.options().quiet, session.options().verbose), box(session.console()),
      image(std::make_unique<TPIC>()), loader(*image, log, status, box)
{
    // The window's dialog hands over a full path, and the messages show it.
    loader.HexFileName = std::filesystem::absolute(session.options().file).string();
}

std::optional<std::string> FileLoad::load(bool asUpload)
{
    try {
        if (asUpload) {
            // The upload's own lines before it loads the file, then the load with its report.
            log.add("");
            LoadUploadFile(loader, log, status);
        } else {
            loader.LoadFile();
        }
    } catch (const HexFileError& e) {
        // The loader may have marked the file as loaded before the parse found the fault.
        box.showMessage(e.what());
        return box.text();
    }
    if (loader.FileLoaded)
        return std::nullopt;
    return box.text().empty() ? std::string(kNotLoaded) : box.text();
}

ExitCode reportFileError(Session& session, std::string_view result, const std::string& error, double seconds)
{
    constexpr ExitCode code = ExitCode::FileError;
    if (JsonOutput* json = session.json()) {
        nlohmann::json object =
            jsonRunError(session.options().command->name(), result, error, static_cast<int>(code), seconds);
        object["file"] = session.options().file;
        json->emit(object);
    }
    return code;
}

ExitCode runOnImage(Session& session, const ImageOperation& operation)
{
    const auto start = std::chrono::steady_clock::now();
    DeviceGroup group(session);
    if (group.detect() != ExitCode::Ok)
        return group.finish();
    FileLoad load(session);
    if (const auto problem = load.load(true))
        return reportFileError(session, kNotLoaded, *problem, secondsSince(start));

    const TPIC& image = *load.image;
    const int target = session.options().targetIndex;
    std::mutex mutex;
    std::optional<UploadResult> refused;
    group.run([&](DeviceRun& device) {
        UploadResult result = operation(device, image, target);
        if (fileRefusal(result.status)) {
            const std::lock_guard lock(mutex);
            refused = std::move(result);
            return ExitCode::FileError;
        }
        return device.report(result);
    });
    // Nothing was sent to any board; the file is what failed, once.
    if (refused) {
        session.console().error(refused->failure);
        return reportFileError(session, *fileRefusal(refused->status), refused->failure, secondsSince(start));
    }
    return group.finish();
}

} // namespace pindrel::cli
