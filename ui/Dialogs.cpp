/*
 * Carries the title and full-stop rules of window/WindowText.h over to QString and shows modal OK
 * boxes captioned with the program's title.
 */
#include "ui/Dialogs.h"

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>

#include "window/WindowText.h"

namespace pindrel {

QString programTitle(const QString& executablePath)
{
    // The std::string argument picks the overload from window/WindowText.h; QString has no
    // implicit conversion from std::string, so this cannot call itself.
    return QString::fromStdString(pindrel::programTitle(executablePath.toStdString()));
}

QString programTitle()
{
    return programTitle(QCoreApplication::applicationFilePath());
}

QString withFullStop(const QString& text)
{
    return QString::fromStdString(pindrel::withFullStop(text.toStdString()));
}

namespace {
void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& text)
{
    QMessageBox box(icon, programTitle(), text, QMessageBox::Ok, parent);
    box.exec();
}
} // namespace

void showMessageBox(QWidget* parent, const QString& text)
{
    showBox(parent, QMessageBox::NoIcon, text);
}

void showErrorDialog(QWidget* parent, const QString& errorText)
{
    showBox(parent, QMessageBox::Critical, errorText);
}

} // namespace pindrel
