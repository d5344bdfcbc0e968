#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/ConsoleFrontend.h"
#include "cli/DeviceGroup.h"
#include "jobs/ImageRun.h"

namespace pindrel::cli {

class Session;

// The loader with the run's log and a message box that prints as an error.
struct FileLoad {
    explicit FileLoad(Session& session);

    // Loads FILE, after the upload's own lines (flash, verify) or without them (info). Empty
    // when it loaded; otherwise why not (the message box's text or the parse error), already
    // shown as an error line.
    std::optional<std::string> load(bool asUpload) { return file.load(asUpload); }

    ConsoleLog log;
    ConsoleMessageBox box;
    ImageFile file;
    std::unique_ptr<TPIC>& image;
    HexLoader& loader;
};

// A FILE the run cannot use (missing, unreadable, malformed, too large for the target): an
// error of the whole run, however many boards there are, whose error line has been printed.
// Its one --json object has no device and carries "error" and "file". Returns FileError.
ExitCode reportFileError(Session& session, std::string_view result, const std::string& error, double seconds);

// flash and verify: detect, load the file once, then the operation on every device.
using DeviceOperation = std::function<UploadResult(DeviceRun&, const TPIC&, const Target&)>;
ExitCode runOnImage(Session& session, const DeviceOperation& operation);

} // namespace pindrel::cli
