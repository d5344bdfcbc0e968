#pragma once

#include <QString>

class QWidget;

namespace pindrel {

// The rules of window/WindowText.h for Qt's strings. The title captions every box.
QString programTitle(const QString& executablePath);
QString programTitle();

QString withFullStop(const QString& text);

// A modal box with the text and an OK button; returns once it has been dismissed.
void showMessageBox(QWidget* parent, const QString& text);

// The dialog for an action abandoned by an error, its text as the model gives it: error
// icon, OK button.
void showErrorDialog(QWidget* parent, const QString& errorText);

} // namespace pindrel
