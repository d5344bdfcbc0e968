#include "ui/GaugeWidget.h"

#include <algorithm>

#include <QPainter>

namespace pindrel {

namespace {
const QColor kBorderColor = Qt::black;
const QColor kTextColor = Qt::black;
} // namespace

GaugeWidget::GaugeWidget(QWidget* parent) : QWidget(parent)
{
    // Every pixel is ours; nothing below needs to be drawn first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void GaugeWidget::setProgress(int value)
{
    value = std::clamp(value, kMinValue, kMaxValue);
    if (value == m_progress)
        return;
    m_progress = value;
    update();
}

void GaugeWidget::setForeColor(const QColor& color)
{
    if (color == m_foreColor)
        return;
    m_foreColor = color;
    update();
}

QString GaugeWidget::text() const
{
    return QString::number(m_progress) + QLatin1Char('%');
}

void GaugeWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect outer = rect();
    painter.setPen(kBorderColor);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(outer.adjusted(0, 0, -1, -1));

    const QRect inner = outer.adjusted(1, 1, -1, -1);
    const int filledWidth = inner.width() * (m_progress - kMinValue) / (kMaxValue - kMinValue);
    const QRect filled(inner.left(), inner.top(), filledWidth, inner.height());
    const QRect empty(inner.left() + filledWidth, inner.top(), inner.width() - filledWidth, inner.height());
    painter.fillRect(empty, m_backColor);
    painter.fillRect(filled, m_foreColor);

    // The text is drawn twice, each time clipped to one part, so the part over the bar
    // shows in the background colour and the rest in the text colour.
    const QString label = text();
    painter.setClipRect(empty);
    painter.setPen(kTextColor);
    painter.drawText(inner, Qt::AlignCenter, label);
    painter.setClipRect(filled);
    painter.setPen(m_backColor);
    painter.drawText(inner, Qt::AlignCenter, label);
}

} // namespace pindrel
