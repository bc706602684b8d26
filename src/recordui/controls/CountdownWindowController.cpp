/*
 * Counts 3, 2, 1 in an overlay window, then calls a callback. showWindow() notes the start time
 * and starts a timer; at each tick step() asks CountdownFrame::at() for the state at the elapsed
 * time and stores it in m_frame, from which paintEvent() draws. As the state depends on elapsed
 * time alone, a late tick skips ahead instead of slowing the count. At the end finish() hides the
 * window and then runs the callback, while a direct stopAllAnimations() ends the count without
 * running it.
 */
#include "recordui/controls/CountdownWindowController.h"

#include "recordui/controls/OverlaySupport.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKPalette.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <chrono>

namespace {

constexpr qint64 kBounceUpMs = 200;
constexpr qint64 kBounceSettleMs = 150;
constexpr int kAnimationIntervalMs = 16;

qint64 steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

CountdownFrame CountdownFrame::at(qint64 ms)
{
    CountdownFrame frame;
    ms = std::max<qint64>(ms, 0);
    const qint64 fadeEnd = CountdownWindowController::kFadeStartMs + CountdownWindowController::kFadeDurationMs;
    // Checked first, so that the opacity formula below stays above 0 and never goes negative.
    if (ms >= fadeEnd) {
        frame.finished = true;
        frame.opacity = 0;
        frame.digit = 1;
        return frame;
    }
    // The cap holds the digit at 1 however long the last step lasts before the fade is over.
    const qint64 step = std::min<qint64>(ms / CountdownWindowController::kStepMs, 2);
    frame.digit = int(3 - step);
    const qint64 sinceDigit = ms - step * CountdownWindowController::kStepMs;
    // Each digit springs from 0.55 to 1.1 in 200 ms and settles at 1.0 over the next 150: 100 ms
    // in, the scale is 0.825, and at 275 ms it is 1.05. After that the frame's default scale
    // stands.
    if (sinceDigit < kBounceUpMs)
        frame.digitScale = 0.55 + (1.1 - 0.55) * qreal(sinceDigit) / kBounceUpMs;
    else if (sinceDigit < kBounceUpMs + kBounceSettleMs)
        frame.digitScale = 1.1 - 0.1 * qreal(sinceDigit - kBounceUpMs) / kBounceSettleMs;
    // One turn a second, regardless of the digit steps: 250 ms gives 90 degrees.
    frame.ringAngle = 360.0 * qreal(ms % 1000) / 1000.0;
    if (ms >= CountdownWindowController::kFadeStartMs)
        frame.opacity = 1.0 - qreal(ms - CountdownWindowController::kFadeStartMs) / CountdownWindowController::kFadeDurationMs;
    return frame;
}

CountdownWindowController::CountdownWindowController(std::function<void()> competition, bool compositing, Clock clock,
                                                     QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                          Qt::X11BypassWindowManagerHint)
    , m_competition(std::move(competition))
    , m_compositing(compositing)
    , m_clock(clock ? std::move(clock) : Clock(steadyMilliseconds))
{
    setObjectName(QStringLiteral("CountdownWindowController"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    if (m_compositing) {
        setAttribute(Qt::WA_TranslucentBackground);
        // The composited window covers the whole available area, so without this it would catch
        // the clicks meant for whatever lies beneath. The smaller uncomposited panel does take
        // input.
        setWindowFlag(Qt::WindowTransparentForInput, true);
    }
    m_background = QKKitSettings::imageNamed(QStringLiteral("count-down_bg"));
    m_ring = QKKitSettings::imageNamed(QStringLiteral("count-down_ring"));
    m_animationTimer.setInterval(kAnimationIntervalMs);
    connect(&m_animationTimer, &QTimer::timeout, this, [this] { step(); });
}

CountdownWindowController::~CountdownWindowController() = default;

std::unique_ptr<CountdownWindowController>
CountdownWindowController::showCountdownWindowWithCompetition(std::function<void()> competition)
{
    auto countdown = std::make_unique<CountdownWindowController>(std::move(competition), recordcontrols::compositingActive());
    countdown->showWindow();
    return countdown;
}

QRect CountdownWindowController::frameInArea(const QRect &availableArea) const
{
    if (m_compositing)
        return availableArea;
    return QRect(availableArea.x() + (availableArea.width() - kPanelSize.width()) / 2,
                 availableArea.y() + (availableArea.height() - kPanelSize.height()) / 2, kPanelSize.width(),
                 kPanelSize.height());
}

void CountdownWindowController::showWindow()
{
    const QScreen *primary = QGuiApplication::primaryScreen();
    // The fallback area lets the countdown run, and its callback fire, even when there is no
    // primary screen.
    setGeometry(frameInArea(primary ? primary->availableGeometry() : QRect(0, 0, 800, 600)));
    if (!m_compositing) {
        // A rounded panel: without a compositor the corners must not be drawn at all.
        QPainterPath outline;
        outline.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(kPanelSize)), 24, 24);
        setMask(QRegion(outline.toFillPolygon().toPolygon()));
    }
    m_startMs = m_clock();
    m_started = true;
    // Set before show(), so that the first paint already has the opening digit and not a frame
    // left from an earlier run.
    m_frame = CountdownFrame::at(0);
    show();
    m_animationTimer.start();
}

void CountdownWindowController::step()
{
    // A tick that comes after stopAllAnimations() must not finish the count and run the callback.
    if (!m_started)
        return;
    m_frame = CountdownFrame::at(m_clock() - m_startMs);
    if (m_frame.finished) {
        finish();
        return;
    }
    // Without compositing the panel stays solid through the fade and simply disappears at the end.
    if (m_compositing)
        setWindowOpacity(m_frame.opacity);
    update();
}

void CountdownWindowController::stopAllAnimations()
{
    m_animationTimer.stop();
    m_started = false;
    hide();
}

void CountdownWindowController::finish()
{
    stopAllAnimations();
    // The callback is moved out of the member before it runs, so it is called at most once, even
    // if finish() is reached again from inside it. An empty one is skipped.
    if (std::function<void()> competition = std::exchange(m_competition, nullptr))
        competition();
}

void CountdownWindowController::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre = QRectF(rect()).center();
    if (m_compositing) {
        // Overwrites the previous frame with transparency; normal blending would let the turning
        // ring and the digits pile up.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        painter.fillRect(rect(), qk::palette::windowBody());
    }
    const QSizeF ringSize(180, 180);
    if (!m_background.isNull())
        painter.drawPixmap(QRectF(centre - QPointF(ringSize.width() / 2, ringSize.height() / 2), ringSize).toRect(),
                           m_background);
    if (!m_ring.isNull()) {
        // The saved state confines the shift and rotation to the ring, so the digit is drawn
        // upright in widget coordinates.
        painter.save();
        painter.translate(centre);
        painter.rotate(m_frame.ringAngle);
        painter.drawPixmap(QRectF(QPointF(-ringSize.width() / 2, -ringSize.height() / 2), ringSize).toRect(), m_ring);
        painter.restore();
    }
    // A missing digit image leaves the middle empty; the timing goes on.
    const QPixmap digit = QKKitSettings::imageNamed(QStringLiteral("count-down%1").arg(m_frame.digit));
    if (!digit.isNull()) {
        // Scaled about the centre, so the digit grows evenly on all sides: at 1.1 it is 110 pixels
        // square.
        const QSizeF size = QSizeF(100, 100) * m_frame.digitScale;
        painter.drawPixmap(QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size).toRect(), digit);
    }
}
