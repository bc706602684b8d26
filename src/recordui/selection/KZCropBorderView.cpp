/*
 * Draws the dashed frame and the round handles of a region, and makes the dashes march. A timer
 * shifts the dash phase and asks for a repaint, which hands the view's state to a painting routine
 * that works from its arguments alone.
 */
#include "recordui/selection/KZCropBorderView.h"

#include "recordui/selection/CropGeometry.h"

#include <QPainter>
#include <QPainterPath>

KZCropBorderView::KZCropBorderView(QWidget *parent) : QWidget(parent)
{
    // The view lies over the selection, so mouse events must pass through to what is beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    m_dashTimer.setInterval(kDashIntervalMs);
    m_dashTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_dashTimer, &QTimer::timeout, this, &KZCropBorderView::dashAnimation);
}

KZCropBorderView::~KZCropBorderView() { stopDashAnimation(); }

void KZCropBorderView::setBorderColor(const QColor &color)
{
    m_borderColor = color;
    update();
}

void KZCropBorderView::setHideHandleRect(bool hide)
{
    m_hideHandleRect = hide;
    update();
}

void KZCropBorderView::startDashAnimation()
{
    // One timer at most: a second start restarts the same one.
    m_dashTimer.start();
}

void KZCropBorderView::stopDashAnimation() { m_dashTimer.stop(); }

void KZCropBorderView::dashAnimation()
{
    // Each tick moves the dashes by 2 points; the pattern repeats every 20, so ten ticks make a
    // full cycle. Stopping keeps the phase, and a restart goes on from there.
    m_dashPhase -= 2;
    update();
}

void KZCropBorderView::paintBorder(QPainter &painter, const QSizeF &size, const QColor &color, qreal dashPhase,
                                   bool hideHandles)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(color, 2);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    // Qt measures dashes in line widths: 5 x 2 = 10 points on, 10 off.
    pen.setDashPattern({5, 5});
    // The offset is in line widths too, hence the halving: a phase of -2 becomes an offset of 1,
    // which is 2 points.
    pen.setDashOffset(-dashPhase / 2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The 2-point line covers 4..6 points inside the view: just outside the region.
    painter.drawRect(QRectF(5, 5, size.width() - 10, size.height() - 10));
    if (!hideHandles) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        const QColor handleColour = QColor::fromRgbF(0, 0.51f, 0.84f, 0.85f);
        for (int i = 0; i < CropGeometry::kHandleCount; ++i) {
            painter.setBrush(handleColour);
            painter.drawEllipse(CropGeometry::handleSquare(CropGeometry::Handle(i), size));
        }
        // A separate pass puts the white dots above all the coloured discs, even where the handles
        // of a small region overlap.
        for (int i = 0; i < CropGeometry::kHandleCount; ++i) {
            painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.95f));
            painter.drawEllipse(CropGeometry::handleDot(CropGeometry::Handle(i), size));
        }
    }
    painter.restore();
}

void KZCropBorderView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintBorder(painter, size(), m_borderColor, m_dashPhase, m_hideHandleRect);
}
