#pragma once

#include "recordui/selection/CropGeometry.h"

#include <QRectF>
#include <QString>

#include <chrono>
#include <functional>

// What the selection overlay does with the pointer, apart from drawing: pointing at
// windows, pressing, drawing a region, then moving it by its inside or resizing it by
// its eight handles. Coordinates are the overlay's own (logical points, y down). The
// widget feeds it the pointer and shows what it says; the clock is injected so the
// quick-click rule can be tested without waiting.
class ClipStateMachine
{
public:
    enum class State { Pointing, Pressed, Drawing, Selected };
    enum class DragMode { None, Resize, Move };
    enum class IndicatorText { Hint, RoundedSize, TruncatedSize };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // A press and release closer together than this keep the highlighted window.
    static constexpr std::chrono::milliseconds kQuickClick{500};

    // What a release asks of the widget.
    struct ReleaseResult
    {
        bool toolbarFirstShown = false; // the toolbar fades in now (the first release only)
        bool fullScreen = false;         // the region equals the whole overlay
    };

    explicit ClipStateMachine(const QSizeF &bounds, Clock clock = {});

    // Starts pointing with `region` highlighted (the whole overlay at first).
    void start(const QRectF &region);

    // Starts with `region` already selected (no pointing, drawing or quick click): the
    // resizable crop overlay.
    void startSelected(const QRectF &region);

    // The highlight while pointing (the window under the pointer); ignored in other states.
    void setHighlightedRegion(const QRectF &region);

    void press(const QPointF &point);
    void drag(const QPointF &point);
    ReleaseResult release();

    State state() const { return m_state; }
    DragMode dragMode() const { return m_dragMode; }
    // The clear region and the border frame around it.
    QRectF region() const { return CropGeometry::regionForBorderFrame(m_border); }
    QRectF borderFrame() const { return m_border; }
    // The border and its handles show from the first press on.
    bool borderShown() const { return m_state != State::Pointing; }
    bool toolbarShown() const { return m_toolbarShown; }
    IndicatorText indicatorKind() const { return m_indicator; }
    // The size text, or an empty text while the hint shows.
    QString sizeText() const;
    QSizeF bounds() const { return m_bounds; }
    // The anchor of the resize in progress.
    CropGeometry::Handle anchor() const { return m_anchor; }

private:
    void setRegion(const QRectF &region);

    QSizeF m_bounds;
    Clock m_clock;
    State m_state = State::Pointing;
    DragMode m_dragMode = DragMode::None;
    IndicatorText m_indicator = IndicatorText::Hint;
    QRectF m_border;
    QRectF m_contentRect;      // the region as last set outright (not by moves and resizes)
    QRectF m_lastContentRect;  // the highlight before the press
    QPointF m_beginPoint;
    QPointF m_startPoint;
    CropGeometry::Handle m_anchor = CropGeometry::Handle::LowerLeft;
    std::chrono::steady_clock::time_point m_pressTime{};
    bool m_toolbarShown = false;
};
