/*
 * Turns press, drag and release into a selected region, going from Pointing through Pressed and
 * Drawing to Selected. Until the first release a drag draws a new rectangle; after it, a drag
 * moves or resizes the border according to the mode that press chose. The border frame is the live
 * geometry and region() is derived from it, while m_contentRect keeps the rectangle last set
 * outright. Each gesture must run press, drag, release, because drag measures from the point the
 * press stored.
 */
#include "recordui/selection/ClipStateMachine.h"

using namespace CropGeometry;

// An empty clock falls back to the steady clock, so m_clock can be called without a check.
ClipStateMachine::ClipStateMachine(const QSizeF &bounds, Clock clock)
    : m_bounds(bounds), m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{
    start(QRectF(QPointF(0, 0), bounds));
}

void ClipStateMachine::start(const QRectF &region)
{
    m_state = State::Pointing;
    m_dragMode = DragMode::None;
    m_toolbarShown = false;
    setRegion(region);
    m_lastContentRect = region;
}

// Since the toolbar already counts as shown, release skips the quick-click rule, which would
// otherwise read a press time that was never taken.
void ClipStateMachine::startSelected(const QRectF &region)
{
    start(region);
    m_state = State::Selected;
    m_toolbarShown = true;
}

// Keeps the set rectangle and the border in step and puts the text back to the hint; a caller that
// wants a size shown must set m_indicator afterwards.
void ClipStateMachine::setRegion(const QRectF &region)
{
    m_contentRect = region;
    m_border = borderFrameFor(region);
    m_indicator = IndicatorText::Hint;
}

void ClipStateMachine::setHighlightedRegion(const QRectF &region)
{
    if (m_state != State::Pointing)
        return;
    setRegion(region);
    // Remembered so that release can bring this highlight back after a quick click.
    m_lastContentRect = region;
}

// Also picks a drag mode on the first press, but drag ignores it while the state is Pressed or
// Drawing.
void ClipStateMachine::press(const QPointF &point)
{
    if (m_state == State::Pointing) {
        m_pressTime = m_clock();
        m_state = State::Pressed;
        m_beginPoint = point;
    }
    // The handles are where they are drawn: on the part of the border on the overlay.
    const QRectF shown = shownBorderFrame(m_border, m_bounds);
    const QPointF inBorder = point - shown.topLeft();
    const bool onHandle = handleAt(inBorder, shown.size()).has_value();
    m_startPoint = point;
    // A middle or corner handle reaches 4 points into the region (10-point square, 6-point inset),
    // so the handle test has to overrule the move here.
    if (isPointInRect(point, region()) && !onHandle) {
        m_dragMode = DragMode::Move;
    } else if (isPointInRect(point, shown)) {
        m_anchor = nearestHandle(inBorder, shown.size());
        m_dragMode = DragMode::Resize;
        // A handle pressed nearer the edge than the clamp does not jump at the first move.
        m_startPoint = clampedForResize(point, m_bounds);
    } else {
        m_dragMode = DragMode::None;
    }
    m_indicator = IndicatorText::RoundedSize;
}

void ClipStateMachine::drag(const QPointF &point)
{
    if (m_state == State::Pressed || m_state == State::Drawing) {
        m_state = State::Drawing;
        // Normalizing lets the user draw in any direction: from (300, 200) to (100, 50) gives a
        // 200 x 150 region at (100, 50).
        setRegion(QRectF(drawnPoint(m_beginPoint, m_bounds), drawnPoint(point, m_bounds)).normalized());
        m_indicator = IndicatorText::TruncatedSize;
        return;
    }
    if (m_state != State::Selected)
        return;
    if (m_dragMode == DragMode::Move) {
        // Each step adds the distance since the previous drag, so the start point must advance
        // with it. The border may leave the overlay here.
        m_border.translate(point - m_startPoint);
        m_startPoint = point;
    } else if (m_dragMode == DragMode::Resize) {
        const QPointF clamped = clampedForResize(point, m_bounds);
        m_border = resized(m_border, m_anchor, m_startPoint, clamped);
        // Stores the clamped point: with a clamp of 12, going from x = 5 to x = 3 counts as no
        // movement.
        m_startPoint = clamped;
    }
    m_indicator = IndicatorText::TruncatedSize;
}

ClipStateMachine::ReleaseResult ClipStateMachine::release()
{
    ReleaseResult result;
    if (m_state == State::Pointing)
        return result;
    if (!m_toolbarShown) {
        m_toolbarShown = true;
        // Must come before the growth below: a 3 x 2 rectangle released after 300 ms returns to
        // the highlight, whereas grown to 64 x 64 first it would fail the size test.
        result.toolbarFirstShown = true;
        // A short flick draws a tiny rectangle: the highlighted window stays selected.
        if (m_clock() - m_pressTime < kQuickClick && m_contentRect.width() < kMinimumSide &&
            m_contentRect.height() < kMinimumSide)
            setRegion(m_lastContentRect);
    }
    if (m_state == State::Drawing) {
        // Grows to the right and upwards on screen: the lower-left corner stays.
        QRectF grown = m_contentRect;
        if (grown.width() < kMinimumSide)
            grown.setWidth(kMinimumSide);
        if (grown.height() < kMinimumSide)
            grown.setTop(grown.bottom() - kMinimumSide);
        if (grown != m_contentRect)
            setRegion(grown);
    }
    result.fullScreen = m_contentRect == QRectF(QPointF(0, 0), m_bounds);
    m_state = State::Selected;
    return result;
}

// Measures region(), so the numbers follow a resize even though m_contentRect does not.
QString ClipStateMachine::sizeText() const
{
    switch (m_indicator) {
    case IndicatorText::Hint: return {};
    case IndicatorText::RoundedSize: return roundedSizeText(region().size());
    case IndicatorText::TruncatedSize: return truncatedSizeText(region().size());
    }
    return {};
}
