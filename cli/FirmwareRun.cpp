/*
 * Takes one firmware file to every detected board: detection comes first, then one load whose
 * image all the boards share, then the caller's operation on each. A file that cannot be used ends
 * the run with a single error for the whole run, while any other end gets its exit code from the
 * group's finish().
 */
#include "cli/FirmwareRun.h"

#include <chrono>

#include "cli/CliCommand.h"
#include "cli/JsonOutput.h"
#include "cli/Session.h"

namespace pindrel::cli {

namespace {

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// image and loader are references into file, and file is built with log and box, so these three
// must stay declared ahead of the two references.
FileLoad::FileLoad(Session& session)
    : log(session.console(), "", session.options().quiet, session.options().verbose), box(session.console(), ""),
      file(session.options().file, log, box), image(file.image), loader(file.loader)
{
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

ExitCode runOnImage(Session& session, const DeviceOperation& operation)
{
    // Taken before detection, so the seconds of a file error include the time spent looking for
    // boards.
    const auto start = std::chrono::steady_clock::now();
    DeviceGroup group(session);
    if (!group.detect())
        return group.finish();
    FileLoad load(session);
    const ImageRunEnd end = runOnImage(
        group.boards(), load.file, *session.options().targetChip,
        [&](BoardRun& board, const TPIC& image, const Target& target) {
            return operation(group.deviceOf(board), image, target);
        },
        [&](BoardRun& board, const UploadResult& result) { group.deviceOf(board).report(result); });
    if (end.unloaded)
        return reportFileError(session, "the file could not be loaded", *end.unloaded, secondsSince(start));
    // Nothing was sent to any board; the file is what failed, once.
    if (end.refused) {
        // A load error has already been shown by the loader, but a refusal has not, and
        // reportFileError() prints no error line itself.
        session.console().error(end.refused->failure);
        return reportFileError(session, outcomeText(outcomeOf(*end.refused)), end.refused->failure,
                               secondsSince(start));
    }
    return group.finish();
}

} // namespace pindrel::cli
