/*
 * Shows the system's open-file dialog and blocks until it is closed, widening the setup's texts on
 * the way in and narrowing the path on the way out.
 */
#include "winui/FileDialog.h"

#include <algorithm>

#include <commdlg.h>

#include "winui/Utf.h"

namespace pindrel::win {

std::optional<std::string> askForOpenFile(HWND owner, const FileDialogSetup& setup)
{
    std::wstring name = widen(setup.initialName);
    // One buffer holds the offered name and receives the chosen path, hence the generous size.
    name.resize(std::max<std::size_t>(name.size() + 1, 32768), L'\0');
    // The filter is pairs of description and pattern, each ended by a null, the list by two.
    const std::wstring pattern = widen(setup.filter);
    // c_str() supplies the second null that ends the list.
    const std::wstring filter = pattern + L'\0' + pattern + L'\0';
    const std::wstring title = widen(setup.title);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = static_cast<DWORD>(name.size());
    dialog.lpstrTitle = title.c_str();
    // OFN_NOCHANGEDIR keeps browsing from moving the process's current directory.
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | (setup.mustExist ? OFN_FILEMUSTEXIST : 0);
    if (!GetOpenFileNameW(&dialog))
        return std::nullopt;
    return narrow(name.c_str());
}

} // namespace pindrel::win
