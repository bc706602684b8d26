/*
 * Draws the ruler by passing its settings, gathered into one QKRulerScale, to the geometry
 * functions and stroking what they return. A paint event turns its dirty columns into a value
 * range, and only the majors of that range are drawn. Measuring and drawing both use scaleFont(),
 * so the label width assumed for the range fits the text painted.
 */
#include "uikit/QKRulerView.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

QKRulerView::QKRulerView(QWidget *parent)
    : QWidget(parent)
{
}

QKRulerScale QKRulerView::scale() const
{
    // Reads through the getters rather than the fields, so that defaults apply: a stored minor
    // spacing of 0 arrives as 5.
    QKRulerScale scale;
    scale.minValue = minValue();
    scale.maxValue = maxValue();
    scale.stepValue = stepValue();
    scale.padding = padding();
    scale.minorScaleSpacing = minorScaleSpacing();
    scale.majorScaleLength = majorScaleLength();
    scale.middleScaleLength = middleScaleLength();
    scale.minorScaleLength = minorScaleLength();
    scale.midCount = midCount();
    scale.smallCount = smallCount();
    return scale;
}

QFont QKRulerView::scaleFont() const
{
    QFont labelFont = font();
    // A pixel size must be above zero; 0.4 would round to 0 and is raised to 1.
    labelFont.setPixelSize(qMax(1, int(std::lround(scaleFontSize()))));
    return labelFont;
}

QSize QKRulerView::maxValueTextSize() const
{
    const QSizeF size = QFontMetricsF(scaleFont()).boundingRect(QString::number(maxValue())).size();
    return {int(std::floor(size.width())), int(std::floor(size.height()))};
}

void QKRulerView::paintEvent(QPaintEvent *event)
{
    const QFontMetricsF metrics(scaleFont());
    qreal widestDigit = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        widestDigit = qMax(widestDigit, metrics.horizontalAdvance(QChar::fromLatin1(digit)));
    // Six of the widest digit and two colons bound the width of a label whatever its time, with 2
    // points to spare. Digits of 6 and colons of 3 give 42 / 2 + 2 = 23.
    const qreal labelHalfWidth = (6 * widestDigit + 2 * metrics.horizontalAdvance(QLatin1Char(':'))) / 2 + 2;

    const QRect dirty = event->rect();
    const auto range = qk::ruler::valueRangeForColumns(scale(), dirty.x(), dirty.width(), labelHalfWidth);
    if (!range)
        return;
    QPainter painter(this);
    painter.setClipRegion(event->region());
    drawRulerFromMinToMax(painter, range->first, range->second);
}

void QKRulerView::drawRulerFromMinToMax(QPainter &painter, double from, double to)
{
    const qk::ruler::Drawing drawing = qk::ruler::drawRulerFromMinToMax(scale(), from, to, height());
    // A label is added only along with its major mark, so no marks also means no labels.
    if (drawing.marks.isEmpty())
        return;

    painter.setRenderHint(QPainter::Antialiasing, false);
    QPainterPath path;
    for (const qk::ruler::Mark &mark : drawing.marks) {
        path.moveTo(mark.line.p1());
        path.lineTo(mark.line.p2());
    }
    painter.strokePath(path, QPen(m_scaleColor, 1));

    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setFont(scaleFont());
    painter.setPen(m_scaleFontColor);
    const QFontMetricsF metrics(scaleFont());
    for (const qk::ruler::Label &label : drawing.labels) {
        const QString text = qk::ruler::labelText(label.value);
        const QSizeF size = metrics.size(0, text);
        // Centres the text on its mark and rests its bottom on bottomY: a width of 42 at centre 58
        // starts at 37.
        const QRectF box(label.centerX - size.width() / 2, label.bottomY - size.height(), size.width(),
                         size.height());
        painter.drawText(box, Qt::AlignLeft | Qt::AlignTop, text);
    }
}
