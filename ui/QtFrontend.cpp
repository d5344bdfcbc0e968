#include "ui/QtFrontend.h"

#include <utility>

#include <QColor>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>

#include "ui/Dialogs.h"
#include "ui/GaugeWidget.h"

namespace pindrel {

QString toQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void QtMessageBox::showMessage(std::string_view text)
{
    showMessageBox(m_parent, toQString(text));
}

void QtStatusBar::setPanelText(int panel, std::string_view text)
{
    if (panel == 0 || panel == 1)
        m_panels[panel]->setText(toQString(text));
}

void QtGauge::setGaugeVisible(bool visible)
{
    m_gauge->setVisible(visible);
}

void QtGauge::setGaugeColor(GaugeColor color)
{
    m_gauge->setForeColor(QColor(color.red, color.green, color.blue));
}

void QtGauge::setProgress(int percent, std::int32_t)
{
    m_gauge->setProgress(percent);
    // The operation does not return to the event loop between steps; paint now.
    m_gauge->repaint();
    if (m_afterRepaint)
        m_afterRepaint();
}

void QtBootPanel::setBootPanelVisible(bool visible)
{
    m_panel->setVisible(visible);
}

std::optional<std::string> QtFileChooser::chooseFile(const FileDialogSetup& setup)
{
    m_dialog->setWindowTitle(toQString(setup.title));
    m_dialog->setNameFilter(toQString(setup.filter));
    m_dialog->setAcceptMode(QFileDialog::AcceptOpen);
    m_dialog->setFileMode(setup.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    if (m_preselected.isEmpty()) {
        m_dialog->selectFile(toQString(setup.initialName));
    } else {
        const QFileInfo preselected(std::exchange(m_preselected, QString()));
        m_dialog->setDirectory(preselected.absolutePath());
        m_dialog->selectFile(preselected.absoluteFilePath());
    }
    for (;;) {
        if (m_dialog->exec() != QDialog::Accepted)
            return std::nullopt;
        const QStringList files = m_dialog->selectedFiles();
        if (files.isEmpty())
            return std::nullopt;
        const QFileInfo chosen(files.first());
        // The initial name is a pattern; confirmed as it stands, it filters the list and the
        // dialog asks again, as file dialogs with a name box do, instead of naming no file.
        const QString name = chosen.fileName();
        if (!chosen.exists() && (name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?')))) {
            m_dialog->setDirectory(chosen.absolutePath());
            m_dialog->setNameFilter(name);
            m_dialog->selectFile(name);
            continue;
        }
        // The loader opens the path with the C library, which wants the file system's bytes.
        return QFile::encodeName(chosen.filePath()).toStdString();
    }
}

} // namespace pindrel
