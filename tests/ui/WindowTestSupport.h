#pragma once

// What the window's tests share: the window on a simulated device, and catchers that answer
// its modal boxes and file dialog as a user would.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "device/sim/SimulatedUsb.h"
#include "support/GateUsb.h"
#include "ui/Tbootloader.h"
#include "wire/Targets.h"

namespace pindrel::windowtest {

inline const QStringList kInitialLines = {
    "Upload new Firmware",
    "=================",
    "",
    "press the \"Upload new Firmware\" button to select the HEX",
    "-File with the new firmware (e.g. xxxx.hex)",
};

inline QStringList memoLines(const Tbootloader& window)
{
    return window.Memo18->toPlainText().split(QLatin1Char('\n'));
}

inline QStringList withInitialLines(const QStringList& lines)
{
    return kInitialLines + lines;
}

// What a modal box showed before the catcher dismissed it with a click on its OK button.
struct CaughtBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Waits in the event loop of every modal box that comes up, notes it and clicks OK, as a
// user would.
class BoxCatcher : public QObject {
  public:
    BoxCatcher()
    {
        connect(&m_poll, &QTimer::timeout, this, [this] { catchBox(); });
        m_poll.start(0);
    }
    QList<CaughtBox> boxes;

  private:
    void catchBox()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        boxes.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    }
    QTimer m_poll;
};

// Answers the window's file dialog once it is up, and notes how it was set up.
class FileDialogCatcher : public QObject {
  public:
    explicit FileDialogCatcher(std::function<void(QFileDialog&)> answer) : m_answer(std::move(answer))
    {
        connect(&m_poll, &QTimer::timeout, this, [this] { catchDialog(); });
        m_poll.start(0);
    }
    int shown = 0;
    QString title;
    QStringList nameFilters;
    QFileDialog::FileMode fileMode = QFileDialog::ExistingFile;
    QFileDialog::AcceptMode acceptMode = QFileDialog::AcceptSave;
    QStringList selectedFiles;
    QString directory;

  private:
    void catchDialog()
    {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // A dialog still up after the answer refused it: close it so the test fails, not hangs.
        if (++shown > 1) {
            dialog->reject();
            return;
        }
        title = dialog->windowTitle();
        nameFilters = dialog->nameFilters();
        fileMode = dialog->fileMode();
        acceptMode = dialog->acceptMode();
        selectedFiles = dialog->selectedFiles();
        directory = dialog->directory().absolutePath();
        m_answer(*dialog);
    }
    std::function<void(QFileDialog&)> m_answer;
    QTimer m_poll;
};

// Runs the event loop until the window's operation has ended and its results are shown.
inline void settle(Tbootloader& window)
{
    QTRY_VERIFY_WITH_TIMEOUT(!window.uploadRunning(), 30000);
}

// A window on a simulated USB library with a PIC18F2550 bootloader attached or not, after
// its start-up detection, shown. With holdAtOpen the gate holds that pipe open (counted from
// the start-up detection's) until released, so a test can act while the worker is surely busy.
struct WindowFixture {
    explicit WindowFixture(bool attached, int holdAtOpen = 0) : gate(usb, holdAtOpen)
    {
        if (attached)
            deviceId = usb.attach(kTargets[0].flashSize);
        window = std::make_unique<Tbootloader>(gate);
        window->FormCreate();
        window->show();
    }
    std::shared_ptr<BootloaderModel> model() const { return usb.model(0); }
    SimulatedUsbLibrary usb;
    test::GateUsb gate;
    int deviceId = 0;
    std::unique_ptr<Tbootloader> window;
};

inline QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

} // namespace pindrel::windowtest
