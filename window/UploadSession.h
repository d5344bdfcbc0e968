#pragma once

#include <optional>
#include <string>

#include "protocol/Upload.h"

namespace pindrel {

struct FileDialogSetup;
class DeviceLink;
class Gauge;
class HexLoader;
class StatusBar;
struct Target;

// Everything the "1. Upload new Firmware" button reaches.
struct UploadSession {
    DeviceLink& link;
    HexLoader& loader;
    StatusBar& status;
    Gauge& gauge;
    const Target& target;
    UploadOptions options{};
};

// How the button's file dialog is set up; the caller shows it.
const FileDialogSetup& uploadFileDialog();

// The whole button once the file dialog has answered: the chosen path replaces the loader's
// file name (a cancelled dialog keeps the last one), then the load, then FlashImage.
UploadResult Button45Click(UploadSession& session, const std::optional<std::string>& chosen);

} // namespace pindrel
