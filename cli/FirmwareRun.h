#pragma once

#include <memory>

#include "cli/ConsoleFrontend.h"
#include "cli/DeviceGroup.h"
#include "image/HexLoader.h"
#include "image/Pic.h"

namespace pindrel::cli {

class Session;

// The loader with the run's log and a message box that prints as an error.
struct FileLoad {
    explicit FileLoad(Session& session);

    ConsoleLog log;
    ConsoleMessageBox box;
    NullStatusBar status; // its load error text repeats what the message box says
    std::unique_ptr<TPIC> image;
    HexLoader loader;
};

// flash and verify: detect, load the file once, then the operation on every device.
using ImageOperation = std::function<UploadResult(DeviceRun&, const TPIC&, int target)>;
ExitCode runOnImage(Session& session, const ImageOperation& operation);

} // namespace pindrel::cli
