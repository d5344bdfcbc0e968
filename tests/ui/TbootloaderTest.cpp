#include <functional>
#include <memory>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>

#include "device/sim/SimulatedUsb.h"
#include "protocol/Commands.h"
#include "report/Frontend.h"
#include "ui/Dialogs.h"
#include "ui/GaugeWidget.h"
#include "ui/Tbootloader.h"

using namespace pindrel;

namespace {

const QStringList kInitialLines = {
    "Upload new Firmware",
    "=================",
    "",
    "press the \"Upload new Firmware\" button to select the HEX",
    "-File with the new firmware (e.g. xxxx.hex)",
};

QStringList memoLines(const Tbootloader& window)
{
    return window.Memo18->toPlainText().split(QLatin1Char('\n'));
}

QStringList withInitialLines(const QStringList& lines)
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

// The upload's file choice, answered without a dialog; `during` runs inside the upload.
class StubChooser : public FileChooser {
  public:
    explicit StubChooser(QString path, std::function<void()> during = {}) : m_path(std::move(path)), m_during(during) {}
    std::optional<std::string> chooseFile(const FileDialogSetup& setup) override
    {
        setups.push_back(setup);
        if (m_during)
            m_during();
        return QFile::encodeName(m_path).toStdString();
    }
    std::vector<FileDialogSetup> setups;

  private:
    QString m_path;
    std::function<void()> m_during;
};

// A bootloader that is counted but does not open, as one without permission or in use by
// another program; the backend knows the reason and the fix, or not.
class UnopenableUsb : public SimulatedUsbLibrary {
  public:
    UsbHandle _MPUSBOpen(std::uint32_t instance, const char* deviceId, const char* endpoint, std::uint32_t direction,
                         std::uint32_t reserved) override
    {
        m_failed = denied;
        if (!denied)
            return SimulatedUsbLibrary::_MPUSBOpen(instance, deviceId, endpoint, direction, reserved);
        return kInvalidHandle;
    }
    std::uint32_t GetLastError() override
    {
        return m_failed ? ERROR_ACCESS_DENIED : SimulatedUsbLibrary::GetLastError();
    }
    std::string lastErrorHint() override { return m_failed ? hint : std::string(); }

    bool denied = true;
    std::string hint;

  private:
    bool m_failed = false;
};

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

} // namespace

class TbootloaderTest : public QObject {
    Q_OBJECT

  private:
    // A window on a simulated USB library with a PIC18F2550 bootloader attached or not, after
    // its start-up detection, shown.
    struct Fixture {
        explicit Fixture(bool attached)
        {
            if (attached)
                deviceId = usb.attach(BootloaderModel::kFlash2550);
            window = std::make_unique<Tbootloader>(usb);
            window->FormCreate();
            window->show();
        }
        std::shared_ptr<BootloaderModel> model() const { return usb.model(0); }
        SimulatedUsbLibrary usb;
        int deviceId = 0;
        std::unique_ptr<Tbootloader> window;
    };

    QString writeFile(const QString& name, const QByteArray& content)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    QTemporaryDir m_dir;

