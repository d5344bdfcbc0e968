/*
 * Shows the station model's picture in widgets and hands edits, clicks and clock ticks back to the
 * model. Control runs in a circle: a widget signal reaches StationModel, and the model's
 * StationPicture comes back through draw(), which refills the widgets. m_drawing breaks that
 * circle, so that filling a field is not taken for an edit. The controls must exist before the
 * model, because the model is given this window as its view. TileBoard paints the tiles itself
 * from the shared layout functions and sits in a scroll area.
 */
#include "ui/StationWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/QtFrontend.h"
#include "window/StationLayout.h"
#include "wire/Targets.h"

namespace pindrel {

namespace {

constexpr int kClockMs = 1000;
constexpr int kFailureBeeps = 3;
constexpr int kBeepGapMs = 150;
constexpr int kFailureListHeight = 118;

QColor colorOf(std::uint32_t rgb)
{
    // Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; the shift binds tighter than
    // the &. 0x2E7D32 gives 46, 125, 50.
    return QColor(static_cast<int>(rgb >> 16 & 0xFF), static_cast<int>(rgb >> 8 & 0xFF), static_cast<int>(rgb & 0xFF));
}

QRect rectOf(const TileBox& b)
{
    return QRect(b.x, b.y, b.width, b.height);
}

QFont sizedFont(const QFont& base, int pixels, bool bold)
{
    QFont font = base;
    // Pixels rather than points, because the tile boxes the text has to fit are in pixels too.
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// Sets a widget's text only when it differs, so that a redraw never moves the operator's cursor.
void setLineText(QLineEdit* edit, const std::string& text)
{
    const QString value = toQString(text);
    if (edit->text() != value)
        edit->setText(value);
}

QLabel* counterLabel(QWidget* parent, const QFont& font)
{
    auto* label = new QLabel(parent);
    label->setFont(font);
    // Plain text keeps Qt from guessing at markup, so a '<' in a value is shown as it is.
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

TileBoard::TileBoard(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void TileBoard::setTiles(const std::vector<StationTile>& tiles)
{
    // Compared before m_tiles is replaced. The height depends on the width and the number of
    // tiles, so a change of content alone needs just the repaint below; fewer tiles count as a
    // change as well.
    const bool more = tiles.size() != m_tiles.size();
    m_tiles = tiles;
    if (more)
        fitHeight();
    update();
}

void TileBoard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitHeight();
}

void TileBoard::fitHeight()
{
    // The scroll area resizes the board to its viewport but not below this minimum, so the
    // vertical scroll bar appears once the tiles need more height than there is.
    setMinimumHeight(tilesHeight(width(), m_tiles.size()));
}

void TileBoard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Takes the same width and count as fitHeight(), so the boxes agree with the height reserved
    // for them. The loop relies on one box for each tile, in the same order.
    const std::vector<TileBox> boxes = tileBoxes(width(), m_tiles.size());
    const QFont base = font();
    for (std::size_t i = 0; i < m_tiles.size(); ++i) {
        const StationTile& tile = m_tiles[i];
        const TileColors colors = tileColors(tile.look);
        const TileParts parts = tileParts(boxes[i]);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colorOf(colors.background));
        painter.drawRoundedRect(rectOf(boxes[i]), 6, 6);
        // The outline was switched off with NoPen for the background; text is drawn with the pen,
        // so without this line it would not show.
        painter.setPen(colorOf(colors.text));
        painter.setFont(sizedFont(base, 16, true));
        painter.drawText(rectOf(parts.port), Qt::AlignLeft | Qt::AlignVCenter, toQString(tile.port));
        painter.setFont(sizedFont(base, 14, false));
        painter.drawText(rectOf(parts.serial), Qt::AlignRight | Qt::AlignVCenter, toQString(tile.serial));
        painter.drawText(rectOf(parts.phase), Qt::AlignLeft | Qt::AlignVCenter, toQString(tile.phase));
        if (tile.look == TileLook::Flashing) {
            const QRect bar = rectOf(parts.bar);
            painter.fillRect(bar, colorOf(kTileBarTrackColor));
            // The filled part goes over the track, its width rounded down: a bar 205 pixels wide
            // at 50 percent fills 205 * 50 / 100 = 102.
            painter.fillRect(QRect(bar.x(), bar.y(), bar.width() * tile.percent / 100, bar.height()),
                             colorOf(kTileBarColor));
        }
        painter.setFont(sizedFont(base, 34, true));
        painter.drawText(rectOf(parts.result), Qt::AlignCenter, toQString(tile.result));
        // The same font is used for drawing and for measuring; otherwise the shortened text could
        // still be wider than its box.
        const QFont reasonFont = sizedFont(base, 13, false);
        painter.setFont(reasonFont);
        const QRect reason = rectOf(parts.reason);
        painter.drawText(reason, Qt::AlignHCenter | Qt::AlignTop,
                         QFontMetrics(reasonFont).elidedText(toQString(tile.reason), Qt::ElideRight, reason.width()));
    }
}

StationWindow::StationWindow(UsbLibrary& usb, const StationFields& fields, jobs::OutcomeCode code,
                             jobs::StationRequest line, QWidget* parent)
    : QWidget(parent)
{
    setWindowTitle(QStringLiteral("pindrel station"));
    // Has to come first: the model receives *this as its view, and draw() writes through the
    // control pointers, which are null until now.
    createControls();
    m_model = std::make_unique<StationModel>(*this, usb, fields, std::move(code), std::move(line));
    draw(m_model->picture());
    connect(&m_clock, &QTimer::timeout, this, [this] { m_model->tick(); });
    m_clock.start(kClockMs);
}

// Members go in reverse order of declaration, so the clock is gone before the model that its
// handler calls. The child widgets go last, in QWidget's destructor.
StationWindow::~StationWindow() = default;

void StationWindow::createControls()
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(createSettings());

