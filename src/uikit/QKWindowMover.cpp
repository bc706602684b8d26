#include "uikit/QKWindowMover.h"

#include <QMouseEvent>
#include <QWindow>

bool QKWindowMover::mousePress(QWidget *window, QMouseEvent *event)
{
    if (!window || event->button() != Qt::LeftButton)
        return false;
    // The move begins with the first motion: a window system's move begun at the press
    // would outlast a release that comes before the window manager takes the pointer, and
    // the window would follow the pointer with no button held.
    m_window = window;
    m_phase = Phase::Pressed;
    m_pressGlobal = event->globalPosition().toPoint();
    m_windowOrigin = window->pos();
    return true;
}

bool QKWindowMover::mouseMove(QMouseEvent *event)
{
    if (!m_window || m_phase == Phase::Idle)
        return false;
    if (!(event->buttons() & Qt::LeftButton)) {
        // The release went elsewhere: nothing to move any more.
        m_window.clear();
        m_phase = Phase::Idle;
        return false;
    }
    const QPoint global = event->globalPosition().toPoint();
    if (m_phase == Phase::Pressed) {
        if (global == m_pressGlobal)
            return true;
        QWindow *handle = m_window->windowHandle();
        if (handle && handle->startSystemMove()) {
            // The window manager moves it from here on, and takes the release.
            m_window.clear();
            m_phase = Phase::Idle;
            return true;
        }
        m_phase = Phase::Following;
    }
    m_window->move(m_windowOrigin + global - m_pressGlobal);
    return true;
}

bool QKWindowMover::mouseRelease(QMouseEvent *event)
{
    if (!m_window || m_phase == Phase::Idle || event->button() != Qt::LeftButton)
        return false;
    m_window.clear();
    m_phase = Phase::Idle;
    return true;
}
