#pragma once

#include "platform/core/WakeClock.h"
#include "uikit/QKBubbleWindow.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The toast's window: a bubble with a 16-pixel arrow room, a white border and a dark
// translucent body by default. Side codes: 0 left of the view, 1 below, 2 right, 3 above.
class QKToastWindow : public QKBubbleWindow
{
    Q_OBJECT
public:
    static qk::bubble::Style defaultStyle();
    static QColor defaultBackgroundColor() { return QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.75f); }

    // Null for a null view.
    static QKToastWindow *initWithView(QWidget *view, const QRectF &rect, QWidget *positioningView, int side,
                                       qreal distance);
    QKToastWindow(QWidget *view, const QRectF &rect, QWidget *positioningView, int side, qreal distance);

    using QKBubbleWindow::setPositioningRect;
    void setPositioningRect(const QRectF &rect, int side);
};

// One shared toast: shows a caller's view in a small window under another view and
// removes it after a while. The toast takes the view: it goes with the toast's window.
class QKToast : public QObject
{
    Q_OBJECT
public:
    // The largest single-precision value: a toast that stays until it is dismissed.
    static constexpr double kForever = 3.4028234663852886e38;

    QKToast();
    ~QKToast() override;
    static QKToast &sharedView();

    // The clock the display time goes by; null for the steady default.
    void setClock(std::shared_ptr<WakeClock> clock);

    // On the shared toast.
    static void showToastWithView(QWidget *view, QWidget *positioningView); // for 1 s
    static void showWithView(QWidget *view, QWidget *positioningView);      // until dismissed
    static void dismiss();
    static void dismissWithCompletion(std::function<void()> completion);
    static void dismissWithDelay(double seconds);

    void showWithView(QWidget *view, QWidget *positioningView, double duration);
    void dismissWithDelay(double seconds, std::function<void()> completion);

    double graceTimeInterval() const { return m_graceTimeInterval; }
    void setGraceTimeInterval(double seconds) { m_graceTimeInterval = seconds; }
    // Stored only: showing and hiding are immediate.
    double fadeInAnimationDuration() const { return m_fadeInAnimationDuration; }
    void setFadeInAnimationDuration(double seconds) { m_fadeInAnimationDuration = seconds; }
    double fadeOutAnimationDuration() const { return m_fadeOutAnimationDuration; }
    void setFadeOutAnimationDuration(double seconds) { m_fadeOutAnimationDuration = seconds; }

    QWidget *contentView() const { return m_contentView; }
    QWidget *positioningView() const { return m_positioningView; }
    QKToastWindow *window() const { return m_window; }
    bool isWaiting() const { return m_graceTimer.isActive(); }

private:
    void fadeIn(double duration);
    void startFadeOutTimer(double duration);
    void stopFadeOutTimer();
    void clockWoke();

    double m_graceTimeInterval = 0;
    double m_fadeInAnimationDuration = 0;
    double m_fadeOutAnimationDuration = 0;
    QPointer<QWidget> m_contentView;
    QPointer<QWidget> m_positioningView;
    QPointer<QKToastWindow> m_window;
    QTimer m_graceTimer;
    std::shared_ptr<WakeClock> m_clock;
    QMetaObject::Connection m_clockConnection;
    std::optional<std::chrono::milliseconds> m_fadeOutAt; // on m_clock
};
