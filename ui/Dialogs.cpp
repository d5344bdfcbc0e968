#include "ui/Dialogs.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace pindrel {

QString programTitle(const QString& executablePath)
{
    const QString name = QFileInfo(executablePath).completeBaseName();
    return name.left(1).toUpper() + name.mid(1).toLower();
}

QString programTitle()
{
    return programTitle(QCoreApplication::applicationFilePath());
}

QString withFullStop(const QString& text)
{
    if (text.isEmpty() || text.endsWith(QLatin1Char('.')))
        return text;
    return text + QLatin1Char('.');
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
    showBox(parent, QMessageBox::Critical, withFullStop(errorText));
}

} // namespace pindrel
