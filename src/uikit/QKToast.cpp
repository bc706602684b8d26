/*
 * Shows a view in a toast window and takes it down when its time is over. Show and dismiss
 * requests are queued to the event loop, so nothing has changed yet when the call returns. A show
 * goes through the optional grace timer to fadeIn(), which makes the window or keeps the present
 * one and then sets a wake on m_clock; clockWoke() ends in the same dismissal that callers use.
 * m_clock is set from construction on, and the methods rely on that.
 */
#include "uikit/QKToast.h"

#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {

// Timers take milliseconds as an int: anything longer than a day stays.
constexpr double kLongestTimedToast = 24 * 3600;

// Negative times become 0. The result must fit an int, which holds just under 25 days of
// milliseconds; the display time is checked against kLongestTimedToast before it gets here.
int milliseconds(double seconds) { return int(std::lround(std::max(0.0, seconds) * 1000)); }

} // namespace

qk::bubble::Style QKToastWindow::defaultStyle()
{
    qk::bubble::Style style;
    style.borderWidth = 2;
    style.viewMargin = 2;
    style.arrowBaseWidth = 20;
    style.arrowHeight = 16;
    style.hasArrow = true;
    style.cornerRadius = 8;
    style.drawsRoundCornerBesideArrow = true;
    return style;
}

QKToastWindow *QKToastWindow::initWithView(QWidget *view, const QRectF &rect, QWidget *positioningView, int side,
                                           qreal distance)
{
    return view ? new QKToastWindow(view, rect, positioningView, side, distance) : nullptr;
}

QKToastWindow::QKToastWindow(QWidget *view, const QRectF &rect, QWidget *positioningView, int side, qreal distance)
    : QKBubbleWindow(Kind::Toast, view, rect, positioningView, qk::bubble::sideFromToastCode(side), distance,
                     defaultStyle())
{
    setBackgroundColor(defaultBackgroundColor());
    setBorderColor(Qt::white);
}

void QKToastWindow::setPositioningRect(const QRectF &rect, int side)
{
    setPositioningRect(rect, qk::bubble::sideFromToastCode(side));
}

QKToast::QKToast() { setClock({}); }

QKToast::~QKToast()
{
    disconnect(m_clockConnection);
    m_clock->cancelWake();
}

void QKToast::setClock(std::shared_ptr<WakeClock> clock)
{
    // A display time under way keeps what is left of it on the new clock.
    std::optional<std::chrono::milliseconds> left;
    // Two clocks need not count from the same start, so the time left is carried over and not the
    // deadline: due at 5000 with the old clock at 4200 leaves 800, and a new clock at 100 gets
    // 900.
    if (m_clock) {
        if (m_fadeOutAt)
            left = std::max(std::chrono::milliseconds::zero(), *m_fadeOutAt - m_clock->now());
        disconnect(m_clockConnection);
        m_clock->cancelWake();
    }
    m_clock = clock ? std::move(clock) : std::make_shared<WakeClock>();
    m_clockConnection = connect(m_clock.get(), &WakeClock::woke, this, &QKToast::clockWoke);
    m_fadeOutAt.reset();
    if (left) {
        m_fadeOutAt = m_clock->now() + *left;
        m_clock->wakeAt(*m_fadeOutAt);
    }
}

QKToast &QKToast::sharedView()
{
    // Never deleted, so the destructor does not run while the program's statics are torn down.
    static QKToast *instance = new QKToast;
    return *instance;
}

void QKToast::showToastWithView(QWidget *view, QWidget *positioningView)
{
    sharedView().showWithView(view, positioningView, 1.0);
}

void QKToast::showWithView(QWidget *view, QWidget *positioningView)
{
    sharedView().showWithView(view, positioningView, kForever);
}

void QKToast::dismiss() { sharedView().dismissWithDelay(0, {}); }

void QKToast::dismissWithCompletion(std::function<void()> completion)
{
    sharedView().dismissWithDelay(0, std::move(completion));
}

void QKToast::dismissWithDelay(double seconds) { sharedView().dismissWithDelay(seconds, {}); }

void QKToast::showWithView(QWidget *view, QWidget *positioningView, double duration)
{
    // Either view may be deleted before the queued call runs; the guarded pointers then read null
    // instead of dangling.
    QPointer<QWidget> newView = view;
    QPointer<QWidget> anchor = positioningView;
    QTimer::singleShot(0, this, [this, newView, anchor, duration] {
        m_graceTimer.stop();
        stopFadeOutTimer();
        m_contentView = newView;
        m_positioningView = anchor;
        if (m_graceTimeInterval > 0) {
            // Drops the earlier connection, whose lambda holds the former duration; otherwise both
            // would call fadeIn() on one timeout.
            m_graceTimer.disconnect();
            m_graceTimer.setSingleShot(true);
            connect(&m_graceTimer, &QTimer::timeout, this, [this, duration] { fadeIn(duration); });
            m_graceTimer.start(milliseconds(m_graceTimeInterval));
        } else {
            fadeIn(duration);
        }
    });
}

void QKToast::fadeIn(double duration)
{
    if (!m_window) {
        m_window = QKToastWindow::initWithView(m_contentView, m_positioningView ? QRectF(m_positioningView->rect()) : QRectF(),
                                               m_positioningView, 1, 0);
        if (!m_window)
            return;
        m_window->setHasArrow(false);
        m_window->setBorderColor(QColor(214, 214, 214));
        m_window->setBackgroundColor(Qt::white);
        m_window->setBorderWidth(1.0);
        m_window->setCornerRadius(4.0);
        m_window->show();
    } else if (m_contentView && m_contentView != m_window->view() && !m_contentView->parent()) {
        // The window keeps showing the view it was made with; a new view nobody holds goes.
        m_contentView->deleteLater();
    }
    if (m_window && m_window->isVisible())
        startFadeOutTimer(duration);
}

void QKToast::startFadeOutTimer(double duration)
{
    stopFadeOutTimer();
    // Stopping first means that a lasting toast also cancels the time of the one before. kForever
    // is above the limit and sets no wake; exactly 86400 seconds is still timed and gives 86400000
    // ms, which an int can hold.
    if (duration <= 0 || duration > kLongestTimedToast)
        return;
    m_fadeOutAt = m_clock->now() + std::chrono::milliseconds(milliseconds(duration));
    m_clock->wakeAt(*m_fadeOutAt);
}

void QKToast::stopFadeOutTimer()
{
    m_fadeOutAt.reset();
    m_clock->cancelWake();
}

void QKToast::clockWoke()
{
    if (!m_fadeOutAt)
        return;
    if (m_clock->now() < *m_fadeOutAt) {
        m_clock->wakeAt(*m_fadeOutAt); // early: ask again
        return;
    }
    m_fadeOutAt.reset();
    dismissWithDelay(0, {});
}

void QKToast::dismissWithDelay(double seconds, std::function<void()> completion)
{
    // The first step calls off a waiting grace period at once, even when the removal itself is
    // seconds away. The window is looked up after the delay, so the one up at that moment goes,
    // and the completion runs even when there was none.
    QTimer::singleShot(0, this, [this, seconds, completion = std::move(completion)]() mutable {
        m_graceTimer.stop();
        QTimer::singleShot(milliseconds(seconds), this, [this, completion = std::move(completion)] {
            if (m_window)
                m_window->dismiss();
            m_contentView = nullptr;
            // Cleared at once, so the next show builds a new window even if the dismissed one
            // still exists.
            m_window = nullptr;
            if (completion)
                completion();
        });
    });
}
