#include "uikit/QKWindowMover.h"

#include <QMouseEvent>
#include <QWindow>

bool QKWindowMover::mousePress(QWidget *window, QMouseEvent *event)
{
    if (!window || event->button() != Qt::LeftButton)
        return false;
    m_window.clear();
    QWindow *handle = window->windowHandle();
    if (handle && handle->startSystemMove())
        return true;
    m_window = window;
    m_pressGlobal = event->globalPosition().toPoint();
    m_windowOrigin = window->pos();
    return true;
}

bool QKWindowMover::mouseMove(QMouseEvent *event)
{
    if (!m_window || !(event->buttons() & Qt::LeftButton))
        return false;
    m_window->move(m_windowOrigin + event->globalPosition().toPoint() - m_pressGlobal);
    return true;
}

bool QKWindowMover::mouseRelease(QMouseEvent *event)
{
    if (!m_window || event->button() != Qt::LeftButton)
        return false;
    m_window.clear();
    return true;
}
