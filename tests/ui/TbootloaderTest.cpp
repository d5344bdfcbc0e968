/*
 * Drives the bootloader window against a simulated USB library and compares what a user sees,
 * namely geometry, captions, log lines, status panels and dialogs, with fixed expectations. Most
 * tests take a fixture holding window, simulated device and gate, press a control, call settle()
 * so that the work started by the press is over, and only then read the window. The device model
 * is read as well, to show what reached the device. Dialogs are modal, so the objects that catch
 * them are set up before the action that opens them.
 */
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
#include <QtTest>

#include "WindowTestSupport.h"
#include "device/sim/SimulatedUsb.h"
#include "report/Frontend.h"
#include "ui/Dialogs.h"
#include "ui/GaugeWidget.h"
#include "ui/Tbootloader.h"

using namespace pindrel;
using namespace pindrel::windowtest;

// Every test builds its own window and device, so they can run in any order. Only the temporary
// directory is shared; the two tests that write fw.hex there give it the same content.
class TbootloaderTest : public QObject {
    Q_OBJECT

  private:
    using Fixture = WindowFixture;

    QString writeFile(const QString& name, const QByteArray& content)
    {
        // The qualifier is needed: inside the class the plain name finds this member, not the
        // helper of the same name.
        return windowtest::writeFile(m_dir, name, content);
    }

    QTemporaryDir m_dir;

  private slots:
    void controlsSitWhereTheFormPutsThem_data()
    {
        // Positions are relative to the parent named in the row: Label6 at x 432 in BootGroupBox,
        // itself at 8, lies at 440 in the window.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        // Docked at the bottom edge: 263 + 23 gives 286, the window's height.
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
        // findChild searches all levels, so it finds a control under the wrong parent too; that is
        // why the parent is compared separately.
        auto* control = f.window->findChild<QWidget*>(name);
        // A failed QVERIFY returns from the test, so a missing control never reaches the pointer
        // uses below.
        QVERIFY(control);
        QCOMPARE(control->parentWidget()->objectName(), parent);
        QCOMPARE(control->geometry(), geometry);
    }

    void captionsAndFonts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        // Compared in pixels, since a font set in points reports a pixel size of -1 and would fail
        // here.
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
        // The caption is a different property in each kind of widget. A control of any other kind
        // leaves the text empty and fails the comparison.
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
        // Compared in points, the unit in which system fonts are usually given; the form's own
        // font above is set in pixels.
        QCOMPARE(w.StatusBar1->font().pointSizeF(), QApplication::font(w.StatusBar1).pointSizeF());
        QCOMPARE(w.statusPanel(0)->width(), 200);
        // The first panel is fixed at 200, while the second only has a lower bound.
        QVERIFY(w.statusPanel(1)->width() >= 50);
        QVERIFY(w.statusPanel(0)->text().isEmpty());

        QCOMPARE(w.TargetRadioGroup->findChildren<QRadioButton*>().size(), 2);
        QCOMPARE(w.targetItem(0)->text(), QStringLiteral("PIC18F2550 / 4555"));
        QCOMPARE(w.targetItem(1)->text(), QStringLiteral("PIC18F2455 / 4455"));
        QCOMPARE(w.targetIndex(), 0);

        // isHidden() reads the gauge's own state, whereas isVisible() would also be false when
        // merely a parent is hidden.
        QVERIFY(w.BootGauge->isHidden());
        QCOMPARE(w.BootGauge->progress(), 0);
        QCOMPARE(w.BootGauge->foreColor(), QColor(0, 0, 255));

