/*
 * Builds the bootloader window from the form's table and turns its clicks, close requests and
 * resizes into calls on the window model. Construction has a fixed order (controls, tab order,
 * view, model, signals) because later steps rely on earlier ones: the tab order looks controls up
 * by object name, the model needs the view, and the click handlers dereference the model. Qt's
 * parent-child ownership deletes the widgets, while the window itself owns the view and the model.
 * The constructor does not start the model; FormCreate does.
 */
#include "ui/Tbootloader.h"

#include <vector>

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "ui/GaugeWidget.h"
#include "ui/QtFrontend.h"
#include "ui/QtWindowView.h"
#include "window/Form.h"
#include "wire/Targets.h"

namespace pindrel {

namespace {

// The form's font is "MS Sans Serif", which Linux does not have; the first family found
// stands in, the metric-compatible sans fonts before the common ones.
QFont formFont(int pixelHeight, bool bold = false)
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial"),
                      QStringLiteral("Nimbus Sans"), QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    // Pixels rather than points, so the text keeps its proportion to the table's pixel places
    // whatever the screen's dpi.
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

QString qText(std::string_view text)
{
    // The length is passed along because a string_view need not end in a null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QRect rect(const form::Place& place)
{
    return {place.left, place.top, place.width, place.height};
}

// Names and places a control as the form's table says; its font only where it differs from
// the form's, which it otherwise inherits.
template <typename Widget> Widget* placed(Widget* widget, form::Id id)
{
    const form::Control& row = form::control(id);
    const form::Control& formRow = form::control(form::Id::Form);
    // arrangeTabOrder finds the controls again by this name, so it has to be the table's.
    widget->setObjectName(qText(row.name));
    widget->setGeometry(rect(row.place));
    // Button1 (19, bold) gets its own font; Button44 (11, not bold) equals the form's row and
    // inherits. A height of 0 asks for the system's font and sets nothing here.
    if (row.fontHeight != 0 && (row.fontHeight != formRow.fontHeight || row.bold != formRow.bold))
        widget->setFont(formFont(row.fontHeight, row.bold));
    return widget;
}

QString caption(form::Id id)
{
    return qText(form::control(id).caption);
}

} // namespace

Tbootloader::Tbootloader(UsbLibrary& usb, QWidget* parent) : QWidget(parent)
{
    const form::Control& formRow = form::control(form::Id::Form);
    setObjectName(qText(formRow.name));
    setWindowTitle(qText(formRow.caption));
    // Set on the window before the children exist; those without a font of their own inherit it.
    setFont(formFont(formRow.fontHeight, formRow.bold));
    createControls();
    arrangeTabOrder();

    m_view = std::make_unique<QtWindowView>(*this);
    m_model = std::make_unique<WindowModel>(*m_view, usb);

    // Connected only now, since each click handler goes straight to m_model or, through close(),
    // to closeEvent, which needs it too.
    wireHandlers();
    resize(formRow.place.width, formRow.place.height);
    move(formRow.place.left, formRow.place.top);
}

// The model goes first: it may still post to the view while it stops its worker.
Tbootloader::~Tbootloader()
{
    // The child widgets still exist here: QWidget's destructor deletes them after this body and
    // the members are done.
    m_model.reset();
}

void Tbootloader::createControls()
{
    using form::Id;
    // Creation order is stacking order: a later sibling lies on top of an earlier one.
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(qText(form::control(Id::StatusBar1).name));
    // The table gives the status bar height 0, so it takes the application's font for this kind of
    // widget; without this call it would inherit the form's 11 pixels.
    StatusBar1->setFont(QApplication::font(StatusBar1));
    StatusBar1->setSizeGripEnabled(true);
    for (int i = 0; i < 2; ++i) {
        m_panels[i] = new QLabel(StatusBar1);
        m_panels[i]->setObjectName(QStringLiteral("Panel%1").arg(i));
    }
    m_panels[0]->setFixedWidth(form::kStatusPanel0Width);
    m_panels[1]->setMinimumWidth(form::kStatusPanel1MinWidth);
    // Panel 0 keeps its fixed 200 pixels; the stretch of 1 gives panel 1 whatever width is left.
    StatusBar1->addWidget(m_panels[0]);
    StatusBar1->addWidget(m_panels[1], 1);

    // A child of the window, not of the group box, and created before it, so the visible group box
    // covers it: x 112 to 473 and y 56 to 137 lie inside 8 to 561 and 16 to 217.
    Button1 = placed(new QPushButton(caption(Id::Button1), this), Id::Button1);

    DetectProblem = placed(new QLabel(this), Id::DetectProblem);
    DetectProblem->setWordWrap(true);
    DetectProblem->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // The fix is often a command to copy.
    DetectProblem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    DetectProblem->hide();

    BootGroupBox = placed(new QGroupBox(caption(Id::BootGroupBox), this), Id::BootGroupBox);
    // A group box is transparent by default; this one has to hide Button1 below it.
    BootGroupBox->setAutoFillBackground(true);

    // From here on, places of BootGroupBox's children count from the group box's corner, not the
    // window's.
    BootGauge = placed(new GaugeWidget(BootGroupBox), Id::BootGauge);
    BootGauge->setForeColor(Qt::blue);
    BootGauge->setProgress(0);
    BootGauge->hide();

    Memo18 = placed(new QPlainTextEdit(BootGroupBox), Id::Memo18);
    Memo18->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo18->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo18->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Memo18 is the first stop of the tab order; if it took Tab as a character, the keyboard could
    // not move on from it with that key.
    Memo18->setTabChangesFocus(true);
    QStringList initialLines;
    for (const std::string& line : WindowModel::initialLogLines())
        initialLines << toQString(line);
    Memo18->setPlainText(initialLines.join(QLatin1Char('\n')));

    // Called at this point to keep the stacking order of the form's ids: after Memo18, before
    // Button45.
    createTargetItems();

    Button45 = placed(new QPushButton(caption(Id::Button45), BootGroupBox), Id::Button45);

    Label6 = placed(new QLabel(caption(Id::Label6), BootGroupBox), Id::Label6);
    Label6->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Button44 = placed(new QPushButton(caption(Id::Button44), BootGroupBox), Id::Button44);
    Button2 = placed(new QPushButton(caption(Id::Button2), this), Id::Button2);

    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
}

void Tbootloader::createTargetItems()
{
    // The table's height follows the number of targets: two rows give 57, so the group ends at y
    // 73, above Button45 at 88. A third row would end at 92 and reach into the button's place.
    TargetRadioGroup =
        placed(new QGroupBox(caption(form::Id::TargetRadioGroup), BootGroupBox), form::Id::TargetRadioGroup);
    auto* items = new QVBoxLayout(TargetRadioGroup);
    items->setContentsMargins(form::kTargetItemsLeft, 2, form::kTargetItemsLeft, 2);
    items->setSpacing(0);
    m_targetItems = new QButtonGroup(TargetRadioGroup);
    for (int i = 0; i < static_cast<int>(kTargets.size()); ++i) {
        auto* item = new QRadioButton(qText(kTargets[static_cast<std::size_t>(i)].label), TargetRadioGroup);
        item->setObjectName(QStringLiteral("Item%1").arg(i));
        // The explicit id makes the checked id equal the row in kTargets, which targetIndex
        // returns and the upload receives. Ids that Qt assigns itself are negative.
        m_targetItems->addButton(item, i);
        items->addWidget(item);
    }
    // Selects a target from the start, so targetIndex is 0 before the user touches anything. This
    // needs at least one row in kTargets.
    m_targetItems->button(0)->setChecked(true);
}

void Tbootloader::arrangeTabOrder()
{
    std::vector<QWidget*> chain;
    for (form::Id id : form::kTabOrder) {
        // The group box stands in the order through its radio buttons, which are what takes the
        // focus.
        if (id == form::Id::TargetRadioGroup) {
            for (int i = 0; i < static_cast<int>(kTargets.size()); ++i)
                chain.push_back(targetItem(i));
        } else {
            chain.push_back(findChild<QWidget*>(qText(form::control(id).name)));
        }
    }
    // Links neighbours pairwise from front to back; each call places the second widget after the
    // first, so the pairs have to run in chain order.
    for (std::size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void Tbootloader::wireHandlers()
{
    connect(Button1, &QPushButton::clicked, this, &Tbootloader::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &Tbootloader::Button2Click);
    connect(Button44, &QPushButton::clicked, this, &Tbootloader::Button44Click);
    connect(Button45, &QPushButton::clicked, this, &Tbootloader::Button45Click);
}

int Tbootloader::targetIndex() const
{
    return m_targetItems->checkedId();
}

QRadioButton* Tbootloader::targetItem(int index) const
{
    // An index without a button gives null, which the cast passes on.
    return qobject_cast<QRadioButton*>(m_targetItems->button(index));
}

QLabel* Tbootloader::statusPanel(int panel) const
{
    return (panel == 0 || panel == 1) ? m_panels[panel] : nullptr;
}

WindowView& Tbootloader::view()
{
    return *m_view;
}

void Tbootloader::FormCreate()
{
    m_model->start();
}

void Tbootloader::Button1Click()
{
    m_model->detectClicked();
}

void Tbootloader::preselectFile(const QString& path)
{
    // The model takes the path as bytes in the platform's file name encoding, not as Qt's UTF-16.
    m_model->preselectFile(QFile::encodeName(path).toStdString());
}

void Tbootloader::Button2Click()
{
    // Goes through closeEvent, so the model can refuse this just as it can refuse the title bar's
    // close button.
    close();
}

void Tbootloader::Button44Click()
{
    m_model->resetClicked();
}

void Tbootloader::Button45Click()
{
    // The target is read at the moment of the click; a later change of the selection does not
    // alter the value passed.
    m_model->uploadClicked(targetIndex());
}

void Tbootloader::closeEvent(QCloseEvent* event)
{
    // False from the model vetoes the close: the ignored event leaves the window open.
    if (!m_model->closeRequested()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void Tbootloader::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The status bar is in no layout, so it has to be moved by hand at each size change. Events
    // arrive after createControls has made it.
    placeStatusBar();
}

void Tbootloader::placeStatusBar()
{
    // Keeps the bar on the bottom edge at full width: a height of 286 puts it at y 263.
    StatusBar1->setGeometry(0, height() - form::kStatusBarHeight, width(), form::kStatusBarHeight);
}

} // namespace pindrel
