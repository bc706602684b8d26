#pragma once

#include <QElapsedTimer>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// What the countdown shows at a time since its start (pure; milliseconds).
struct CountdownFrame
{
    int digit = 3;           // 3 from 0 s, 2 from 1 s, 1 from 2 s
    qreal digitScale = 1.0;  // the bounce of a digit that just came: 0.55 -> 1.1 in 0.2 s, -> 1.0 in 0.15 s
    qreal ringAngle = 0;     // degrees, one turn a second
    qreal opacity = 1.0;     // fades from 2.6 s to 3.0 s
    bool finished = false;   // from 3.0 s: the window goes and the completion runs

    static CountdownFrame at(qint64 ms);
};

// The 3, 2, 1 before a recording starts, shown only when the show-countdown setting is
// on. With a compositing manager it is a transparent window over the primary screen's
// available area with a turning ring and bouncing digits that fades out; without one,
// a small opaque rounded panel in the middle of that area. The completion runs once,
// after the window has gone (about 3 s after the start).
//
// The window presenter creates it with the completion, shows it (showWindow()) and
// keeps it; the recording starts in the completion. The window never takes the focus.
class CountdownWindowController : public QWidget
{
    Q_OBJECT
public:
    static constexpr qint64 kStepMs = 1000;
    static constexpr qint64 kFadeStartMs = 2600;
    static constexpr qint64 kFadeDurationMs = 400;
    static constexpr QSize kPanelSize{220, 220};

    using Clock = std::function<qint64()>; // milliseconds on a steady line

    // `compositing`: whether a compositing manager runs now (translucent or opaque form).
    // `clock`: the time source (tests step it); a steady clock when empty.
    CountdownWindowController(std::function<void()> competition, bool compositing, Clock clock = {},
                              QWidget *parent = nullptr);
    ~CountdownWindowController() override;

    // The window presenter's call: a countdown in the form the compositing state asks
    // for, shown at once; the caller keeps it until the completion has run.
    static std::unique_ptr<CountdownWindowController> showCountdownWindowWithCompetition(std::function<void()> competition);

    // Places the window, starts the animation and shows the window without activating it.
    void showWindow();
    // Applies the current time now (the animation timer calls it about 60 times a second).
    void step();
    // Stops the animation, hides the window; the completion is not called.
    void stopAllAnimations();

    bool isCompositing() const { return m_compositing; }
    const CountdownFrame &currentFrame() const { return m_frame; }
    // Where the window goes in `availableArea`.
    QRect frameInArea(const QRect &availableArea) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void finish();

    std::function<void()> m_competition;
    const bool m_compositing;
    Clock m_clock;
    qint64 m_startMs = 0;
    bool m_started = false;
    CountdownFrame m_frame;
    QTimer m_animationTimer;
    QPixmap m_background;
    QPixmap m_ring;
};