        QCOMPARE(w.Memo18->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(w.Memo18->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        // The memo takes typing, and so the upload test can check that a key pressed during an
        // upload is refused.
        QVERIFY(!w.Memo18->isReadOnly());
        // As a child of the window the dialog is deleted with it.
        QCOMPARE(w.OpenDialog1->parent(), &w);
    }

    void creationOrderIsStackingOrder()
    {
        Fixture f(true);
        Tbootloader& w = *f.window;
        // Qt keeps child widgets in stacking order, lowest first, and raise() moves one to the
        // end. Unnamed children and children that are not widgets, such as layouts, are left out,
        // so the lists hold just the form's controls.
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
        // The panel spans x 8 to 560 and y 16 to 216, Button1 x 112 to 472 and y 56 to 136, so no
        // edge of the button sticks out.
        QVERIFY(w.BootGroupBox->geometry().contains(w.DetectProblem->geometry()));
        // childAt() returns the deepest visible child at a point, so a hit on the panel or on
        // something inside it proves that the panel is above the button.
        const QPoint middle = w.Button1->geometry().center();
        QVERIFY(w.BootGroupBox->isAncestorOf(w.childAt(middle)) || w.childAt(middle) == w.BootGroupBox);
        // The same area is drawn with and without Button1 beneath it; equal images show that the
        // panel paints over it completely.
        const QImage covered = w.grab(w.BootGroupBox->geometry()).toImage();
        w.Button1->hide();
        QCOMPARE(w.grab(w.BootGroupBox->geometry()).toImage(), covered);
        // The button has to be back before the panel goes, so that the last check finds it at the
        // same point.
        w.Button1->show();
        w.BootGroupBox->hide();
        QCOMPARE(w.childAt(middle), w.Button1);
    }

    void initialLogBeforeStartUp()
    {
        SimulatedUsbLibrary usb;
        // FormCreate() is not called, so no detection has run and the memo holds just its first
        // lines.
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
            usb.attach(kTargets[0].flashSize);
        // Built by hand instead of through the fixture, because the state between FormCreate() and
        // show() has to be checked.
        Tbootloader window(usb);
        window.FormCreate();
        // The face is settled before the window is shown.
        QCOMPARE(window.BootGroupBox->isHidden(), !attached);
        // isVisible() is false for every child until the window itself is shown, hence isHidden()
        // before this and isVisible() after it.
        window.show();
        QCOMPARE(window.BootGroupBox->isVisible(), attached);
        // Being covered by the panel does not count as invisible to Qt, so this holds for both
        // rows.
        QVERIFY(window.Button1->isVisible());
        QVERIFY(window.Button2->isVisible());
        QCOMPARE(memoLines(window), lines);
    }

    void detectAfterAttachingSwitchesFace()
    {
        Fixture f(false);
        Tbootloader& w = *f.window;
        QVERIFY(!w.BootGroupBox->isVisible());
        // The id is kept so that the same device can be taken away again below.
        const int id = f.usb.attach(kTargets[0].flashSize);
        QTest::mouseClick(w.Button1, Qt::LeftButton);
        settle(w);
        QVERIFY(w.BootGroupBox->isVisible());
        // The start-up failure stays in the log and the new result is added after it, with no
        // blank line between them.
        QCOMPARE(memoLines(w), withInitialLines({"", "##  NO device detected!", "-- Bootloader, V. 2"}));

        // Covered by the panel, Button1 is still pressed from the keyboard.
        f.usb.detach(id);
        w.Button1->setFocus();
        QTest::keyClick(w.Button1, Qt::Key_Space);
        settle(w);
        QVERIFY(!w.BootGroupBox->isVisible());
        QCOMPARE(memoLines(w).last(), QStringLiteral("##  NO device detected!"));
    }

    void tabOrder()
    {
        Fixture f(true);
        Tbootloader& w = *f.window;
        // Without an active window the application has no focus widget, and the key clicks below
        // would go to a null pointer.
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.Memo18->setFocus();
        QWidgetList seen{QApplication::focusWidget()};
        // Five steps give six entries together with the start; one more would go past the last
        // expected stop.
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen << QApplication::focusWidget();
        }
        // The radio group is one stop, at its selected item.
        const QWidgetList expected{w.Memo18, w.Button44, w.Button45, w.targetItem(0), w.Button1, w.Button2};
        // Button44 comes before Button45 although it was created later, so the tab order does not
        // follow from the creation order.
        QCOMPARE(seen, expected);
    }

