#pragma once

#include <QObject>
#include <QPoint>

#include <functional>
#include <memory>

class QSocketNotifier;

// Pointer motion and button presses of the whole X display, whichever application they
// go to: XInput2 raw events selected on the root window of a connection of its own,
// read on the main thread through a socket notifier. Positions are Qt's global logical
// coordinates, read when the events arrive.
class X11PointerMonitor : public QObject
{
    Q_OBJECT
public:
    enum class Button { Left, Right, Other };

    explicit X11PointerMonitor(QObject *parent = nullptr);
    ~X11PointerMonitor() override;

    // False (with a log line) when there is no X display or it has no XInput 2.
    bool start();
    void stop();
    bool isRunning() const;

    // The pointer's position now; (-1, -1) when it cannot be read.
    QPoint pointerPosition() const;

signals:
    void pointerMoved(QPoint position, bool leftDown, bool rightDown);
    void buttonPressed(X11PointerMonitor::Button button, QPoint position);

private:
    // Takes every event the connection holds, the ones read in by its own round trips too.
    void drain();
    // One batch of events, then the pointer's position; false once none was left (or the
    // connection was lost).
    bool drainOnce();
    // A drain from the event loop, after a round trip made outside one.
    void drainSoon() const;

    struct X;
    std::unique_ptr<X> m_x;
    QSocketNotifier *m_notifier = nullptr;
};
