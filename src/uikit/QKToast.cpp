#include "uikit/QKToast.h"

#include <QtMath>

#include <cmath>

namespace {

// Timers take milliseconds as an int: anything longer than a day stays.
constexpr double kLongestTimedToast = 24 * 3600;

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

QKToast &QKToast::sharedView()
{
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
    QPointer<QWidget> newView = view;
    QPointer<QWidget> anchor = positioningView;
    QTimer::singleShot(0, this, [this, newView, anchor, duration] {
        m_graceTimer.stop();
        m_fadeOutTimer.stop();
        m_contentView = newView;
        m_positioningView = anchor;
        if (m_graceTimeInterval > 0) {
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
    m_fadeOutTimer.stop();
    if (duration <= 0 || duration > kLongestTimedToast)
        return;
    m_fadeOutTimer.disconnect();
    m_fadeOutTimer.setSingleShot(true);
    connect(&m_fadeOutTimer, &QTimer::timeout, this, [this] { dismissWithDelay(0, {}); });
    m_fadeOutTimer.start(milliseconds(duration));
}

void QKToast::dismissWithDelay(double seconds, std::function<void()> completion)
{
    QTimer::singleShot(0, this, [this, seconds, completion = std::move(completion)]() mutable {
        m_graceTimer.stop();
        QTimer::singleShot(milliseconds(seconds), this, [this, completion = std::move(completion)] {
            if (m_window)
                m_window->dismiss();
            m_contentView = nullptr;
            m_window = nullptr;
            if (completion)
                completion();
        });
    });
}