    void resizeKeepsControlsAndDocksStatusBar()
    {
        Fixture f(true);
        Tbootloader& w = *f.window;
        w.resize(800, 400);
        // The bar keeps its height of 23 and follows the lower edge: 400 - 23 gives 377. The other
        // controls keep their places from the 569x286 form.
        QCOMPARE(w.StatusBar1->geometry(), QRect(0, 377, 800, 23));
        QCOMPARE(w.BootGroupBox->geometry(), QRect(8, 16, 553, 201));
        QCOMPARE(w.Button2->geometry(), QRect(344, 224, 201, 33));
    }

    void resetLogsItsThreeLines()
    {
        Fixture f(true);
        Tbootloader& w = *f.window;
        QTest::mouseClick(w.Button44, Qt::LeftButton);
        settle(w);
        // The log alone would not prove that the request got through; the model tells whether the
        // device received it.
        QVERIFY(f.model()->resetReceived());
        QCOMPARE(memoLines(w), withInitialLines({"", "-- Bootloader, V. 2", "", " ", "finished"}));
        // A reset starts no new detection, so the panel stays.
        QVERIFY(w.BootGroupBox->isVisible());
    }

    void uploadEndsWithOkAndHiddenGauge()
    {
        Fixture f(true);
        Tbootloader& w = *f.window;
        // Two data bytes, 01 and 02, at address 0x0800, followed by the end-of-file record.
        const QString path = writeFile("fw.hex", ":020800000102F3\r\n:00000001FF\r\n");
        // Takes the place of the file dialog. The name is passed in the file system's own
        // encoding, so paths beyond ASCII work too.
        w.model().setAutomaticFile(QFile::encodeName(path).toStdString());
        int ended = 0;
        // Counts the endings, because a second call for one upload would be as wrong as none.
        w.model().onUploadEnded = [&](const std::optional<UploadResult>&) { ++ended; };

        QTest::mouseClick(w.Button45, Qt::LeftButton);
        settle(w);

        QCOMPARE(ended, 1);
        QVERIFY(w.lastUpload() && w.lastUpload()->ok());

        const QStringList lines = memoLines(w);
        QVERIFY(lines.contains(QStringLiteral("HEX-file-name : fw.hex")));
        // Just the closing lines are fixed here; the number of lines before them does not matter.
        QCOMPARE(lines.mid(lines.size() - 3),
                 (QStringList{"OK", "now remove the jumper (if there is one)", "then press the \"RESET\" button"}));
        QVERIFY(w.BootGauge->isHidden());
        QCOMPARE(w.Memo18->verticalScrollBar()->value(), w.Memo18->verticalScrollBar()->maximum());
        // With nothing to scroll, value and maximum would both be 0 and the check above would hold
        // without meaning anything.
        QVERIFY(w.Memo18->verticalScrollBar()->maximum() > 0);
        QCOMPARE(w.statusPanel(0)->text(), QStringLiteral("fw.hex"));
        // The file's two bytes have to arrive at the very address its record names.
        QCOMPARE(f.model()->flash()[0x800], 0x01);
        QCOMPARE(f.model()->flash()[0x801], 0x02);
        // The file holds nothing for the EEPROM, yet these two bytes must read 0 after a
        // successful upload.
        QCOMPARE(f.model()->eeprom()[0xFE], 0x00);
        QCOMPARE(f.model()->eeprom()[0xFF], 0x00);
        QVERIFY(!w.uploadRunning());
    }

