#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "WindowTestSupport.h"
#include "device/sim/SimulatedUsb.h"
#include "ui/Tbootloader.h"

using namespace pindrel;
using namespace pindrel::windowtest;

namespace {

constexpr int kTickMs = 100;
// The longest the window may go without answering.
constexpr qint64 kMaxGapMs = 1000;

// Every 16-byte record of program memory on a PIC18F2550, 0x800..0x7FFF, as one HEX text.
QByteArray programRecords()
{
    QByteArray text;
    for (int address = 0x800; address < 0x8000; address += 16) {
        QByteArray record;
        record.append(char(16));
        record.append(char(address >> 8));
        record.append(char(address & 0xFF));
        record.append(char(0));
        for (int i = 0; i < 16; ++i)
            record.append(char((address + i) * 7));
        int sum = 0;
        for (const char byte : record)
            sum += static_cast<unsigned char>(byte);
        record.append(char(-sum));
        text += ':' + record.toHex().toUpper() + "\r\n";
    }
    return text;
}

// Measures the longest gap between ticks of a timer in the window's event loop.
class TickGap : public QObject {
  public:
    TickGap()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_longest = std::max(m_longest, m_since.restart());
            ++ticks;
        });
        m_since.start();
        m_timer.start(kTickMs);
    }
    qint64 longest() const { return std::max(m_longest, m_since.elapsed()); }
    int ticks = 0;

  private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

} // namespace

// The window keeps answering while its operations run: a timer in its event loop is never
// held up for more than a second, whatever the file's size or the device's pace.
class WindowLivenessTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir m_dir;

  private slots:
    void answersDuringTheWholeUpload_data()
    {
        QTest::addColumn<int>("copies");
        // The program repeated over and over: the same bytes again, so the loader notes nothing.
        QTest::newRow("44 MB file") << 520;
        QTest::newRow("program once") << 1;
    }
    void answersDuringTheWholeUpload()
    {
        QFETCH(int, copies);
        const QByteArray once = programRecords();
        const QString path = m_dir.filePath(QStringLiteral("big.hex"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            for (int i = 0; i < copies; ++i)
                QCOMPARE(file.write(once), once.size());
            QVERIFY(file.write(":00000001FF\r\n") > 0);
        }
        WindowFixture f(true);
        Tbootloader& w = *f.window;
        // A board at a real board's pace, a little faster: the upload takes seconds.
        SimTiming timing;
        timing.mode = SimTiming::Mode::RealTime;
        timing.busMs = 0.3;
        timing.eraseMs = 0.5;
        timing.writeMs = 0.5;
        f.usb.setTiming(timing);
        w.model().setAutomaticFile(QFile::encodeName(path).toStdString());

        TickGap gap;
        QTest::mouseClick(w.Button45, Qt::LeftButton);
        settle(w);

        QVERIFY(w.lastUpload() && w.lastUpload()->ok());
        QCOMPARE(f.model()->flash()[0x7FFF], static_cast<std::uint8_t>(0x7FFF * 7));
        QVERIFY2(gap.ticks >= 10,
                 qPrintable(QStringLiteral("only %1 ticks: the upload was too short to tell").arg(gap.ticks)));
        QVERIFY2(gap.longest() <= kMaxGapMs,
                 qPrintable(QStringLiteral("the window did not answer for %1 ms").arg(gap.longest())));
    }

    void closeDuringTheErrorDialogComesOnceItIsDismissed()
    {
        WindowFixture f(true);
        Tbootloader& w = *f.window;
        // No end-of-file record.
        const QString path = writeFile(m_dir, QStringLiteral("cut.hex"), ":020800000102F3\r\n");
        w.model().setAutomaticFile(QFile::encodeName(path).toStdString());
        struct WhileUp {
            bool seen = false;
            bool closeAccepted = true;
            bool visible = false;
        } up;
        QTimer poll;
        connect(&poll, &QTimer::timeout, &w, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || up.seen)
                return;
            up.seen = box->icon() == QMessageBox::Critical;
            up.closeAccepted = w.close();
            up.visible = w.isVisible();
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        });
        poll.start(0);

        QTest::mouseClick(w.Button45, Qt::LeftButton);
        settle(w);

        QVERIFY(up.seen);
        QVERIFY(!up.closeAccepted);
        QVERIFY(up.visible);
        QVERIFY(!w.lastUpload());
        QTRY_VERIFY(!w.isVisible());
    }
};

QTEST_MAIN(WindowLivenessTest)
#include "WindowLivenessTest.moc"
