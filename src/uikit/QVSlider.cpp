/*
 * Turns the slider's value into a share from 0 to 1 and draws the track, the filled part and the
 * knob from it, in that order, so the knob covers the fill's end. The geometry is in static
 * functions that need no widget.
 */
#include "uikit/QVSlider.h"

#include <QPainter>
#include <QPainterPath>

QVSlider::QVSlider(QWidget *parent) : QVSlider(Qt::Horizontal, parent) {}

QVSlider::QVSlider(Qt::Orientation orientation, QWidget *parent) : QSlider(orientation, parent) {}

qreal QVSlider::fraction(int value, int minimum, int maximum)
{
    if (maximum <= minimum)
        return 0;
    return std::clamp(qreal(value - minimum) / qreal(maximum - minimum), qreal(0), qreal(1));
}

QRectF QVSlider::fillRect(qreal width, qreal centreY, qreal fraction)
{
    QRectF fill = barRect(width, centreY);
    // The fill ends under the knob, not at its centre: at width 160 and share 0.5 it ends at 76
    // while the knob's centre is at 80; at share 1 the two are 152 and 154.
    fill.setWidth(std::max<qreal>(0, fraction * (width - 8)));
    return fill;
}

void QVSlider::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal share = fraction(value(), minimum(), maximum());
    const qreal centreY = height() / 2.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor());
    painter.drawRoundedRect(barRect(width(), centreY), kBarRadius, kBarRadius);
    const QRectF fill = fillRect(width(), centreY, share);
    if (fill.width() > 0) {
        painter.setBrush(fillColor());
        painter.drawRoundedRect(fill, kBarRadius, kBarRadius);
    }
    // The knob rides on the bar, its centre at the end of the filled part's range.
    const qreal knobX = kKnobDiameter / 2 + share * (width() - kKnobDiameter);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(knobX, centreY), kKnobDiameter / 2, kKnobDiameter / 2);
}