    void loadErrorShowsStatusAndMessageBox()
    {
        Fixture f(true);
        Tbootloader& w = *f.window;
        // The file is never created, so loading fails before any parsing.
        const QString path = m_dir.filePath("missing.hex");
        w.model().setAutomaticFile(QFile::encodeName(path).toStdString());
        // Start-up has already talked to the device; clearing the history makes the final check
        // count requests of this upload alone.
        f.model()->clearHistory();
        // Must exist before the click, since a modal box with nobody to close it would stop the
        // test.
        BoxCatcher catcher;

        w.Button45Click();
        settle(w);

        QCOMPARE(w.statusPanel(1)->text(), QStringLiteral("!! file load ERROR !!"));
        // Checked before first() is used, which must not be called on an empty list.
        QCOMPARE(catcher.boxes.size(), 1);
        const CaughtBox& box = catcher.boxes.first();
        QCOMPARE(box.text, "HEX-File  " + path + "  nicht gefunden");
        QCOMPARE(box.title, programTitle());
        // This message has no icon, unlike the parse error further down, which is shown as
        // Critical.
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(memoLines(w).last(), QStringLiteral("## HEX-file  missing.hex don't exists"));
        // The file is loaded before the device is addressed, so a failed load sends nothing.
        QVERIFY(f.model()->requests().empty());
    }

    void cancelledFileDialogLoadsNothing()
    {
        Fixture f(true);
        Tbootloader& w = *f.window;
        f.model()->clearHistory();
        FileDialogCatcher dialog([](QFileDialog& d) { d.reject(); });

        QTest::mouseClick(w.Button45, Qt::LeftButton);
        settle(w);

        QCOMPARE(dialog.shown, 1);
        QCOMPARE(dialog.title, QStringLiteral("load HEX-File"));
        QCOMPARE(dialog.nameFilters, QStringList{"*.hex"});
        // AnyFile lets a name through that does not exist, so the missing file is reported by the
        // load and not by the dialog.
        QCOMPARE(dialog.fileMode, QFileDialog::AnyFile);
        QCOMPARE(dialog.acceptMode, QFileDialog::AcceptOpen);
        // Cancelling still logs the file line, with an empty name, and nothing after it.
        QCOMPARE(memoLines(w), withInitialLines({"", "-- Bootloader, V. 2", "", "HEX-file-name : "}));
        QVERIFY(w.statusPanel(0)->text().isEmpty());
        QVERIFY(f.model()->requests().empty());
    }

    void patternAsNameFiltersAndAsksAgain()
    {
        Fixture f(true);
        Tbootloader& w = *f.window;
        // Presses the real Open button. The button box can be found only in Qt's own dialog, as a
        // native one has no such child.
        FileDialogCatcher dialog([](QFileDialog& d) {
            QTest::mouseClick(d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open), Qt::LeftButton);
        });
        BoxCatcher boxes;

        QTest::mouseClick(w.Button45, Qt::LeftButton);
        settle(w);