    auto* row = new QHBoxLayout;
    mainButton = new QPushButton(QStringLiteral("Start"), this);
    mainButton->setFont(sizedFont(font(), 26, true));
    mainButton->setMinimumSize(220, 64);
    // The handler looks m_model up when the click comes, so it can be connected although the model
    // does not exist yet.
    connect(mainButton, &QPushButton::clicked, this, [this] { m_model->pressButton(); });
    row->addWidget(mainButton);
    row->addWidget(createCounters(), 1);
    layout->addLayout(row);

    status = new QLabel(this);
    status->setTextFormat(Qt::PlainText);
    status->setWordWrap(true);
    layout->addWidget(status);

    tileArea = new QScrollArea(this);
    // Makes the board follow the viewport's width, which leads to its resizeEvent() and a new
    // height.
    tileArea->setWidgetResizable(true);
    tileArea->setFrameShape(QFrame::NoFrame);
    // Needs no parent here: setWidget() takes ownership of it.
    tileBoard = new TileBoard;
    tileArea->setWidget(tileBoard);
    layout->addWidget(tileArea, 1);

    failures = new QTreeWidget(this);
    failures->setColumnCount(4);
    failures->setHeaderLabels({QStringLiteral("Time (UTC)"), QStringLiteral("Port"), QStringLiteral("Serial"),
                               QStringLiteral("Last failures")});
    failures->setRootIsDecorated(false);
    failures->setFixedHeight(kFailureListHeight);
    failures->header()->setStretchLastSection(true);
    layout->addWidget(failures);

