#include "uikit/QVScrollView.h"

#include <QApplication>
#include <QWheelEvent>

QVScrollView::QVScrollView(QWidget *parent)
    : QScrollArea(parent)
{
}

void QVScrollView::wheelEvent(QWheelEvent *event)
{
    if (m_scrollEnabled) {
        QScrollArea::wheelEvent(event);
        return;
    }
    event->setAccepted(passToNextResponder(event));
}

bool QVScrollView::passToNextResponder(QWheelEvent *event)
{
    // Qt only bubbles wheel events that came from the window system; handing it on
    // ourselves works for every wheel event and cannot come back here.
    for (QWidget *ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        const QPointF position = ancestor->mapFromGlobal(event->globalPosition());
        QWheelEvent forwarded(position, event->globalPosition(), event->pixelDelta(), event->angleDelta(),
                              event->buttons(), event->modifiers(), event->phase(), event->inverted(),
                              event->source(), event->pointingDevice());
        forwarded.setTimestamp(event->timestamp());
        forwarded.setAccepted(true);
        if (QApplication::sendEvent(ancestor, &forwarded) && forwarded.isAccepted())
            return true;
        if (ancestor->isWindow())
            break;
    }
    return false;
}
