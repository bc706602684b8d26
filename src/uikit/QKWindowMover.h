#pragma once

#include <QPoint>
#include <QPointer>
#include <QWidget>

class QMouseEvent;

// Moves a frameless window by dragging: first through the window system's own move;
// where the platform cannot do that, by following the mouse. Nothing moves before the
// mouse does: a press let go where it was pressed (a click) leaves the window alone.
class QKWindowMover
{
public:
    // Each answers whether the event was taken.
    bool mousePress(QWidget *window, QMouseEvent *event);
    bool mouseMove(QMouseEvent *event);
    bool mouseRelease(QMouseEvent *event);

private:
    enum class Phase { Idle, Pressed, Following };

    QPointer<QWidget> m_window;
    Phase m_phase = Phase::Idle;
    QPoint m_pressGlobal;
    QPoint m_windowOrigin;
};