  private slots:
    void controlsSitWhereTheFormPutsThem_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("StatusBar1") << "StatusBar1"
                                    << "bootloader" << QRect(0, 263, 569, 23);
        QTest::newRow("Button1") << "Button1"
                                 << "bootloader" << QRect(112, 56, 361, 81);
        QTest::newRow("BootGroupBox") << "BootGroupBox"
                                      << "bootloader" << QRect(8, 16, 553, 201);
        QTest::newRow("BootGauge") << "BootGauge"
                                   << "BootGroupBox" << QRect(16, 24, 305, 17);
        QTest::newRow("Memo18") << "Memo18"
                                << "BootGroupBox" << QRect(16, 48, 305, 137);
        QTest::newRow("TargetRadioGroup") << "TargetRadioGroup"
                                          << "BootGroupBox" << QRect(336, 16, 201, 57);
        QTest::newRow("Button45") << "Button45"
                                  << "BootGroupBox" << QRect(336, 88, 201, 33);
        QTest::newRow("Label6") << "Label6"
                                << "BootGroupBox" << QRect(432, 128, 15, 24);
        QTest::newRow("Button44") << "Button44"
                                  << "BootGroupBox" << QRect(336, 160, 201, 25);
        QTest::newRow("Button2") << "Button2"
                                 << "bootloader" << QRect(344, 224, 201, 33);
    }
    void controlsSitWhereTheFormPutsThem()
    {
        QFETCH(QString, name);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        Fixture f(true);
        auto* control = f.window->findChild<QWidget*>(name);
        QVERIFY(control);
        QCOMPARE(control->parentWidget()->objectName(), parent);
        QCOMPARE(control->geometry(), geometry);
    }

    void captionsAndFonts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<bool>("bold");
        QTest::newRow("Button1") << "Button1"
                                 << "detect bootloader" << 19 << true;
        QTest::newRow("BootGroupBox") << "BootGroupBox"
                                      << "Bootloader functions" << 11 << false;
        QTest::newRow("TargetRadioGroup") << "TargetRadioGroup"
                                          << "Target" << 11 << false;
        QTest::newRow("Button45") << "Button45"
                                  << "1. Upload new Firmware" << 13 << false;
        QTest::newRow("Label6") << "Label6"
                                << "V" << 19 << true;
        QTest::newRow("Button44") << "Button44"
                                  << "2. Reset" << 11 << false;
        QTest::newRow("Button2") << "Button2"
                                 << "End" << 11 << false;
    }
    void captionsAndFonts()
    {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(int, pixelSize);
        QFETCH(bool, bold);
        Fixture f(true);
        auto* control = f.window->findChild<QWidget*>(name);
        QVERIFY(control);
        QString text;
        if (auto* button = qobject_cast<QAbstractButton*>(control))
            text = button->text();
        else if (auto* box = qobject_cast<QGroupBox*>(control))
            text = box->title();
        else if (auto* label = qobject_cast<QLabel*>(control))
            text = label->text();
        QCOMPARE(text, caption);
        QCOMPARE(control->font().pixelSize(), pixelSize);
        QCOMPARE(control->font().bold(), bold);
    }

    void windowAndItsSettings()
    {
        Fixture f(true);
        Tbootloader& w = *f.window;
        QCOMPARE(w.windowTitle(), QStringLiteral("Pindrel 2.0"));
        QCOMPARE(w.size(), QSize(569, 286));
        QCOMPARE(w.pos(), QPoint(414, 267));
        QCOMPARE(w.font().pixelSize(), 11);
        QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(w.windowFlags() & Qt::WindowMaximizeButtonHint);

        QVERIFY(w.StatusBar1->isSizeGripEnabled());
        // The system's status-bar font, not the form's.
        QCOMPARE(w.StatusBar1->font().family(), QApplication::font(w.StatusBar1).family());
        QCOMPARE(w.StatusBar1->font().pointSizeF(), QApplication::font(w.StatusBar1).pointSizeF());
        QCOMPARE(w.statusPanel(0)->width(), 200);
        QVERIFY(w.statusPanel(1)->width() >= 50);
        QVERIFY(w.statusPanel(0)->text().isEmpty());

        QCOMPARE(w.TargetRadioGroup->findChildren<QRadioButton*>().size(), 2);
        QCOMPARE(w.targetItem(0)->text(), QStringLiteral("PIC18F2550 / 4555"));
        QCOMPARE(w.targetItem(1)->text(), QStringLiteral("PIC18F2455 / 4455"));
        QCOMPARE(w.targetIndex(), 0);

        QVERIFY(w.BootGauge->isHidden());
        QCOMPARE(w.BootGauge->progress(), 0);
        QCOMPARE(w.BootGauge->foreColor(), QColor(0, 0, 255));

        QCOMPARE(w.Memo18->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(w.Memo18->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QVERIFY(!w.Memo18->isReadOnly());
        QCOMPARE(w.OpenDialog1->parent(), &w);
    }

    void creationOrderIsStackingOrder()
    {
        Fixture f(true);
        Tbootloader& w = *f.window;
        auto names = [](const QObject* parent) {
            QStringList list;
            for (const QObject* child : parent->children())
                if (!child->objectName().isEmpty() && child->isWidgetType())
                    list << child->objectName();
            return list;
        };
        QCOMPARE(names(&w),
                 (QStringList{"StatusBar1", "Button1", "DetectProblem", "BootGroupBox", "Button2", "OpenDialog1"}));
        QCOMPARE(names(w.BootGroupBox),
                 (QStringList{"BootGauge", "Memo18", "TargetRadioGroup", "Button45", "Label6", "Button44"}));

        // The panel covers Button1 and the detection's problem line completely and lies on top.
        QVERIFY(w.BootGroupBox->geometry().contains(w.Button1->geometry()));
        QVERIFY(w.BootGroupBox->geometry().contains(w.DetectProblem->geometry()));
        const QPoint middle = w.Button1->geometry().center();
        QVERIFY(w.BootGroupBox->isAncestorOf(w.childAt(middle)) || w.childAt(middle) == w.BootGroupBox);
        const QImage covered = w.grab(w.BootGroupBox->geometry()).toImage();
        w.Button1->hide();
        QCOMPARE(w.grab(w.BootGroupBox->geometry()).toImage(), covered);
        w.Button1->show();
        w.BootGroupBox->hide();
        QCOMPARE(w.childAt(middle), w.Button1);
    }

    void initialLogBeforeStartUp()
    {
        SimulatedUsbLibrary usb;
        Tbootloader window(usb);
        QCOMPARE(memoLines(window), kInitialLines);
    }

    void startUpFaces_data()
    {
        QTest::addColumn<bool>("attached");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("no device") << false << withInitialLines({"", "##  NO device detected!"});
        QTest::newRow("bootloader") << true << withInitialLines({"", "-- Bootloader, V. 2"});
    }
    void startUpFaces()
    {
        QFETCH(bool, attached);
        QFETCH(QStringList, lines);
        SimulatedUsbLibrary usb;
        if (attached)
            usb.attach(BootloaderModel::kFlash2550);
        Tbootloader window(usb);
        window.FormCreate();
        // The face is settled before the window is shown.
        QCOMPARE(window.BootGroupBox->isHidden(), !attached);
        window.show();
        QCOMPARE(window.BootGroupBox->isVisible(), attached);
        QVERIFY(window.Button1->isVisible());
        QVERIFY(window.Button2->isVisible());
        QCOMPARE(memoLines(window), lines);
    }

    void detectAfterAttachingSwitchesFace()
    {
        Fixture f(false);
        Tbootloader& w = *f.window;
        QVERIFY(!w.BootGroupBox->isVisible());
        const int id = f.usb.attach(BootloaderModel::kFlash2550);
        QTest::mouseClick(w.Button1, Qt::LeftButton);
        QVERIFY(w.BootGroupBox->isVisible());
        QCOMPARE(memoLines(w), withInitialLines({"", "##  NO device detected!", "-- Bootloader, V. 2"}));

        // Covered by the panel, Button1 is still pressed from the keyboard.
        f.usb.detach(id);
        w.Button1->setFocus();
        QTest::keyClick(w.Button1, Qt::Key_Space);
        QVERIFY(!w.BootGroupBox->isVisible());
        QCOMPARE(memoLines(w).last(), QStringLiteral("##  NO device detected!"));
    }

    void tabOrder()
    {
        Fixture f(true);
        Tbootloader& w = *f.window;
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.Memo18->setFocus();
        QWidgetList seen{QApplication::focusWidget()};
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen << QApplication::focusWidget();
        }
        // The radio group is one stop, at its selected item.
        const QWidgetList expected{w.Memo18, w.Button44, w.Button45, w.targetItem(0), w.Button1, w.Button2};
        QCOMPARE(seen, expected);
    }

    void resizeKeepsControlsAndDocksStatusBar()
    {
        Fixture f(true);
        Tbootloader& w = *f.window;
        w.resize(800, 400);
        QCOMPARE(w.StatusBar1->geometry(), QRect(0, 377, 800, 23));
        QCOMPARE(w.BootGroupBox->geometry(), QRect(8, 16, 553, 201));
        QCOMPARE(w.Button2->geometry(), QRect(344, 224, 201, 33));
    }

    void resetLogsItsThreeLines()
    {
        Fixture f(true);
        Tbootloader& w = *f.window;
        QTest::mouseClick(w.Button44, Qt::LeftButton);
        QVERIFY(f.model()->resetReceived());
        QCOMPARE(memoLines(w), withInitialLines({"", "-- Bootloader, V. 2", "", " ", "finished"}));
        QVERIFY(w.BootGroupBox->isVisible());
    }

    void uploadEndsWithOkAndHiddenGauge()
    {
        Fixture f(true);
        Tbootloader& w = *f.window;
        const QString path = writeFile("fw.hex", ":020800000102F3\r\n:00000001FF\r\n");
        StubChooser chooser(path);
        w.setFileChooser(&chooser);
        QSignalSpy ended(&w, &Tbootloader::uploadEnded);

        QTest::mouseClick(w.Button45, Qt::LeftButton);

        QCOMPARE(ended.size(), 1);
        QVERIFY(w.lastUpload() && w.lastUpload()->ok());
        QCOMPARE(chooser.setups.size(), 1u);
        QCOMPARE(chooser.setups[0].title, std::string("load HEX-File"));
        QCOMPARE(chooser.setups[0].filter, std::string("*.hex"));
        QCOMPARE(chooser.setups[0].initialName, std::string("*.hex"));
        QVERIFY(!chooser.setups[0].mustExist);

        const QStringList lines = memoLines(w);
        QVERIFY(lines.contains(QStringLiteral("HEX-file-name : fw.hex")));
        QCOMPARE(lines.mid(lines.size() - 3),
                 (QStringList{"OK", "now remove the jumper (if there is one)", "then press the \"RESET\" button"}));
        QVERIFY(w.BootGauge->isHidden());
        QCOMPARE(w.Memo18->verticalScrollBar()->value(), w.Memo18->verticalScrollBar()->maximum());
        QVERIFY(w.Memo18->verticalScrollBar()->maximum() > 0);
        QCOMPARE(w.statusPanel(0)->text(), QStringLiteral("fw.hex"));
        QCOMPARE(f.model()->flash()[0x800], 0x01);
        QCOMPARE(f.model()->flash()[0x801], 0x02);
        QCOMPARE(f.model()->eeprom()[0xFE], 0x00);
        QCOMPARE(f.model()->eeprom()[0xFF], 0x00);
        QVERIFY(!w.uploadRunning());
    }

    void loadErrorShowsStatusAndMessageBox()
    {
        Fixture f(true);
        Tbootloader& w = *f.window;
        const QString path = m_dir.filePath("missing.hex");
        StubChooser chooser(path);
        w.setFileChooser(&chooser);
        f.model()->clearHistory();
        BoxCatcher catcher;

        w.Button45Click();

        QCOMPARE(w.statusPanel(1)->text(), QStringLiteral("!! file load ERROR !!"));
        QCOMPARE(catcher.boxes.size(), 1);
        const CaughtBox& box = catcher.boxes.first();
        QCOMPARE(box.text, "HEX-File  " + path + "  nicht gefunden");
        QCOMPARE(box.title, programTitle());
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(memoLines(w).last(), QStringLiteral("## HEX-file  missing.hex don't exists"));
        QVERIFY(f.model()->requests().empty());
    }

    void cancelledFileDialogLoadsNothing()
    {
        Fixture f(true);
        Tbootloader& w = *f.window;
        f.model()->clearHistory();
        FileDialogCatcher dialog([](QFileDialog& d) { d.reject(); });

        QTest::mouseClick(w.Button45, Qt::LeftButton);

        QCOMPARE(dialog.shown, 1);
        QCOMPARE(dialog.title, QStringLiteral("load HEX-File"));
        QCOMPARE(dialog.nameFilters, QStringList{"*.hex"});
        QCOMPARE(dialog.fileMode, QFileDialog::AnyFile);
        QCOMPARE(dialog.acceptMode, QFileDialog::AcceptOpen);
        QCOMPARE(memoLines(w), withInitialLines({"", "-- Bootloader, V. 2", "", "HEX-file-name : "}));
        QVERIFY(w.statusPanel(0)->text().isEmpty());
        QVERIFY(f.model()->requests().empty());
    }

    void patternAsNameFiltersAndAsksAgain()
    {
        Fixture f(true);
        Tbootloader& w = *f.window;
        FileDialogCatcher dialog([](QFileDialog& d) {
            QTest::mouseClick(d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open), Qt::LeftButton);
        });
        BoxCatcher boxes;

        QTest::mouseClick(w.Button45, Qt::LeftButton);

        // Open with the initial "*.hex" left the dialog up; the catcher then cancelled it.
        QCOMPARE(dialog.shown, 2);
        QVERIFY(boxes.boxes.isEmpty());
        QCOMPARE(memoLines(w).last(), QStringLiteral("HEX-file-name : "));
    }

    void fileDialogAcceptsAMissingFile()
    {
        Fixture f(true);
        Tbootloader& w = *f.window;
        const QString path = m_dir.filePath("gone.hex");
        FileDialogCatcher dialog([&](QFileDialog& d) {
            d.selectFile(path);
            QTest::mouseClick(d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open), Qt::LeftButton);
        });
        BoxCatcher boxes;

        QTest::mouseClick(w.Button45, Qt::LeftButton);

        QCOMPARE(dialog.shown, 1);
        QCOMPARE(w.statusPanel(0)->text(), QStringLiteral("gone.hex"));
        QCOMPARE(boxes.boxes.size(), 1);
        QCOMPARE(boxes.boxes.first().text, "HEX-File  " + path + "  nicht gefunden");
    }

    void parseErrorShowsErrorDialogAndWindowStaysUsable()
    {
        Fixture f(true);
        Tbootloader& w = *f.window;
        // No end-of-file record.
        const QString path = writeFile("cut.hex", ":020800000102F3\r\n");
        StubChooser chooser(path);
        w.setFileChooser(&chooser);
        f.model()->clearHistory();
        BoxCatcher catcher;

        QTest::mouseClick(w.Button45, Qt::LeftButton);

        QCOMPARE(catcher.boxes.size(), 1);
        const CaughtBox& box = catcher.boxes.first();
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.title, programTitle());
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(box.text.contains(QStringLiteral("cut.hex")));
        QVERIFY(box.text.endsWith(QLatin1Char('.')));
        QVERIFY(!w.lastUpload());
        QVERIFY(f.model()->requests().empty());

        // Usable afterwards: input reaches the window again.
        QVERIFY(!w.uploadRunning());
        QTest::mouseClick(w.Button44, Qt::LeftButton);
        QCOMPARE(memoLines(w).last(), QStringLiteral("finished"));
        QVERIFY(w.isVisible());
    }

    void uploadKeepsWindowAliveRefusesInputAndDefersClose()
    {
        Fixture f(true);
        Tbootloader& w = *f.window;
        const QString path = writeFile("fw.hex", ":020800000102F3\r\n:00000001FF\r\n");
        bool deliveredWhileRunning = false;
        bool closeAccepted = true;
        StubChooser chooser(path, [&] {
            QMetaObject::invokeMethod(
                &w, [&] { deliveredWhileRunning = w.uploadRunning(); }, Qt::QueuedConnection);
            QTest::mouseClick(w.Button44, Qt::LeftButton);
            QTest::keyClick(w.Memo18, Qt::Key_X);
            closeAccepted = w.close();
        });
        w.setFileChooser(&chooser);

        QTest::mouseClick(w.Button45, Qt::LeftButton);

        QVERIFY(deliveredWhileRunning);
        QVERIFY(!f.model()->resetReceived());
        QVERIFY(!memoLines(w).contains(QStringLiteral("finished")));
        // The memo holds its first lines and the log, and no typed character.
        QStringList logged;
        for (const std::string& line : w.log().lines())
            logged << QString::fromStdString(line);
        QCOMPARE(memoLines(w), withInitialLines(logged));
        QVERIFY(!closeAccepted);
        QVERIFY(w.lastUpload() && w.lastUpload()->ok());
        // The deferred close came once the upload had ended.
        QVERIFY(!w.isVisible());
    }

    void resetThatDoesNotReachTheDeviceNamesTheFailure_data()
    {
        QTest::addColumn<bool>("unplug");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("write fails") << false << "## the reset command did not reach the device, error code 31"
                                     << QStringList{"Error Code :31"};
        QTest::newRow("unplugged") << true << "## the reset command did not reach the device, error code 2"
                                   << QStringList{};
    }
    void resetThatDoesNotReachTheDeviceNamesTheFailure()
    {
        QFETCH(bool, unplug);
        QFETCH(QString, line);
        QFETCH(QStringList, boxes);
        Fixture f(true);
        Tbootloader& w = *f.window;
        const std::shared_ptr<BootloaderModel> model = f.model();
        if (unplug)
            f.usb.detach(f.deviceId);
        else
            f.usb.addFault({SimFault::Kind::WriteFail, f.usb.exchangeCount() + 1});
        BoxCatcher catcher;

        QTest::mouseClick(w.Button44, Qt::LeftButton);

        QVERIFY(!model->resetReceived());
        QCOMPARE(memoLines(w), withInitialLines({"", "-- Bootloader, V. 2", "", " ", line}));
        QStringList shown;
        for (const CaughtBox& box : catcher.boxes)
            shown << box.text;
        QCOMPARE(shown, boxes);
    }

    void unopenableDeviceShowsReasonOnDetectFace_data()
    {
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("shown");
        const QString permission =
            "No permission to open the bootloader at 1:7 (/dev/bus/usb/001/007). Install the udev rule "
            "70-pindrel.rules, which gives the desktop user access: sudo cmake --install on the build puts it into "
            "/usr/lib/udev/rules.d, or from the source tree sudo cp packaging/udev/70-pindrel.rules "
            "/etc/udev/rules.d/; then run sudo udevadm control --reload-rules && sudo udevadm trigger and plug the "
            "device in again.";
        const QString busy = "The bootloader at 1:7 is in use by another program; close that program and try again.";
        QTest::newRow("no permission") << permission << permission;
        QTest::newRow("in use") << busy << busy;
        QTest::newRow("no hint") << ""
                                 << "A device with the bootloader's ID 04D8:FF0B is attached, but access to it was "
                                    "denied: another program may be using it, or this user lacks the permission.";
    }
    void unopenableDeviceShowsReasonOnDetectFace()
    {
        QFETCH(QString, hint);
        QFETCH(QString, shown);
        UnopenableUsb usb;
        usb.attach(BootloaderModel::kFlash2550);
        usb.hint = hint.toStdString();
        Tbootloader w(usb);
        w.FormCreate();
        w.show();

        // The face shown is "detect bootloader", and on it, uncovered, the reason and the fix.
        QVERIFY(!w.BootGroupBox->isVisible());
        QVERIFY(w.Button1->isVisible());
        QVERIFY(w.DetectProblem->isVisible());
        QCOMPARE(w.DetectProblem->text(), shown);
        QCOMPARE(w.childAt(w.DetectProblem->geometry().center()), w.DetectProblem);
        QVERIFY(w.DetectProblem->heightForWidth(w.DetectProblem->width()) <= w.DetectProblem->height());

        // Detecting again says it again, although the log names the hint only once.
        QTest::mouseClick(w.Button1, Qt::LeftButton);
        QCOMPARE(w.DetectProblem->text(), shown);
        QVERIFY(w.DetectProblem->isVisible());

        // Fixed, the bootloader panel comes and the line goes.
        usb.denied = false;
        QTest::mouseClick(w.Button1, Qt::LeftButton);
        QVERIFY(w.BootGroupBox->isVisible());
        QVERIFY(!w.DetectProblem->isVisible());
    }

    void missingDeviceLeavesDetectFaceAsItWas()
    {
        Fixture f(false);
        QVERIFY(!f.window->BootGroupBox->isVisible());
        QVERIFY(!f.window->DetectProblem->isVisible());
    }

    void uploadHoldsOffEveryInputAndClosesAtItsEnd()
    {
        Fixture f(true);
        Tbootloader& w = *f.window;
        const QString path = writeFile("fw.hex", ":020800000102F3\r\n:00000001FF\r\n");
        // Enough lines that the log can scroll.
        for (int i = 0; i < 20; ++i)
            w.log().add("line " + std::to_string(i));
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // The focus in the log, where keys and an input method would write.
        w.Memo18->setFocus();
        QCOMPARE(QGuiApplication::focusObject(), w.Memo18);
        QSignalSpy resetClicks(w.Button44, &QPushButton::clicked);
        PaintCounter gaugePaints(w.BootGauge);

        struct During {
            bool running = false;
            bool scrollable = false;
            QStringList reached; // the inputs that changed something
            bool closeAccepted = true;
            bool openAfterClose = false;
        } during;
        QScrollBar* scroll = w.Memo18->verticalScrollBar();
        StubChooser chooser(path, [&] {
            // Delivered from the upload's own event processing, between its progress steps.
            QTimer::singleShot(0, &w, [&] {
                during.running = w.uploadRunning();
                scroll->setValue(scroll->maximum() / 2);
                during.scrollable = scroll->value() > 0;
                // Each input against the state just before it: the log's text and scroll
                // position, the target choice, the clicks on "2. Reset".
                auto send = [&](const QString& input, const std::function<void()>& deliver) {
                    const QString memo = w.Memo18->toPlainText();
                    const int scrolled = scroll->value();
                    const int target = w.targetIndex();
                    const qsizetype clicks = resetClicks.size();
                    deliver();
                    if (w.Memo18->toPlainText() != memo || scroll->value() != scrolled || w.targetIndex() != target ||
                        resetClicks.size() != clicks)
                        during.reached << input;
                };
                send("input method", [&] {
                    // An input method commits into whatever has the focus.
                    QInputMethodEvent commit;
                    commit.setCommitString(QStringLiteral("typed"));
                    QObject* focus = QGuiApplication::focusObject();
                    QApplication::sendEvent(focus ? focus : &w, &commit);
                });
                send("key to the window", [&] { QTest::keyClick(w.windowHandle(), Qt::Key_X); });
                send("key to the log", [&] { QTest::keyClick(w.Memo18, Qt::Key_Y); });
                send("key to the radio item", [&] { QTest::keyClick(w.targetItem(1), Qt::Key_Space); });
                send("wheel", [&] {
                    const QPoint inMemo = w.Memo18->viewport()->rect().center();
                    QWheelEvent wheel(inMemo, w.Memo18->viewport()->mapToGlobal(inMemo), QPoint(), QPoint(0, -120),
                                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                    QApplication::sendEvent(w.Memo18->viewport(), &wheel);
                });
                w.targetItem(0)->setChecked(true);
                send("click on the radio item", [&] { QTest::mouseClick(w.targetItem(1), Qt::LeftButton); });
                send("click on 2. Reset", [&] { QTest::mouseClick(w.Button44, Qt::LeftButton); });

                during.closeAccepted = w.close();
                during.openAfterClose = w.isVisible();
            });
        });
        w.setFileChooser(&chooser);

        // Pressed without taking the focus from the log.
        w.Button45->click();

        QVERIFY(during.running);
        QVERIFY(during.scrollable);
        QCOMPARE(during.reached.join(", "), QString());
        QCOMPARE(w.targetIndex(), 0);
        QVERIFY(!f.model()->resetReceived());
        QVERIFY(gaugePaints.count > 0);
        // The close waited for the end of the upload, then came.
        QVERIFY(!during.closeAccepted);
        QVERIFY(during.openAfterClose);
        QVERIFY(w.lastUpload() && w.lastUpload()->ok());
        QVERIFY(!w.isVisible());
        QStringList logged;
        for (const std::string& line : w.log().lines())
            logged << QString::fromStdString(line);
        QCOMPARE(memoLines(w), withInitialLines(logged));
        // The controls take input again.
        QVERIFY(w.Button44->isEnabled() && w.Memo18->isEnabled());
    }

    void uploadGivesTheFocusBack()
    {
        Fixture f(true);
        Tbootloader& w = *f.window;
        const QString path = writeFile("fw.hex", ":020800000102F3\r\n:00000001FF\r\n");
        StubChooser chooser(path);
        w.setFileChooser(&chooser);
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.Button45->setFocus();

        QTest::keyClick(w.Button45, Qt::Key_Space);

        QVERIFY(w.lastUpload() && w.lastUpload()->ok());
        QCOMPARE(QApplication::focusWidget(), w.Button45);
        QVERIFY(w.Memo18->isEnabled());
    }

    void fileFromTheCommandLineIsTheDialogsFirstChoice()
    {
        Fixture f(true);
        Tbootloader& w = *f.window;
        const QString path = writeFile("given.hex", ":020800000102F3\r\n:00000001FF\r\n");
        w.preselectFile(path);
        QCoreApplication::processEvents();
        // Detection only: nothing else goes out before the press.
        QCOMPARE(f.model()->requests().size(), 1u);
        QCOMPARE(f.model()->requests()[0].command, std::uint8_t{CmdReadVersion});
        QVERIFY(!w.lastUpload());

        {
            FileDialogCatcher first([](QFileDialog& d) {
                QTest::mouseClick(d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open), Qt::LeftButton);
            });
            QTest::mouseClick(w.Button45, Qt::LeftButton);
            QCOMPARE(first.shown, 1);
            QCOMPARE(first.selectedFiles, QStringList{path});
            QCOMPARE(first.directory, m_dir.path());
            QVERIFY(w.lastUpload() && w.lastUpload()->ok());
            QCOMPARE(f.model()->flash()[0x800], 0x01);
        }

        // Only the first dialog: later ones start from the pattern again.
        FileDialogCatcher second([](QFileDialog& d) { d.reject(); });
        QTest::mouseClick(w.Button45, Qt::LeftButton);
        QCOMPARE(second.shown, 1);
        QVERIFY(!second.selectedFiles.contains(path));
    }
};

QTEST_MAIN(TbootloaderTest)
#include "TbootloaderTest.moc"