        // Open with the initial "*.hex" left the dialog up; the catcher then cancelled it.
        QCOMPARE(dialog.shown, 2);
        // A pattern is not a file name, so it must not end in the message about a missing file.
        QVERIFY(boxes.boxes.isEmpty());
        QCOMPARE(memoLines(w).last(), QStringLiteral("HEX-file-name : "));
    }

    void fileDialogAcceptsAMissingFile()
    {
        Fixture f(true);
        Tbootloader& w = *f.window;
        const QString path = m_dir.filePath("gone.hex");
        FileDialogCatcher dialog([&](QFileDialog& d) {
            // Nothing is created at this path, so the name is all the dialog has to go on.
            d.selectFile(path);
            QTest::mouseClick(d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open), Qt::LeftButton);
        });
        BoxCatcher boxes;

        QTest::mouseClick(w.Button45, Qt::LeftButton);
        settle(w);

        QCOMPARE(dialog.shown, 1);
        QCOMPARE(w.statusPanel(0)->text(), QStringLiteral("gone.hex"));
        QCOMPARE(boxes.boxes.size(), 1);
        // The message is the same as for a missing file set without the dialog, so both ways end
        // in the same load step.
        QCOMPARE(boxes.boxes.first().text, "HEX-File  " + path + "  nicht gefunden");
    }

    void parseErrorShowsErrorDialogAndWindowStaysUsable()
    {
        Fixture f(true);
        Tbootloader& w = *f.window;
        // No end-of-file record.
        const QString path = writeFile("cut.hex", ":020800000102F3\r\n");
        w.model().setAutomaticFile(QFile::encodeName(path).toStdString());
        f.model()->clearHistory();
        BoxCatcher catcher;

        QTest::mouseClick(w.Button45, Qt::LeftButton);
        settle(w);

        QCOMPARE(catcher.boxes.size(), 1);
        const CaughtBox& box = catcher.boxes.first();
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.title, programTitle());
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // Just the file name and the closing full stop are fixed; the parser's wording may change
        // without breaking this test.
        QVERIFY(box.text.contains(QStringLiteral("cut.hex")));
        QVERIFY(box.text.endsWith(QLatin1Char('.')));
        // Parsing failed before an upload began, so there is no result at all, not even a failed
        // one.
        QVERIFY(!w.lastUpload());
        QVERIFY(f.model()->requests().empty());

        // Usable afterwards: input reaches the window again.
        QVERIFY(!w.uploadRunning());
        // The reset button serves as proof: its click is ignored while an upload runs, so
        // "finished" shows that input is accepted again.
        QTest::mouseClick(w.Button44, Qt::LeftButton);
        settle(w);
        QCOMPARE(memoLines(w).last(), QStringLiteral("finished"));
        QVERIFY(w.isVisible());
    }

    void uploadKeepsWindowAliveRefusesInputAndDefersClose()
    {
        // Held at the write pass's first pipe, the worker is surely inside the upload.
        Fixture f(true, 3);
        Tbootloader& w = *f.window;
        const QString path = writeFile("fw.hex", ":020800000102F3\r\n:00000001FF\r\n");
        w.model().setAutomaticFile(QFile::encodeName(path).toStdString());
        bool deliveredWhileRunning = false;

        QTest::mouseClick(w.Button45, Qt::LeftButton);
        // From here until release() the worker stands still, so the upload cannot end between the
        // steps below.
        f.gate.waitUntilHeld();
        // A queued call runs only when the event loop gets to it. If the upload blocked the
        // window's thread, the flag would stay false.
        QMetaObject::invokeMethod(
            &w, [&] { deliveredWhileRunning = w.uploadRunning(); }, Qt::QueuedConnection);
        QCoreApplication::processEvents();
        // Three kinds of interference during the upload: a click that would reset the device, a
        // key typed into the writable memo, and a close.
        QTest::mouseClick(w.Button44, Qt::LeftButton);
        QTest::keyClick(w.Memo18, Qt::Key_X);
        const bool closeAccepted = w.close();
        // The checks come after this line on purpose: a failed one returns at once, and would
        // leave the worker held. Waiting in settle() before the release would not end either.
        f.gate.release();
        settle(w);

        QVERIFY(deliveredWhileRunning);
        // The click was dropped, not kept for later: even after the upload no reset has reached
        // the device.
        QVERIFY(!f.model()->resetReceived());
        QVERIFY(!memoLines(w).contains(QStringLiteral("finished")));
        // The memo holds its first lines and the log, and no typed character.
        QStringList logged;
        // The log object holds just what the program wrote, so a typed character would make the
        // memo differ from it.
        for (const std::string& line : w.log().lines())
            logged << QString::fromStdString(line);
        QCOMPARE(memoLines(w), withInitialLines(logged));
        // close() returns false while the upload runs, and yet the wish is remembered, as the last
        // check shows.
        QVERIFY(!closeAccepted);
        QVERIFY(w.lastUpload() && w.lastUpload()->ok());
        // The deferred close came once the upload had ended.
        QVERIFY(!w.isVisible());
    }
};

// Supplies main() with a QApplication. The moc output is included below because the Q_OBJECT class
// is defined in a source file and not in a header.
QTEST_MAIN(TbootloaderTest)
#include "TbootloaderTest.moc"
#include "wire/Targets.h"
