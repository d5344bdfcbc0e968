#pragma once

#include <QString>

class QWidget;

namespace pindrel {

// The program's title: the executable's file name without directory and extension, the
// first letter in upper case and every later one in lower case. It captions every box.
QString programTitle(const QString& executablePath);
QString programTitle();

// An error's text as the error dialog shows it: with a full stop when it lacks one.
QString withFullStop(const QString& text);

// A modal box with the text and an OK button; returns once it has been dismissed.
void showMessageBox(QWidget* parent, const QString& text);

// The dialog for an action abandoned by an error: error icon, OK button.
void showErrorDialog(QWidget* parent, const QString& errorText);

} // namespace pindrel
