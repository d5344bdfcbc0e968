/*
 * Checks small pieces of the window layer without a real device: two text helpers, the gauge's
 * pixels and range, and the view interface through which the window is driven. The text tests take
 * rows from their _data slot, which Qt Test runs first. The gauge tests render a widget to an
 * image and probe its pixels, while the view tests build a whole window on a simulated USB library
 * and read the result back from its widgets.
 */
#include <thread>

#include <QImage>
#include <QLabel>
#include <QtTest>

#include "device/sim/BootloaderModel.h"
#include "device/sim/SimulatedUsb.h"
#include "ui/Dialogs.h"
#include "ui/GaugeWidget.h"
#include "ui/Tbootloader.h"

using namespace pindrel;

class UiPartsTest : public QObject {
    Q_OBJECT

  private:
    // Renders off screen, so no window has to be shown. Callers derive coordinates from the
    // returned image's size instead of repeating 305 by 17.
    static QImage paintedGauge(int progress, const QColor& color)
    {
        GaugeWidget gauge;
        gauge.resize(305, 17);
        gauge.setForeColor(color);
        gauge.setProgress(progress);
        return gauge.grab().toImage();
    }

  private slots:
    void programTitle_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("title");
        QTest::newRow("installed") << "/usr/bin/pindrel"
                                   << "pindrel";
        // The first character stays as it is and the rest is lowered: PINDREL.EXE loses its
        // extension and becomes Pindrel.
        QTest::newRow("upper case") << "/opt/x/PINDREL.EXE"
                                    << "Pindrel";
        QTest::newRow("first letter kept") << "pindrel-cli"
                                           << "pindrel-cli";
        // Only .bin is cut, so the inner dot survives and My.Tool becomes My.tool.
        QTest::newRow("last extension only") << "/a/My.Tool.bin"
                                             << "My.tool";
    }
    void programTitle()
    {
        QFETCH(QString, path);
        QFETCH(QString, title);
        QCOMPARE(pindrel::programTitle(path), title);
    }

    void fullStop_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("added") << "fw.hex, line 3: bad checksum"
                               << "fw.hex, line 3: bad checksum.";
        QTest::newRow("kept") << "Range check error."
                              << "Range check error.";
        // Empty text stays empty rather than turning into a lone full stop.
        QTest::newRow("empty") << ""
                               << "";
    }
    void fullStop()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(withFullStop(text), shown);
    }

    void gaugeLooksClassic()
    {
        const QImage half = paintedGauge(50, QColor(0, 0, 255));
        const int middle = half.height() / 2;
        QCOMPARE(half.pixelColor(0, 0), QColor(Qt::black));
        QCOMPARE(half.pixelColor(half.width() - 1, half.height() - 1), QColor(Qt::black));
        // Three pixels in from either edge is past the black frame. At 50 percent the left probe
        // is filled and the right one is still white.
        QCOMPARE(half.pixelColor(3, middle), QColor(0, 0, 255));
        QCOMPARE(half.pixelColor(half.width() - 4, middle), QColor(Qt::white));

        const QImage full = paintedGauge(100, QColor(0, 128, 0));
        QCOMPARE(full.pixelColor(full.width() - 4, middle), QColor(0, 128, 0));
    }

    void gaugeShowsPercentInTheMiddle()
    {
        // Progress 0 keeps the bar unfilled. Pure blue has a lightness of 127, so a fill would
        // count as dark and be mistaken for text.
        const QImage image = paintedGauge(0, Qt::blue);
        auto darkPixelsIn = [&](int from, int to) {
            int count = 0;
            // The loops leave out the outermost rows, and the callers the outermost columns,
            // because the black frame would be counted too.
            for (int x = from; x < to; ++x)
                for (int y = 1; y < image.height() - 1; ++y)
                    count += image.pixelColor(x, y).lightness() < 128 ? 1 : 0;
            return count;
        };
        const int third = image.width() / 3;
        QVERIFY(darkPixelsIn(third, 2 * third) > 0);
        QCOMPARE(darkPixelsIn(1, third), 0);
        QCOMPARE(darkPixelsIn(2 * third, image.width() - 1), 0);
    }

    void gaugeClampsToItsRange()
    {
        GaugeWidget gauge;
        gauge.setProgress(150);
        QCOMPARE(gauge.progress(), 100);
        QCOMPARE(gauge.text(), QStringLiteral("100%"));
        gauge.setProgress(-5);
        QCOMPARE(gauge.progress(), 0);
    }

    void viewDrawsTheGauge()
    {
        SimulatedUsbLibrary usb;
        Tbootloader window(usb);
        // isVisible() is true only if the parent window is shown as well.
        window.show();
        GaugeWidget& widget = *window.BootGauge;
        WindowView& view = window.view();
        view.setGaugeColor(kGaugeGreen);
        view.setGaugeVisible(true);
        view.setGaugeProgress(6);
        QCOMPARE(widget.foreColor(), QColor(0, 128, 0));
        QVERIFY(widget.isVisible());
        QCOMPARE(widget.progress(), 6);
        view.setGaugeVisible(false);
        QVERIFY(widget.isHidden());
    }

    void viewWritesThePanels()
    {
        SimulatedUsbLibrary usb;
        Tbootloader window(usb);
        WindowView& view = window.view();
        view.setStatusPanel(0, "fw.hex");
        view.setStatusPanel(1, "!! file load ERROR !!");
        // A write to index 2 must leave panels 0 and 1 untouched.
        view.setStatusPanel(2, "nowhere");
        QCOMPARE(window.statusPanel(0)->text(), QStringLiteral("fw.hex"));
        QCOMPARE(window.statusPanel(1)->text(), QStringLiteral("!! file load ERROR !!"));
    }

    void viewRunsPostedTasksInOrderFromAnyThread()
    {
        SimulatedUsbLibrary usb;
        Tbootloader window(usb);
        QStringList ran;
        std::thread worker([&] {
            // Each task copies i, since the loop has moved on by the time the task runs.
            for (int i = 0; i < 3; ++i)
                window.view().post([&ran, i] { ran << QString::number(i); });
        });
        worker.join();
        // The worker has finished, yet nothing ran: post() only queues. QTRY_COMPARE then spins
        // this thread's event loop, which runs the tasks in posting order.
        QVERIFY(ran.isEmpty());
        QTRY_COMPARE(ran, (QStringList{"0", "1", "2"}));
    }
};

// Supplies the QApplication that widgets need before they can be created.
QTEST_MAIN(UiPartsTest)
#include "UiPartsTest.moc"
