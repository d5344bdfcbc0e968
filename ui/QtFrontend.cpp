#include "ui/QtFrontend.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

namespace pindrel {

namespace {

bool isPattern(const QString& name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

} // namespace

QString toQString(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::optional<std::string> QtFileChooser::chooseFile(const FileDialogSetup& setup)
{
    m_dialog->setWindowTitle(toQString(setup.title));
    m_dialog->setNameFilter(toQString(setup.filter));
    m_dialog->setAcceptMode(QFileDialog::AcceptOpen);
    m_dialog->setFileMode(setup.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    const QString initial = QFile::decodeName(QByteArray::fromStdString(setup.initialName));
    if (isPattern(initial)) {
        m_dialog->selectFile(initial);
    } else {
        const QFileInfo preselected(initial);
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
        if (!chosen.exists() && isPattern(name)) {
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
