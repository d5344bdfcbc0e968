#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QString>

#include "report/Frontend.h"

class QFileDialog;

namespace pindrel {

QString toQString(std::string_view text);

// Sets up the window's file dialog as the operation asks and shows it modally. An initial name
// that is a path (not a pattern) opens the dialog in its folder with the file selected.
class QtFileChooser {
  public:
    explicit QtFileChooser(QFileDialog* dialog) : m_dialog(dialog) {}
    // The confirmed full path, or nothing when the user cancelled.
    std::optional<std::string> chooseFile(const FileDialogSetup& setup);

  private:
    QFileDialog* m_dialog;
};

} // namespace pindrel
