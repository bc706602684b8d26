/*
 * Forwards pointer enter and leave events to optional callbacks once the base class has handled
 * them; an unset callback is skipped.
 */
#include "uikit/QKTrackView.h"

#include <QEnterEvent>

QKTrackView::QKTrackView(QWidget *parent)
    : QWidget(parent)
{
    setMouseTracking(true);
}

void QKTrackView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    if (m_mouseEntered)
        m_mouseEntered(event);
}

void QKTrackView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (m_mouseExited)
        m_mouseExited(event);
}
