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
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

constexpr int kFormFontHeight = 11;     // 8 points at 96 dpi
constexpr int kBigFontHeight = 19;      // 14 points
constexpr int kButton45FontHeight = 13; // 10 points
constexpr int kPanel0Width = 200;
constexpr int kPanel1Width = 50;
// The target group grows by one item's height per row of the target table: 57 for two.
constexpr int kTargetItemHeight = 19;
constexpr int kTargetGroupHeight = kTargetItemHeight * (static_cast<int>(kTargets.size()) + 1);

} // namespace

Tbootloader::Tbootloader(UsbLibrary& usb, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("bootloader"));
    setWindowTitle(QStringLiteral("Pindrel 2.0"));
    setFont(formFont(kFormFontHeight));
    createControls();
    arrangeTabOrder();

    m_view = std::make_unique<QtWindowView>(*this);
    m_model = std::make_unique<WindowModel>(*m_view, usb);

    wireHandlers();
    resize(kClientWidth, kClientHeight);
    move(kLeft, kTop);
}

// The model goes first: it may still post to the view while it stops its worker.
Tbootloader::~Tbootloader()
{
    m_model.reset();
}

void Tbootloader::createControls()
{
    // Creation order is stacking order: a later sibling lies on top of an earlier one.
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFont(QApplication::font(StatusBar1));
    StatusBar1->setSizeGripEnabled(true);
    for (int i = 0; i < 2; ++i) {
        m_panels[i] = new QLabel(StatusBar1);
        m_panels[i]->setObjectName(QStringLiteral("Panel%1").arg(i));
    }
    m_panels[0]->setFixedWidth(kPanel0Width);
    m_panels[1]->setMinimumWidth(kPanel1Width);
    StatusBar1->addWidget(m_panels[0]);
    // The last panel reaches to the grip, as in the classic status bar, so that the load
    // error text fits.
    StatusBar1->addWidget(m_panels[1], 1);

    Button1 = new QPushButton(QStringLiteral("detect bootloader"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(112, 56, 361, 81);
    Button1->setFont(formFont(kBigFontHeight, true));

    // Below the panel, which covers it whenever a bootloader answered.
    DetectProblem = new QLabel(this);
    DetectProblem->setObjectName(QStringLiteral("DetectProblem"));
    DetectProblem->setGeometry(16, 144, 537, 73);
    DetectProblem->setWordWrap(true);
    DetectProblem->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // The fix is often a command to copy.
    DetectProblem->setTextInteractionFlags(Qt::TextSelectableByMouse);
    DetectProblem->hide();

    BootGroupBox = new QGroupBox(QStringLiteral("Bootloader functions"), this);
    BootGroupBox->setObjectName(QStringLiteral("BootGroupBox"));
    BootGroupBox->setGeometry(8, 16, 553, 201);
    // A group box is transparent by default; this one has to hide Button1 below it.
    BootGroupBox->setAutoFillBackground(true);

    BootGauge = new GaugeWidget(BootGroupBox);
    BootGauge->setObjectName(QStringLiteral("BootGauge"));
    BootGauge->setGeometry(16, 24, 305, 17);
    BootGauge->setForeColor(Qt::blue);
    BootGauge->setProgress(0);
    BootGauge->hide();

    Memo18 = new QPlainTextEdit(BootGroupBox);
    Memo18->setObjectName(QStringLiteral("Memo18"));
    Memo18->setGeometry(16, 48, 305, 137);
    Memo18->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo18->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo18->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo18->setTabChangesFocus(true);
    QStringList initialLines;
    for (const std::string& line : WindowModel::initialLogLines())
        initialLines << toQString(line);
    Memo18->setPlainText(initialLines.join(QLatin1Char('\n')));

    TargetRadioGroup = new QGroupBox(QStringLiteral("Target"), BootGroupBox);
    TargetRadioGroup->setObjectName(QStringLiteral("TargetRadioGroup"));
    TargetRadioGroup->setGeometry(336, 16, 201, kTargetGroupHeight);
    auto* items = new QVBoxLayout(TargetRadioGroup);
    items->setContentsMargins(8, 2, 8, 2);
    items->setSpacing(0);
    m_targetItems = new QButtonGroup(TargetRadioGroup);
    for (int i = 0; i < static_cast<int>(kTargets.size()); ++i) {
        const std::string_view label = kTargets[static_cast<std::size_t>(i)].label;
        auto* item =
            new QRadioButton(QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())), TargetRadioGroup);
        item->setObjectName(QStringLiteral("Item%1").arg(i));
        m_targetItems->addButton(item, i);
        items->addWidget(item);
    }
    m_targetItems->button(0)->setChecked(true);

    Button45 = new QPushButton(QStringLiteral("1. Upload new Firmware"), BootGroupBox);
    Button45->setObjectName(QStringLiteral("Button45"));
    Button45->setGeometry(336, 88, 201, 33);
    Button45->setFont(formFont(kButton45FontHeight));

    Label6 = new QLabel(QStringLiteral("V"), BootGroupBox);
    Label6->setObjectName(QStringLiteral("Label6"));
    Label6->setGeometry(432, 128, 15, 24);
    Label6->setFont(formFont(kBigFontHeight, true));
    Label6->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Button44 = new QPushButton(QStringLiteral("2. Reset"), BootGroupBox);
    Button44->setObjectName(QStringLiteral("Button44"));
    Button44->setGeometry(336, 160, 201, 25);

    Button2 = new QPushButton(QStringLiteral("End"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(344, 224, 201, 33);

    OpenDialog1 = new QFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
}

void Tbootloader::arrangeTabOrder()
{
    // The panel's controls first, then Button1, which keeps its place in the chain while the
    // panel covers it, so it can still be pressed from the keyboard; then Button2.
    std::vector<QWidget*> chain{Memo18, Button44, Button45};
    for (int i = 0; i < static_cast<int>(kTargets.size()); ++i)
        chain.push_back(targetItem(i));
    chain.insert(chain.end(), {Button1, Button2});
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
    m_model->preselectFile(QFile::encodeName(path).toStdString());
}

void Tbootloader::Button2Click()
{
    close();
}

void Tbootloader::Button44Click()
{
    m_model->resetClicked();
}

void Tbootloader::Button45Click()
{
    m_model->uploadClicked(targetIndex());
}

void Tbootloader::closeEvent(QCloseEvent* event)
{
    if (!m_model->closeRequested()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void Tbootloader::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeStatusBar();
}

void Tbootloader::placeStatusBar()
{
    StatusBar1->setGeometry(0, height() - kStatusBarHeight, width(), kStatusBarHeight);
}

} // namespace pindrel