    // One dialog for the window's lifetime; askForFile() sets it up anew for each question.
    m_dialog = new QFileDialog(this);
}

QWidget* StationWindow::createSettings()
{
    auto* box = new QGroupBox(QStringLiteral("Settings"), this);
    auto* grid = new QGridLayout(box);
    // Takes no arguments, so it fits signals carrying an index, a bool or a string alike; Qt drops
    // what a slot does not accept.
    const auto edited = [this] { fieldsEdited(); };

    fileButton = new QPushButton(QStringLiteral("Firmware file..."), box);
    connect(fileButton, &QPushButton::clicked, this, [this] { m_model->chooseFile(); });
    fileFacts = new QLabel(box);
    fileFacts->setTextFormat(Qt::PlainText);
    grid->addWidget(fileButton, 0, 0);
    grid->addWidget(fileFacts, 0, 1, 1, 7);

    target = new QComboBox(box);
    // Item i must be row i of kTargets, because draw() computes the index from the row's position.
    // The items are added before the signal is connected: the first one moves the index from -1 to
    // 0, and fieldsEdited() would then use m_model before it exists.
    for (const Target& t : kTargets)
        target->addItem(toQString(t.label));
    connect(target, &QComboBox::currentIndexChanged, this, edited);
    fast = new QCheckBox(QStringLiteral("Fast"), box);
    connect(fast, &QCheckBox::toggled, this, edited);
    count = new QLineEdit(box);
    count->setPlaceholderText(QStringLiteral("no limit"));
    log = new QLineEdit(box);
    sound = new QCheckBox(QStringLiteral("Sound"), box);
    connect(sound, &QCheckBox::toggled, this, edited);
    grid->addWidget(target, 1, 0);
    grid->addWidget(fast, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Batch size"), box), 1, 2);
    grid->addWidget(count, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Log"), box), 1, 4);
    grid->addWidget(log, 1, 5, 1, 2);
    grid->addWidget(sound, 1, 7);

    numbered = new QCheckBox(QStringLiteral("Serial numbers at"), box);
    connect(numbered, &QCheckBox::toggled, this, edited);
    serialAt = new QLineEdit(box);
    serialStart = new QLineEdit(box);
    serialStep = new QLineEdit(box);
    serialFormat = new QLineEdit(box);
    nextSerial = new QLabel(box);
    nextSerial->setTextFormat(Qt::PlainText);
    grid->addWidget(numbered, 2, 0);
    grid->addWidget(serialAt, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("start"), box), 2, 2);
    grid->addWidget(serialStart, 2, 3);
    grid->addWidget(new QLabel(QStringLiteral("step"), box), 2, 4);
    grid->addWidget(serialStep, 2, 5);
    serialFormat->setPlaceholderText(QStringLiteral("format"));
    serialFormat->setToolTip(QStringLiteral("u16le, u32le or ascii:WIDTH"));
    grid->addWidget(serialFormat, 2, 6);
    grid->addWidget(nextSerial, 2, 7);
    // textEdited comes from the operator's typing and not from setText(), so draw() can fill these
    // fields without a signal.
    for (QLineEdit* edit : {count, log, serialAt, serialStart, serialStep, serialFormat})
        connect(edit, &QLineEdit::textEdited, this, edited);
    grid->setColumnStretch(5, 1);
    return box;
}

QWidget* StationWindow::createCounters()
{
    auto* counters = new QWidget(this);
    // Two rows of three, so that the counts stay large at 800 pixels wide.
    auto* grid = new QGridLayout(counters);
    grid->setContentsMargins(12, 0, 0, 0);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(0);
    const QFont big = sizedFont(font(), 20, true);
    int i = 0;
    // The order of the list decides the places: batch has i = 4, so it goes to row 4 / 3 = 1,
    // column 4 % 3 = 1. Going through QLabel** fills the members themselves.
    for (QLabel** label : {&passed, &failed, &yield, &rate, &batch, &elapsed}) {
        *label = counterLabel(counters, big);
        grid->addWidget(*label, i / 3, i % 3);
        ++i;
    }
    // Column 3 holds nothing; it takes the spare width so that the counters stay together on the
    // left.
    grid->setColumnStretch(3, 1);
    passed->setStyleSheet(QStringLiteral("color: #2E7D32"));
    failed->setStyleSheet(QStringLiteral("color: #C62828"));
    return counters;
}

void StationWindow::fieldsEdited()
{
    // Check boxes and the combo box signal changes made by the program too. Without this, draw()
    // setting the first of them would send a mix of new and old values back to the model.
    if (m_drawing)
        return;
    // Starts from a copy of the model's fields, so whatever has no control in the list below keeps
    // its value.
    StationFields f = m_model->picture().fields;
    f.target = &targetOfItem(target->currentIndex());
    f.fast = fast->isChecked();
    f.count = count->text().toStdString();
    f.log = QFile::encodeName(log->text()).toStdString();
    f.sound = sound->isChecked();
    f.numbered = numbered->isChecked();
    f.serialAt = serialAt->text().toStdString();
    f.serialStart = serialStart->text().toStdString();
    f.serialStep = serialStep->text().toStdString();
    f.serialFormat = serialFormat->text().toStdString();
    m_model->setFields(f);
}

void StationWindow::draw(const StationPicture& p)
{
    m_drawing = true;
    const StationFields& f = p.fields;
    fileFacts->setText(toQString(p.fileFacts.empty() ? "no file chosen" : p.fileFacts));
    // Pointer subtraction gives the row number, the third row giving 2. f.target must therefore
    // point into kTargets itself, not at a copy of a row.
    target->setCurrentIndex(static_cast<int>(f.target - kTargets.data()));
    fast->setChecked(f.fast);
    setLineText(count, f.count);
    setLineText(log, f.log);
    sound->setChecked(f.sound);
    numbered->setChecked(f.numbered);
    setLineText(serialAt, f.serialAt);
    setLineText(serialStart, f.serialStart);
    setLineText(serialStep, f.serialStep);
    setLineText(serialFormat, f.serialFormat);
    for (QWidget* w : std::initializer_list<QWidget*>{fileButton, target, fast, count, log, numbered, sound})
        w->setEnabled(p.settingsEditable);
    // The serial fields need both conditions: settings open for editing and numbering switched on.
    for (QWidget* w : std::initializer_list<QWidget*>{serialAt, serialStart, serialStep, serialFormat})
        w->setEnabled(p.settingsEditable && f.numbered);
    nextSerial->setText(toQString(p.nextSerial));
    // Can be cleared here because none of the controls set below is connected to fieldsEdited().
    m_drawing = false;

    mainButton->setText(toQString(p.button));
    mainButton->setEnabled(p.buttonEnabled);
    status->setText(toQString(p.status));
    status->setStyleSheet(p.statusIsProblem ? QStringLiteral("color: #C62828; font-weight: bold") : QString());
    passed->setText(QStringLiteral("passed %1").arg(p.passed));
    failed->setText(QStringLiteral("failed %1").arg(p.failed));
    yield->setText(QStringLiteral("yield ") + toQString(p.yield));
    rate->setText(toQString(p.rate == "-" ? "- boards/h" : p.rate));
    batch->setText(toQString(p.batch));
    batch->setVisible(!p.batch.empty());
    elapsed->setText(QStringLiteral("time ") + toQString(p.elapsed));
    tileBoard->setTiles(p.tiles);

    // Rebuilt on a change alone, since clear() would otherwise lose the operator's selection and
    // scroll position at every redraw.
    if (p.failures != m_shownFailures) {
        m_shownFailures = p.failures;
        failures->clear();
        for (const StationFailure& failure : p.failures)
            failures->addTopLevelItem(new QTreeWidgetItem({toQString(failure.time), toQString(failure.port),
                                                           toQString(failure.serial), toQString(failure.reason)}));
    }
}

void StationWindow::playSound(StationSound kind)
{
    // The first beep comes at once. A failure adds kFailureBeeps - 1 = 2 more, at 150 and 300 ms,
    // on timers so that the window is not held up; with this as their context they lapse if the
    // window is destroyed.
    QApplication::beep();
    if (kind == StationSound::Failed)
        for (int i = 1; i < kFailureBeeps; ++i)
            QTimer::singleShot(i * kBeepGapMs, this, [] { QApplication::beep(); });
}

std::optional<std::string> StationWindow::askForFile(const FileDialogSetup& setup)
{
    return QtFileChooser(m_dialog).chooseFile(setup);
}

bool StationWindow::confirm(std::string_view question)
{
    // Dismissing the box counts as No. It runs its own event loop, so clock ticks and posted tasks
    // can reach the model while it waits for the answer.
    return QMessageBox::question(this, windowTitle(), toQString(question)) == QMessageBox::Yes;
}

void StationWindow::closeWindow()
{
    // Set before close(), which calls closeEvent() before it returns; otherwise the model would be
    // asked again about a close it ordered itself.
    m_closing = true;
    close();
}

void StationWindow::post(std::function<void()> task)
{
    // Queued even when called from the window's own thread, so the task runs later from the event
    // loop and never inside the caller. Tasks still waiting when the window is destroyed are
    // dropped.
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void StationWindow::closeEvent(QCloseEvent* event)
{
    // The operator's close goes to the model, which may refuse and leave the window open; after
    // closeWindow() it is no longer asked.
    if (m_closing || m_model->closeRequested())
        event->accept();
    else
        event->ignore();
}

} // namespace pindrel
