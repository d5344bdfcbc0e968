#pragma once

#include <QColor>
#include <QWidget>

namespace pindrel {

// A horizontal progress gauge in the classic look: a single dark border, a white
// background, the filled part in the bar colour and the percentage centred on top, drawn
// dark over the background and white over the bar so it stays readable in any colour.
class GaugeWidget : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kMinValue = 0;
    static constexpr int kMaxValue = 100;

    explicit GaugeWidget(QWidget* parent = nullptr);

    int progress() const { return m_progress; }
    // Clamped to kMinValue..kMaxValue.
    void setProgress(int value);

    QColor foreColor() const { return m_foreColor; }
    void setForeColor(const QColor& color);

    QColor backColor() const { return m_backColor; }

    QString text() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int m_progress = kMinValue;
    QColor m_foreColor = Qt::blue;
    QColor m_backColor = Qt::white;
};

} // namespace pindrel
