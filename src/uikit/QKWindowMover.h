#pragma once

#include <QPoint>
#include <QPointer>
#include <QWidget>

class QMouseEvent;

// Moves a frameless window by dragging: first through the window system's own move;
// where the platform cannot do that, by following the mouse.
class QKWindowMover
{
public:
    // Each answers whether the event was taken.
    bool mousePress(QWidget *window, QMouseEvent *event);
    bool mouseMove(QMouseEvent *event);
    bool mouseRelease(QMouseEvent *event);

private:
    QPointer<QWidget> m_window;
    QPoint m_pressGlobal;
    QPoint m_windowOrigin;
};
