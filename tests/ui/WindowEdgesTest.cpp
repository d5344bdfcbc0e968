#include <functional>
#include <memory>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>

#include "WindowTestSupport.h"
#include "device/sim/SimulatedUsb.h"
#include "support/UnopenableUsb.h"
#include "ui/GaugeWidget.h"
#include "ui/Tbootloader.h"
#include "wire/Commands.h"

using namespace pindrel;
using namespace pindrel::windowtest;
using pindrel::test::UnopenableUsb;

namespace {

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

// The window at the edges of its work: a reset that does not arrive, a board that does not
// open, input and a close request during an upload, a file given on the command line.
class WindowEdgesTest : public QObject {
    Q_OBJECT

  private:
    using Fixture = WindowFixture;

    QString writeFile(const QString& name, const QByteArray& content)
    {
        return windowtest::writeFile(m_dir, name, content);
    }

    QTemporaryDir m_dir;

  private slots:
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
        usb.attach(kTargets[0].flashSize);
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
        settle(w);
        QCOMPARE(w.DetectProblem->text(), shown);
        QVERIFY(w.DetectProblem->isVisible());

        // Fixed, the bootloader panel comes and the line goes.
        usb.denied = false;
        QTest::mouseClick(w.Button1, Qt::LeftButton);
        settle(w);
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
        // Held twenty exchanges into the write pass, the worker is surely inside the upload and
        // the gauge already shows its progress.
        Fixture f(true, 44);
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
            bool delivered = false;
        } during;
        QScrollBar* scroll = w.Memo18->verticalScrollBar();
        w.model().setAutomaticFile(QFile::encodeName(path).toStdString());
        // Delivered by the event loop while the worker uploads.
        auto whileHeld = [&] {
            {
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
                during.delivered = true;
            }
        };

        // Pressed without taking the focus from the log.
        w.Button45->click();
        f.gate.waitUntilHeld();
        // The window paints while the worker uploads.
        QTRY_VERIFY(gaugePaints.count > 0);
        QVERIFY(w.BootGauge->isVisible());
        QTimer::singleShot(0, &w, whileHeld);
        QTRY_VERIFY(during.delivered);
        f.gate.release();
        settle(w);

        QVERIFY(during.running);
        QVERIFY(during.scrollable);
        QCOMPARE(during.reached.join(", "), QString());
        QCOMPARE(w.targetIndex(), 0);
        QVERIFY(!f.model()->resetReceived());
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
        w.model().setAutomaticFile(QFile::encodeName(path).toStdString());
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.Button45->setFocus();

        QTest::keyClick(w.Button45, Qt::Key_Space);
        settle(w);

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
            settle(w);
            QCOMPARE(first.shown, 1);
            QCOMPARE(first.selectedFiles, QStringList{path});
            QCOMPARE(first.directory, m_dir.path());
            QVERIFY(w.lastUpload() && w.lastUpload()->ok());
            QCOMPARE(f.model()->flash()[0x800], 0x01);
        }

        // Only the first dialog: later ones start from the pattern again.
        FileDialogCatcher second([](QFileDialog& d) { d.reject(); });
        QTest::mouseClick(w.Button45, Qt::LeftButton);
        settle(w);
        QCOMPARE(second.shown, 1);
        QVERIFY(!second.selectedFiles.contains(path));
    }
};

QTEST_MAIN(WindowEdgesTest)
#include "WindowEdgesTest.moc"
#include "wire/Targets.h"
