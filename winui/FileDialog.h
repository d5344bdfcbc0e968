#pragma once

#include <optional>
#include <string>

#include <windows.h>

#include "report/Frontend.h"

namespace pindrel::win {

// The open-file dialog as the setup asks for it; the chosen path in UTF-8, or nothing when
// cancelled.
std::optional<std::string> askForOpenFile(HWND owner, const FileDialogSetup& setup);

} // namespace pindrel::win
