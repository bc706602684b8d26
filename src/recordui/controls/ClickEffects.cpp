/*
 * Draws pointer feedback over one screen: a disc under the pointer and rings spreading from left
 * clicks. The controller owns the view and, from startMouseAnimation() to removeMouseAnimation(),
 * a pointer monitor whose signals it turns into ClickEffectEvents. The view shifts these to its
 * own coordinates and updates m_highlightPoint or m_ripples, which both paintEvent() and
 * updateShape() read. A change to the marks has to go through markDirty() and then updateShape(),
 * or the picture and the mask of an uncomposited window part company.
 */
#include "recordui/controls/ClickEffects.h"

#include "platform/core/Log.h"
#include "platform/desktop/X11PointerMonitor.h"

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <chrono>

namespace {

constexpr int kRippleFrameMs = 16;
constexpr qreal kRippleBorderWidth = 2.0;

qint64 steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Without a compositor the marks are opaque: the soft colours over a mid-grey ground.
QColor opaque(const QColor &colour)
{
    const qreal a = colour.alphaF();
    const qreal ground = 0.5;
    // The yellow 0xFFD700 at alpha 0.2 becomes about (0.60, 0.57, 0.40): a fifth of each channel
    // plus 0.4 from the ground.
    return QColor::fromRgbF(colour.redF() * a + ground * (1 - a), colour.greenF() * a + ground * (1 - a),
                            colour.blueF() * a + ground * (1 - a));
}

QRegion ringRegion(const QRectF &ring, qreal border)
{
    QPainterPath path;
    path.addEllipse(ring);
    // Odd-even filling leaves out what lies inside both ellipses, so only a band `border` wide
    // remains.
    path.addEllipse(ring.adjusted(border, border, -border, -border));
    return QRegion(path.toFillPolygon().toPolygon(), Qt::OddEvenFill);
}

} // namespace

