/*
 * Fills its whole area with one translucent colour and accepts the mouse events it handles, which
 * stops them from travelling on to the parent widget.
 */
#include "uikit/QKProgressHUDMaskView.h"

#include <QMouseEvent>
#include <QPainter>

QKProgressHUDMaskView::QKProgressHUDMaskView(QWidget *parent)
    : QWidget(parent)
{
    // Without tracking, moves arrive only while a button is held; with it, plain hovering ends
    // here too.
    setMouseTracking(true);
}

void QKProgressHUDMaskView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), maskColor());
}

void QKProgressHUDMaskView::mousePressEvent(QMouseEvent *event) { event->accept(); }
void QKProgressHUDMaskView::mouseMoveEvent(QMouseEvent *event) { event->accept(); }
void QKProgressHUDMaskView::mouseReleaseEvent(QMouseEvent *event) { event->accept(); }
void QKProgressHUDMaskView::mouseDoubleClickEvent(QMouseEvent *event) { event->accept(); }
void QKProgressHUDMaskView::enterEvent(QEnterEvent *event) { event->accept(); }
void QKProgressHUDMaskView::leaveEvent(QEvent *event) { event->accept(); }
