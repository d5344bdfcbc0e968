#include <cstdio>
#include <filesystem>
#include <memory>

#include "cli/Commands.h"
#include "cli/DeviceGroup.h"
#include "cli/Session.h"
#include "image/HexLoader.h"
#include "image/Pic.h"
#include "image/Regions.h"
#include "protocol/Upload.h"

namespace pindrel::cli {

namespace {

// The loader with the run's log and a message box that prints as an error.
struct FileLoad {
    explicit FileLoad(Session& session)
        : log(session.console(), "", session.options().quiet, session.options().verbose), box(session.console(), ""),
          image(std::make_unique<TPIC>()), loader(*image, log, status, box)
    {
        // The window's dialog hands over a full path, and the messages show it.
        loader.HexFileName = std::filesystem::absolute(session.options().file).string();
    }

    ConsoleLog log;
    ConsoleMessageBox box;
    NullStatusBar status; // its load error text repeats what the message box says
    std::unique_ptr<TPIC> image;
    HexLoader loader;
};

// The upload's own lines before it loads the file, then the load with its report. Null when
// the file could not be opened.
const TPIC* loadFirmware(FileLoad& load)
{
    load.log.add("");
    return LoadUploadFile(load.loader, load.log, load.status) ? load.image.get() : nullptr;
}

std::string rangeLine(std::string_view name, const AddressRange& r)
{
    char text[80];
    std::snprintf(text, sizeof text, "%-8.*s0x%06X-0x%06X  %u byte%s", static_cast<int>(name.size()), name.data(),
                  r.first, r.last, r.size(), r.size() == 1 ? "" : "s");
    return text;
}

template <typename Operation> ExitCode runOnImage(Session& session, Operation operation)
{
    DeviceGroup group(session);
    if (group.detect() != ExitCode::Ok)
        return group.finish();
    FileLoad load(session);
    const TPIC* image = loadFirmware(load);
    if (!image) {
        group.failAll(ExitCode::FileError);
        return group.finish();
    }
    const int target = session.options().targetIndex;
    group.run([&](DeviceRun& device) { return device.report(operation(device, *image, target)); });
    return group.finish();
}

} // namespace

ExitCode runInfo(Session& session)
{
    FileLoad load(session);
    load.loader.LoadFile();
    if (!load.loader.FileLoaded)
        return ExitCode::FileError;
    for (const RegionRanges& region : findRegionRanges(*load.image)) {
        if (region.ranges.empty()) {
            char text[32];
            std::snprintf(text, sizeof text, "%-8.*snone", static_cast<int>(region.name.size()), region.name.data());
            session.console().printLine(text);
        }
        for (std::size_t i = 0; i < region.ranges.size(); ++i)
            session.console().printLine(rangeLine(i == 0 ? region.name : "", region.ranges[i]));
    }
    return ExitCode::Ok;
}

ExitCode runFlash(Session& session)
{
    const UploadOptions options{session.options().fast};
    return runOnImage(session, [&options](DeviceRun& device, const TPIC& image, int target) {
        return FlashImage(device.link(), image, target, device.gauge(), options);
    });
}

ExitCode runVerify(Session& session)
{
    return runOnImage(session, [](DeviceRun& device, const TPIC& image, int target) {
        return VerifyImage(device.link(), image, target, device.gauge());
    });
}

} // namespace pindrel::cli