MouseAnimationView::MouseAnimationView(const QRect &screenGeometry, quint64 type, bool compositing, Clock clock,
                                       QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
                          Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint)
    , m_type(type)
    , m_highlight(type == 1 || type == 3)
    , m_animation(type == 2 || type == 3)
    , m_compositing(compositing)
    , m_clock(clock ? std::move(clock) : Clock(steadyMilliseconds))
    , m_highlightColor(QColor(0x00, 0x9B, 0xF5, 0xAD))
    , m_animationColor(QColor(QStringLiteral("#007AFF")))
{
    setObjectName(QStringLiteral("MouseAnimationView"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // Has to be set before the native window exists, which is why a view keeps one form,
    // composited or shaped, for its whole life.
    if (m_compositing)
        setAttribute(Qt::WA_TranslucentBackground);
    setGeometry(screenGeometry);
    m_rippleTimer.setInterval(kRippleFrameMs);
    connect(&m_rippleTimer, &QTimer::timeout, this, [this] { advanceRipples(); });
    updateShape();
}

QRect MouseAnimationView::rectForHighlightAtPoint(QPoint point)
{
    // The size is even, so the disc's centre falls exactly on the point: 100 gives a square from
    // 82 to 118.
    return QRect(point.x() - kHighlightSize / 2, point.y() - kHighlightSize / 2, kHighlightSize, kHighlightSize);
}

QRect MouseAnimationView::rectForAnimationAtPoint(QPoint point)
{
    return QRect(point.x() - kAnimationSize / 2, point.y() - kAnimationSize / 2, kAnimationSize, kAnimationSize);
}

QRect MouseAnimationView::rippleBounds(QPoint point)
{
    // At full scale the radius is 14 * 3 / 2 = 21. The 2 extra pixels take in the wider opaque pen
    // and the antialiased edge, which makes a square of 46.
    const int half = int(std::ceil(kAnimationSize * kRippleMultiple / 2)) + 2;
    return QRect(point.x() - half, point.y() - half, 2 * half, 2 * half);
}

qreal MouseAnimationView::rippleScale(qint64 ageMs)
{
    // The scale is laid out over 500 ms, but advanceRipples() drops a ripple at 300 ms, so a ring
    // gets to about 1 + 2 * 0.6 = 2.2 times its size, some 31 pixels rather than 42.
    const qreal t = std::clamp(qreal(ageMs) / kRippleAnimationMs, 0.0, 1.0);
    return 1.0 + (kRippleMultiple - 1.0) * t;
}

qreal MouseAnimationView::rippleBorderAlpha(qint64 ageMs)
{
    // Key frames 1.0, 0.8, 0.6, 0.4, 0.2, 0.06 at 0, 0.2, 0.4, 0.6, 0.8, 1.
    static constexpr qreal values[] = {1.0, 0.8, 0.6, 0.4, 0.2, 0.06};
    const qreal t = std::clamp(qreal(ageMs) / kRippleAnimationMs, 0.0, 1.0) * 5;
    // The cap at 4 keeps index + 1 inside the table when t reaches 5. At 250 ms t is 2.5, halfway
    // between 0.6 and 0.4, so the alpha is 0.5.
    const int index = std::min(int(t), 4);
    return values[index] + (values[index + 1] - values[index]) * (t - index);
}

// Marks the old square as well as the new one, so that the disc is wiped from where it was.
// Without the highlight the point is still stored, but nothing is repainted.
void MouseAnimationView::setHighlightPoint(QPoint viewPoint)
{
    if (m_highlight)
        markDirty(rectForHighlightAtPoint(m_highlightPoint));
    m_highlightPoint = viewPoint;
    if (m_highlight)
        markDirty(rectForHighlightAtPoint(m_highlightPoint));
    updateShape();
}

void MouseAnimationView::handleEvent(const ClickEffectEvent &event)
{
    // Events are global, the marks are relative to the view: on a screen that starts at (1920, 0),
    // a pointer at (1930, 40) becomes (10, 40).
    const QPoint point = event.position - geometry().topLeft();
    switch (event.type) {
    case ClickEffectEvent::Type::Moved:
    case ClickEffectEvent::Type::LeftDragged:
    case ClickEffectEvent::Type::RightDragged:
        if (m_highlight)
            setHighlightPoint(point);
        break;
    case ClickEffectEvent::Type::LeftDown:
        if (m_animation)
            drawAnimationAtPoint(point);
        break;
    case ClickEffectEvent::Type::RightDown:
    case ClickEffectEvent::Type::OtherDown:
        break;
    }
}

void MouseAnimationView::drawAnimationAtPoint(QPoint viewPoint)
{
    m_ripples.push_back({viewPoint, m_clock()});
    markDirty(rippleBounds(viewPoint));
    updateShape();
    // Restarting a running timer would begin its interval again, so quick clicks could hold back
    // the next frame of the rings already under way.
    if (!m_rippleTimer.isActive())
        m_rippleTimer.start();
}

void MouseAnimationView::advanceRipples()
{
    const qint64 now = m_clock();
    // Marked before the expired ripples are erased, since their last ring still has to be wiped
    // from the screen.
    for (const Ripple &ripple : m_ripples)
        markDirty(rippleBounds(ripple.centre));
    std::erase_if(m_ripples, [now](const Ripple &ripple) { return now - ripple.startMs >= kRippleLifeMs; });
    updateShape();
    if (m_ripples.empty())
        m_rippleTimer.stop();
}

// Records the area for takeDirtyRegion() besides asking Qt for the repaint; the two are
// independent, and painting does not clear the record.
void MouseAnimationView::markDirty(const QRect &rect)
{
    m_dirty += rect;
    update(rect);
}

QRegion MouseAnimationView::takeDirtyRegion()
{
    return std::exchange(m_dirty, QRegion());
}

void MouseAnimationView::updateShape()
{
    if (m_compositing)
        return;
    // Only the marks' own pixels belong to the window.
    QRegion shape;
    if (m_highlight) {
        QPainterPath disc;
        disc.addEllipse(QRectF(rectForHighlightAtPoint(m_highlightPoint)));
        shape += QRegion(disc.toFillPolygon().toPolygon());
    }
    const qint64 now = m_clock();
    for (const Ripple &ripple : m_ripples) {
        // The mask follows the ring's current age, so it has to be rebuilt at each timer tick, not
        // just when a ripple starts or ends.
        const qreal size = kAnimationSize * rippleScale(now - ripple.startMs);
        const QRectF ring(QPointF(ripple.centre) - QPointF(size / 2, size / 2), QSizeF(size, size));
        // Reaches from 1 pixel outside the ring's rectangle to 3 inside it, the same band that
        // paintEvent() covers with its 4-pixel pen.
        shape += ringRegion(ring.adjusted(-1, -1, 1, 1), kRippleBorderWidth + 2);
    }
    // An empty mask would show the whole window: keep one transparent-input pixel off screen.
    setMask(shape.isEmpty() ? QRegion(-1, -1, 1, 1) : shape);
}

void MouseAnimationView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_compositing) {
        // Source mode replaces the old pixels with transparency; blending transparent over them
        // would leave earlier discs and rings in place.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(event->rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (m_highlight) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_compositing ? m_highlightColor : opaque(m_highlightColor));
        painter.drawEllipse(QRectF(rectForHighlightAtPoint(m_highlightPoint)));
    }
    const qint64 now = m_clock();
    for (const Ripple &ripple : m_ripples) {
        const qint64 age = now - ripple.startMs;
        const qreal size = kAnimationSize * rippleScale(age);
        QColor colour = m_animationColor;
        // Only the composited ring fades. The opaque one keeps its full colour until its ripple is
        // removed.
        if (m_compositing)
            colour.setAlphaF(float(rippleBorderAlpha(age)));
        painter.setPen(QPen(colour, m_compositing ? kRippleBorderWidth : kRippleBorderWidth + 2));
        painter.setBrush(Qt::NoBrush);
        // The pen is centred on the ellipse's outline, so moving that in by 1 pixel puts the outer
        // edge of the 2-pixel composited pen on the ring's rectangle.
        const qreal inset = kRippleBorderWidth / 2;
        painter.drawEllipse(QRectF(QPointF(ripple.centre) - QPointF(size / 2, size / 2), QSizeF(size, size))
                                .adjusted(inset, inset, -inset, -inset));
    }
}

