/*
 * Draws the time mark's image stretched over the whole widget and turns mouse events into signals
 * with global positions, since local ones would shift whenever the widget itself is moved.
 */
#include "editor/TimeMarkDragView.h"

#include <QMouseEvent>
#include <QPainter>

TimeMarkDragView::TimeMarkDragView(QWidget *parent) : QWidget(parent)
{
    setCursor(Qt::SizeHorCursor);
}

void TimeMarkDragView::setImage(const QPixmap &image)
{
    m_image = image;
    update();
}

void TimeMarkDragView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!m_image.isNull())
        painter.drawPixmap(rect(), m_image);
}

void TimeMarkDragView::mousePressEvent(QMouseEvent *event)
{
    emit markPressed(event->globalPosition());
    event->accept();
}

void TimeMarkDragView::mouseMoveEvent(QMouseEvent *event)
{
    // A move event's own button() is empty, so the held buttons are tested.
    if (event->buttons() & Qt::LeftButton)
        emit markDragged(event->globalPosition());
    event->accept();
}

void TimeMarkDragView::mouseReleaseEvent(QMouseEvent *event)
{
    emit markReleased(event->globalPosition());
    event->accept();
}
