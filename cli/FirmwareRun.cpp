#include "cli/FirmwareRun.h"

#include <filesystem>

#include "cli/Session.h"
#include "protocol/Upload.h"

namespace pindrel::cli {

FileLoad::FileLoad(Session& session)
    : log(session.console(), "", session.options().quiet, session.options().verbose), box(session.console(), ""),
      image(std::make_unique<TPIC>()), loader(*image, log, status, box)
{
    // The window's dialog hands over a full path, and the messages show it.
    loader.HexFileName = std::filesystem::absolute(session.options().file).string();
}

ExitCode runOnImage(Session& session, const ImageOperation& operation)
{
    DeviceGroup group(session);
    if (group.detect() != ExitCode::Ok)
        return group.finish();
    FileLoad load(session);
    // The upload's own lines before it loads the file, then the load with its report.
    load.log.add("");
    if (!LoadUploadFile(load.loader, load.log, load.status)) {
        group.failAll(ExitCode::FileError, "the file could not be loaded");
        return group.finish();
    }
    const TPIC& image = *load.image;
    const int target = session.options().targetIndex;
    group.run([&](DeviceRun& device) { return device.report(operation(device, image, target)); });
    return group.finish();
}

} // namespace pindrel::cli
