#include <thread>

#include <QImage>
#include <QLabel>
#include <QtTest>

#include "device/sim/BootloaderModel.h"
#include "device/sim/SimulatedUsb.h"
#include "ui/Dialogs.h"
#include "ui/GaugeWidget.h"
#include "ui/StartOptions.h"
#include "ui/Tbootloader.h"

using namespace pindrel;

Q_DECLARE_METATYPE(StartOptions::Backend)

class UiPartsTest : public QObject {
    Q_OBJECT

  private:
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
        QTest::newRow("upper case") << "/opt/x/PINDREL.EXE"
                                    << "Pindrel";
        QTest::newRow("first letter kept") << "pindrel-cli"
                                           << "pindrel-cli";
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
        QCOMPARE(half.pixelColor(3, middle), QColor(0, 0, 255));
        QCOMPARE(half.pixelColor(half.width() - 4, middle), QColor(Qt::white));

        const QImage full = paintedGauge(100, QColor(0, 128, 0));
        QCOMPARE(full.pixelColor(full.width() - 4, middle), QColor(0, 128, 0));
    }

    void gaugeShowsPercentInTheMiddle()
    {
        const QImage image = paintedGauge(0, Qt::blue);
        auto darkPixelsIn = [&](int from, int to) {
            int count = 0;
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
            for (int i = 0; i < 3; ++i)
                window.view().post([&ran, i] { ran << QString::number(i); });
        });
        worker.join();
        QVERIFY(ran.isEmpty());
        QTRY_COMPARE(ran, (QStringList{"0", "1", "2"}));
    }

    void startOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<StartOptions::Backend>("backend");
        QTest::addColumn<uint>("flash");
        QTest::addColumn<QString>("uploadFile");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("error");
        const auto usb = StartOptions::Backend::Usb;
        const auto sim = StartOptions::Backend::Simulated;
        const QString none;
        QTest::newRow("usb") << QStringList{} << usb << 0u << none << none << false;
        QTest::newRow("simulate alone") << QStringList{"--simulate"} << sim << kTargets[0].flashSize << none << none
                                        << false;
        QTest::newRow("2455") << QStringList{"--simulate=2455"} << sim << kTargets[1].flashSize << none << none
                              << false;
        QTest::newRow("none attached") << QStringList{"--simulate=none"} << sim << 0u << none << none << false;
        QTest::newRow("unknown model") << QStringList{"--simulate=4550"} << sim << 0u << none << none << true;
        QTest::newRow("upload file") << QStringList{"--simulate", "--upload-file", "fw.hex"} << sim
                                     << kTargets[0].flashSize << "fw.hex" << none << false;
        QTest::newRow("stray argument") << QStringList{"--simulate", "2455"} << sim << kTargets[0].flashSize << none
                                        << none << true;
        QTest::newRow("unknown option") << QStringList{"--fast"} << usb << 0u << none << none << true;
        QTest::newRow("file") << QStringList{"fw.hex"} << usb << 0u << none << "fw.hex" << false;
        QTest::newRow("file after bare simulate") << QStringList{"--simulate", "/tmp/fw.hex"} << sim
                                                  << kTargets[0].flashSize << none << "/tmp/fw.hex" << false;
        QTest::newRow("file named like a model")
            << QStringList{"--simulate=2455", "./2455"} << sim << kTargets[1].flashSize << none << "./2455" << false;
        QTest::newRow("file and upload file") << QStringList{"--upload-file", "a.hex", "b.hex"} << usb << 0u << "a.hex"
                                              << "b.hex" << false;
        QTest::newRow("two files") << QStringList{"a.hex", "b.hex"} << usb << 0u << none << none << true;
    }
    void startOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(StartOptions::Backend, backend);
        QFETCH(uint, flash);
        QFETCH(QString, uploadFile);
        QFETCH(QString, file);
        QFETCH(bool, error);
        arguments.prepend(QStringLiteral("pindrel"));
        const StartOptions options = parseStartOptions(arguments);
        QCOMPARE(!options.error.isEmpty(), error);
        if (error)
            return;
        QCOMPARE(options.backend, backend);
        QCOMPARE(options.simulatedFlash, flash);
        QCOMPARE(options.uploadFile, uploadFile);
        QCOMPARE(options.file, file);
    }

    void startErrorsSayWhat_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("model without '='")
            << QStringList{"--simulate", "2455"}
            << "--simulate takes its model after '=': --simulate=2455 (for a file of that name, write ./2455).";
        QTest::newRow("second file") << QStringList{"a.hex", "b.hex"} << "Unexpected argument 'b.hex'.";
    }
    void startErrorsSayWhat()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        arguments.prepend(QStringLiteral("pindrel"));
        QCOMPARE(parseStartOptions(arguments).error, error);
    }

    void helpNamesTheAutomationAid()
    {
        const StartOptions options = parseStartOptions({QStringLiteral("pindrel"), QStringLiteral("--help")});
        QVERIFY(options.showHelp);
        QVERIFY(options.helpText.contains(QStringLiteral("--upload-file")));
        QVERIFY(options.helpText.contains(QStringLiteral("Testing and automation aid")));
        QVERIFY(options.helpText.contains(QStringLiteral("--simulate")));
        QVERIFY(options.helpText.contains(QStringLiteral("[FILE]")));
    }
};

QTEST_MAIN(UiPartsTest)
#include "UiPartsTest.moc"
#include "wire/Targets.h"