ClickEffectsWindowController::ClickEffectsWindowController(QScreen *screen, bool highlight, bool animation,
                                                           bool compositing, MouseAnimationView::Clock clock)
    : m_screen(screen ? screen : QGuiApplication::primaryScreen())
{
    // A null screen has already been replaced by the primary one; if there is none either, the
    // view gets an empty geometry.
    m_screenGeometry = m_screen ? m_screen->geometry() : QRect();
    m_view = new MouseAnimationView(m_screenGeometry, effectCode(highlight, animation), compositing, std::move(clock));
    m_view->setHighlightColor(windowHighlightColor());
    m_view->setAnimationColor(windowAnimationColor());
    m_window = m_view;
}

ClickEffectsWindowController::~ClickEffectsWindowController()
{
    // The monitor goes first, so no pointer signal can arrive while the view is being deleted.
    m_monitor.reset();
    delete m_window.data();
}

void ClickEffectsWindowController::startMouseAnimation()
{
    if (!m_view)
        return;
    // Replaces a monitor left from an earlier call, and its connections go with it, so events are
    // not delivered twice.
    m_monitor = std::make_unique<X11PointerMonitor>();
    if (m_monitor->start()) {
        QObject::connect(m_monitor.get(), &X11PointerMonitor::pointerMoved, m_view,
                         [this](QPoint position, bool leftDown, bool rightDown) {
                             // With both buttons held the left one decides, and the motion counts
                             // as a left drag.
                             handleGlobalEvent({leftDown ? ClickEffectEvent::Type::LeftDragged
                                                : rightDown ? ClickEffectEvent::Type::RightDragged
                                                            : ClickEffectEvent::Type::Moved,
                                                position});
                         });
        QObject::connect(m_monitor.get(), &X11PointerMonitor::buttonPressed, m_view,
                         [this](X11PointerMonitor::Button button, QPoint position) {
                             handleGlobalEvent({button == X11PointerMonitor::Button::Left ? ClickEffectEvent::Type::LeftDown
                                                : button == X11PointerMonitor::Button::Right
                                                    ? ClickEffectEvent::Type::RightDown
                                                    : ClickEffectEvent::Type::OtherDown,
                                                position});
                         });
        // The disc starts where the pointer is, not in a corner.
        const QPoint pointer = m_monitor->pointerPosition();
        // With a negative x the disc keeps the point it had.
        if (pointer.x() >= 0)
            m_view->setHighlightPoint(pointer - m_screenGeometry.topLeft());
    } else {
        LOG_WARN(QStringLiteral("click effects cannot follow the pointer; the overlay stays empty"));
        m_monitor.reset();
    }
    m_view->show(); // never activated: the user's application keeps the keyboard
}

void ClickEffectsWindowController::removeMouseAnimation()
{
    // Ends the flow of events but keeps the hidden view, so startMouseAnimation() can show it
    // again. Ripples still under way run out on the view's own timer.
    m_monitor.reset();
    if (m_view)
        m_view->hide();
}

void ClickEffectsWindowController::handleGlobalEvent(const ClickEffectEvent &event)
{
    if (m_view)
        m_view->handleEvent(event);
}
