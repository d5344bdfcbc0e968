/*
 * Tests the station window from outside, through its public controls and its picture. The layout
 * test skips any real run: it draws an invented picture with a given number of tiles and then
 * measures the widgets. The batch test goes the whole way, from a simulated bench through a click
 * on the main button to the final counts, while a timer on the same event loop measures how long
 * the window stays unresponsive. Both need the event loop to run before they read results.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <fstream>
#include <memory>
#include <vector>

#include "device/sim/SimBench.h"
#include "ui/StationWindow.h"
#include "window/StationLayout.h"

using namespace pindrel;

namespace {

constexpr int kTickMs = 100;
// A gap runs from one tick to the next and so includes the 100 ms interval itself; about 900 ms
// remain for blocking work.
constexpr qint64 kMaxGapMs = 1000;

// Builds on a real picture of the window, so fields not set here keep valid values, and appends
// the tiles to those already in it.
StationPicture pictureWithTiles(const StationPicture& base, int tiles)
{
    StationPicture p = base;
    // The looks repeat every four tiles: 1 tile shows Passed alone, 4 show each look once, 16 show
    // each four times.
    const TileLook looks[] = {TileLook::Passed, TileLook::Failed, TileLook::Flashing, TileLook::Waiting};
    for (int i = 0; i < tiles; ++i) {
        StationTile t;
        t.port = "1-" + std::to_string(i + 1);
        t.look = looks[i % 4];
        t.result = t.look == TileLook::Passed ? "OK" : t.look == TileLook::Failed ? "FAILED" : "";
        t.reason = t.look == TileLook::Failed ? "removed during flashing" : "";
        t.phase = t.look == TileLook::Flashing ? "writing" : "";
        t.serial = "serial 100" + std::to_string(i);
        p.tiles.push_back(t);
    }
    // Long figures make the labels as wide as a large batch would, which the check for cut text
    // depends on.
    p.passed = 1234;
    p.failed = 56;
    p.yield = "95.7%";
    p.rate = "1234 boards/h";
    p.batch = "1290 of 5000";
    p.elapsed = "10:00:00";
    p.nextSerial = "next serial 123456";
    return p;
}

// The window's own controls: what an operator reads or clicks.
std::vector<QWidget*> controls(StationWindow& w)
{
    // A control left out of this list is not checked for overlap or cutting, so a new one has to
    // be added here.
    return {w.fileButton, w.fileFacts,   w.target,     w.fast,         w.count,      w.log,        w.sound,  w.numbered,
            w.serialAt,   w.serialStart, w.serialStep, w.serialFormat, w.nextSerial, w.mainButton, w.passed, w.failed,
            w.yield,      w.rate,        w.batch,      w.elapsed,      w.tileArea,   w.failures};
}

// Controls may have different parents, so their positions are comparable only after mapping to the
// window.
QRect inWindow(QWidget* control, QWidget* window)
{
    return QRect(control->mapTo(window, QPoint(0, 0)), control->size());
}

} // namespace

// The station window at the smallest size it promises and at a full screen, with few and many
// tiles: no control overlaps another or is cut, and the tiles fit side by side.
class StationWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void noControlOverlapsOrIsCut_data()
    {
        // Qt Test runs the function of the same name once per row, here 2 sizes times 3 tile
        // counts, so 6 times.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("tiles");
        for (const QSize size : {QSize(800, 600), QSize(1920, 1080)})
            for (const int tiles : {1, 4, 16})
                QTest::addRow("%dx%d, %d tiles", size.width(), size.height(), tiles) << size << tiles;
    }

    void noControlOverlapsOrIsCut()
    {
        QFETCH(QSize, size);
        QFETCH(int, tiles);
        SimulatedUsbLibrary usb;
        StationWindow w(usb, StationFields{}, [](StationOutcome) { return 0; }, {});
        w.resize(size);
        w.show();
        // Sizes are final only after the window is exposed and the drawn picture's pending layout
        // events are processed.
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.draw(pictureWithTiles(w.model().picture(), tiles));
        QApplication::processEvents();
        // A layout that needs more room would have pushed the window beyond the requested size, so
        // this shows that 800x600 is enough.
        QCOMPARE(w.size(), size);

        const std::vector<QWidget*> all = controls(w);
        for (QWidget* c : all) {
            // Hidden controls take no room, and their geometry may be stale.
            if (!c->isVisible())
                continue;
            const QRect r = inWindow(c, &w);
            QVERIFY2(w.rect().contains(r),
                     qPrintable(c->metaObject()->className() + QStringLiteral(" leaves the window")));
            // Takes the larger of hint and fixed minimum in each direction; a control without a
            // hint reports -1 and falls back to the minimum.
            const QSize least = c->minimumSizeHint().expandedTo(c->minimumSize());
            QVERIFY2(c->width() >= least.width() && c->height() >= least.height(),
                     qPrintable(QStringLiteral("%1 '%2' is cut: %3x%4 < %5x%6")
                                    .arg(c->metaObject()->className(), c->property("text").toString())
                                    .arg(c->width())
                                    .arg(c->height())
                                    .arg(least.width())
                                    .arg(least.height())));
            // A label can meet its minimum size and still lose text, so the text itself is
            // measured against the area inside the margins.
            if (auto* label = qobject_cast<QLabel*>(c))
                QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width(),
                         qPrintable("the label '" + label->text() + "' is cut"));
            for (QWidget* other : all)
                if (other != c && other->isVisible())
                    QVERIFY2(
                        !r.intersects(inWindow(other, &w)),
                        qPrintable(QStringLiteral("%1 '%2' overlaps %3 '%4'")
                                       .arg(c->metaObject()->className(), c->property("text").toString(),
                                            other->metaObject()->className(), other->property("text").toString())));
        }

        // Every tile lies within the board's width, none on another, and a whole row shows.
        const std::vector<TileBox> boxes = tileBoxes(w.tileBoard->width(), w.tileBoard->tiles().size());
        // Guards the loop below, which would pass without checking anything if there were no
        // boxes.
        QCOMPARE(static_cast<int>(boxes.size()), tiles);
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            // QRect::right() is x + width - 1, hence the strict comparison: a box at 0 with width
            // 100 ends at 99 and fits a viewport 100 wide.
            const QRect a(boxes[i].x, boxes[i].y, boxes[i].width, boxes[i].height);
            QVERIFY(a.right() < w.tileArea->viewport()->width());
            QVERIFY(a.bottom() < w.tileBoard->height());
            for (std::size_t j = i + 1; j < boxes.size(); ++j)
                QVERIFY(!a.intersects(QRect(boxes[j].x, boxes[j].y, boxes[j].width, boxes[j].height)));
        }
        QVERIFY(w.tileArea->viewport()->height() >= kTileHeight);
    }

    // An 8-board batch at a real board's pace: the window answers a 100 ms timer within a
    // second throughout, and ends with every board passed.
    void answersDuringARealtimeBatch()
    {
        QTemporaryDir dir;
        const std::string file = dir.filePath(QStringLiteral("fw.hex")).toStdString();
        // One Intel HEX record with the bytes 01 02 at address 0x0800, then the end-of-file
        // record.
        std::ofstream(file, std::ios::binary) << ":020800000102F3\r\n:00000001FF\r\n";
        SimBenchSettings settings;
        std::string plan;
        // Yields "attach@0:1-1,attach@0:1-2" and so on up to 1-8, with no comma before the first
        // entry.
        for (int i = 1; i <= 8; ++i)
            plan += (i == 1 ? "" : ",") + std::string("attach@0:1-") + std::to_string(i);
        settings.plan = parseSimPlan(plan);
        settings.timing.mode = SimTiming::Mode::RealTime;
        // Declared before the window that uses it, so it is destroyed after it.
        SimBench bench(settings);
        StationFields fields;
        fields.file = file;
        fields.count = "8";
        fields.log = dir.filePath(QStringLiteral("line.jsonl")).toStdString();
        fields.sound = false;
        StationWindow w(bench, fields, [](StationOutcome) { return 0; }, {});
        w.resize(800, 600);
        w.show();

        QElapsedTimer since;
        qint64 longest = 0;
        QTimer tick;
        // restart() returns the milliseconds since the previous tick and begins the next gap, so a
        // blocked event loop shows up as one long gap.
        connect(&tick, &QTimer::timeout, &w, [&] { longest = std::max(longest, since.restart()); });
        // Has to run before the first tick, which would otherwise read a timer that was never
        // started.
        since.start();
        tick.start(kTickMs);
        w.mainButton->click();
        QCOMPARE(w.mainButton->text(), QStringLiteral("Stop"));
        // Keeps the event loop running while it waits, which the batch and the tick both need;
        // gives up after five minutes.
        QTRY_COMPARE_WITH_TIMEOUT(w.mainButton->text(), QStringLiteral("Start"), 300000);
        QCOMPARE(w.model().picture().passed, std::size_t{8});
        QCOMPARE(w.tileBoard->tiles().size(), std::size_t{8});
        QVERIFY2(longest <= kMaxGapMs, qPrintable(QStringLiteral("the window did not answer for %1 ms").arg(longest)));
    }
};

QTEST_MAIN(StationWindowTest)
#include "StationWindowTest.moc"
