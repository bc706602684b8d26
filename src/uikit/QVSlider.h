#pragma once

#include <QColor>
#include <QSlider>

// The application's slider: a thin bar of translucent white with the accent filling the
// value's share, and a white knob. It paints itself; the mouse is QSlider's.
class QVSlider : public QSlider
{
    Q_OBJECT
public:
    static constexpr qreal kBarHeight = 3;
    static constexpr qreal kBarRadius = 1.5;
    static constexpr qreal kKnobDiameter = 12;
    static QColor trackColor() { return QColor::fromRgbF(1, 1, 1, 0.14f); }
    static QColor fillColor() { return QColor(0, 155, 245); }

    explicit QVSlider(QWidget *parent = nullptr);
    explicit QVSlider(Qt::Orientation orientation, QWidget *parent = nullptr);

    // The value's share of the range (0 for an empty range).
    static qreal fraction(int value, int minimum, int maximum);
    // The bar and its filled part in a slider of `width` whose bar is centred at `centreY`.
    static QRectF barRect(qreal width, qreal centreY) { return QRectF(0, centreY - kBarHeight / 2, width, kBarHeight); }
    static QRectF fillRect(qreal width, qreal centreY, qreal fraction);

    QSize sizeHint() const override { return QSize(160, 20); }

protected:
    void paintEvent(QPaintEvent *event) override;
};
