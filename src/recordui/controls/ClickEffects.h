#pragma once

#include "recordui/controls/RecordControlsHost.h"

#include <QColor>
#include <QElapsedTimer>
#include <QPointer>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QScreen;
class X11PointerMonitor;

// One pointer event the click effects react to, in global logical coordinates.
struct ClickEffectEvent
{
    enum class Type { Moved, LeftDragged, RightDragged, LeftDown, RightDown, OtherDown };
    Type type = Type::Moved;
    QPoint position;
};

// The overlay's content: a disc following the pointer (highlight) and a ring that grows
// and fades at each left click (animation). Effect code = animation * 2 + highlight:
// 1 highlight only, 2 animation only, 3 both, anything else neither. Pointer motion
// repaints only the two 36 x 36 squares of the old and the new disc. Without a
// compositing manager the window is shaped to the disc and ring pixels, drawn opaque.
class MouseAnimationView : public QWidget
{
    Q_OBJECT
public:
    using Clock = std::function<qint64()>; // milliseconds on a steady line

    static constexpr int kHighlightSize = 36;
    static constexpr int kAnimationSize = 14;
    static constexpr qint64 kRippleLifeMs = 300;
    static constexpr qint64 kRippleAnimationMs = 500;
    static constexpr qreal kRippleMultiple = 3.0;

    MouseAnimationView(const QRect &screenGeometry, quint64 type, bool compositing, Clock clock = {},
                       QWidget *parent = nullptr);

    quint64 type() const { return m_type; }
    bool highlight() const { return m_highlight; }
    bool animation() const { return m_animation; }
    QColor highlightColor() const { return m_highlightColor; }
    void setHighlightColor(const QColor &color) { m_highlightColor = color; }
    QColor animationColor() const { return m_animationColor; }
    void setAnimationColor(const QColor &color) { m_animationColor = color; }

    // View coordinates of the disc's centre.
    QPoint highlightPoint() const { return m_highlightPoint; }
    void setHighlightPoint(QPoint viewPoint);
    int rippleCount() const { return int(m_ripples.size()); }

    static QRect rectForHighlightAtPoint(QPoint point);
    static QRect rectForAnimationAtPoint(QPoint point);
    // The square a ripple may paint in over its life.
    static QRect rippleBounds(QPoint point);
    // The ring's scale and border alpha at `ageMs` into its animation.
    static qreal rippleScale(qint64 ageMs);
    static qreal rippleBorderAlpha(qint64 ageMs);

    // Reacts as the event monitors do: motion and drags move the disc (highlight on),
    // a left press starts a ripple (animation on), anything else nothing.
    void handleEvent(const ClickEffectEvent &event);
    void drawAnimationAtPoint(QPoint viewPoint);
    // Applies the clock: ripples older than 0.3 s go.
    void advanceRipples();

    // The union of the areas asked to repaint since the last call (for tests and tracing).
    QRegion takeDirtyRegion();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Ripple
    {
        QPoint centre;
        qint64 startMs;
    };
    void markDirty(const QRect &rect);
    void updateShape();

    const quint64 m_type;
    const bool m_highlight;
    const bool m_animation;
    const bool m_compositing;
    Clock m_clock;
    QColor m_highlightColor;
    QColor m_animationColor;
    QPoint m_highlightPoint;
    std::vector<Ripple> m_ripples;
    QTimer m_rippleTimer;
    QRegion m_dirty;
};

// The click-effect overlay of one recording, over the display being recorded: a window
// that never takes the focus and lets every mouse event through, fed by the display's
// raw pointer events. The recording interface makes it through the controls' host when a
// recording starts with highlightClicks or animationClicks on, calls
// startMouseAnimation(), and removeMouseAnimation() when the recording has finished.
class ClickEffectsWindowController : public MouseAnimationWindowController
{
public:
    static QColor windowHighlightColor() { return QColor(0xFF, 0xD7, 0x00, 0x33); }
    static QColor windowAnimationColor() { return QColor(QStringLiteral("#009CF6")); }

    // `compositing`: whether a compositing manager runs now. The clock is for tests.
    ClickEffectsWindowController(QScreen *screen, bool highlight, bool animation, bool compositing,
                                 MouseAnimationView::Clock clock = {});
    ~ClickEffectsWindowController() override;

    // Starts following the pointer (the disc starts where the pointer is) and shows the
    // overlay without activating it.
    void startMouseAnimation() override;
    void removeMouseAnimation() override;

    // Rebuilds the overlay in the other form when the compositing manager comes or goes
    // (the disc keeps its place; ripples under way are dropped).
    void setCompositing(bool compositing);
    bool isCompositing() const { return m_compositing; }
    // Follows the desktop watcher's compositing state from now on.
    void followCompositor();

    QWidget *window() const { return m_view; }
    MouseAnimationView *animationView() const { return m_view; }
    // Feeds one event as the display's pointer would (also used by the pointer monitor).
    void handleGlobalEvent(const ClickEffectEvent &event);

    static quint64 effectCode(bool highlight, bool animation) { return (animation ? 2 : 0) + (highlight ? 1 : 0); }

private:
    void makeView();

    QPointer<QScreen> m_screen;
    QRect m_screenGeometry;
    quint64 m_type = 0;
    bool m_compositing = false;
    MouseAnimationView::Clock m_clock;
    QPointer<MouseAnimationView> m_view;
    std::unique_ptr<QObject> m_context; // lives as long as the controller: signal connections
    std::unique_ptr<X11PointerMonitor> m_monitor;
};
