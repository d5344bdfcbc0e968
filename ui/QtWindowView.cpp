#include "ui/QtWindowView.h"

#include <QColor>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>

#include "ui/Dialogs.h"
#include "ui/GaugeWidget.h"
#include "ui/Tbootloader.h"

namespace pindrel {

QtWindowView::QtWindowView(Tbootloader& window) : m_window(window), m_fileChooser(window.OpenDialog1) {}

void QtWindowView::showFace(Face face)
{
    m_window.BootGroupBox->setVisible(face == Face::Bootloader);
}

void QtWindowView::setDetectProblem(std::string_view text)
{
    m_window.DetectProblem->setText(toQString(text));
    m_window.DetectProblem->setVisible(!text.empty());
}

void QtWindowView::appendLogLine(std::string_view line)
{
    QPlainTextEdit* memo = m_window.Memo18;
    memo->appendPlainText(toQString(line));
    // The newest line is the one to see, wherever the user had scrolled to.
    QScrollBar* scrollBar = memo->verticalScrollBar();
    scrollBar->setValue(scrollBar->maximum());
}

void QtWindowView::setGaugeVisible(bool visible)
{
    m_window.BootGauge->setVisible(visible);
}

void QtWindowView::setGaugeColor(GaugeColor color)
{
    m_window.BootGauge->setForeColor(QColor(color.red, color.green, color.blue));
}

void QtWindowView::setGaugeProgress(int percent)
{
    m_window.BootGauge->setProgress(percent);
}

void QtWindowView::setStatusPanel(int panel, std::string_view text)
{
    if (QLabel* label = m_window.statusPanel(panel))
        label->setText(toQString(text));
}

void QtWindowView::setControlsEnabled(bool enabled)
{
    if (!enabled)
        m_focus = m_window.focusWidget();
    // Disabled widgets take no mouse, key or wheel input, and they lose the focus, so an input
    // method has nothing to commit into either; they still paint. The dialogs are windows of
    // their own and stay enabled.
    for (QWidget* child : m_window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isWindow())
            child->setEnabled(enabled);
    }
    // Disabling took the focus away; give it back where it was.
    if (enabled && m_focus)
        m_focus->setFocus();
}

std::optional<std::string> QtWindowView::askForFile(const FileDialogSetup& setup)
{
    return m_fileChooser.chooseFile(setup);
}

void QtWindowView::showMessageBox(std::string_view text)
{
    pindrel::showMessageBox(&m_window, toQString(text));
}

void QtWindowView::showErrorDialog(std::string_view text)
{
    pindrel::showErrorDialog(&m_window, toQString(text));
}

void QtWindowView::closeWindow()
{
    m_window.close();
}

void QtWindowView::post(std::function<void()> task)
{
    QMetaObject::invokeMethod(&m_window, std::move(task), Qt::QueuedConnection);
}

} // namespace pindrel
