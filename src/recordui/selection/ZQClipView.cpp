/*
 * Shows a region selection on one screen and turns mouse events into calls on the state machine.
 * After each change, layoutParts reads the machine's state back and places the border, the toolbar
 * and the indicator, while paintEvent dims what lies outside the machine's region.
 * showClipViewWithFrame starts a selection, a left press begins the drawing or moving, and the
 * release that first calls for the toolbar fades it in. Once showCommitted has set m_committed,
 * presses, moves and releases no longer reach the machine. What a cancel, a double click or a
 * full-screen choice leads to is left to the receivers of the signals.
 */
#include "recordui/selection/ZQClipView.h"

#include "platform/desktop/X11WorkArea.h"
#include "recordui/selection/CropGeometry.h"
#include "recordui/selection/KZCropBorderView.h"
#include "uikit/ZXLocalization.h"

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVariantAnimation>

namespace {

constexpr int kToolbarFadeMs = 500;

QString hintText() { return ZXLocalizedString(QStringLiteral("Press ESC key to exit")); }

} // namespace

// The clock is kept because each selection builds a new machine with it. m_clock is declared
// before m_machine, so it is already set when the first machine copies it.
ZQClipView::ZQClipView(QWidget *parent, ClipStateMachine::Clock clock)
    : QWidget(parent), m_clock(std::move(clock)), m_machine(QSizeF(1, 1), m_clock)
{
    // Without tracking, Qt sends moves only while a button is down, and neither the pointing nor
    // the cursor over the handles would follow the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_NoSystemBackground);
    m_border = new KZCropBorderView(this);
    m_border->hide();
    m_indicator = new QLabel(this);
    m_indicator->setObjectName(QStringLiteral("indicatorField"));
    m_indicator->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = m_indicator->font();
    font.setPixelSize(12);
    m_indicator->setFont(font);
    QPalette palette = m_indicator->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgbF(1, 1, 1, 0.8f));
    m_indicator->setPalette(palette);
}

ZQClipView::~ZQClipView() = default;

void ZQClipView::showClipViewWithFrame(const QRectF &frame, QWidget *toolbarView)
{
    // The machine takes its bounds from the current size, so the view needs its real size before
    // this call.
    m_machine = ClipStateMachine(size(), m_clock);
    m_machine.start(frame);
    m_workArea.reset(); // panels may have come or gone since the last selection
    m_toolbar = toolbarView;
    if (m_toolbar) {
        m_toolbar->setParent(this);
        // It stays hidden until mouseReleaseEvent fades it in; layoutParts moves the toolbar but
        // does not show it.
        m_toolbar->hide();
    }
    layoutParts();
}

void ZQClipView::setFrameForContentView(const QRectF &frame)
{
    m_machine.setHighlightedRegion(frame);
    layoutParts();
}

void ZQClipView::setFrozenBackground(const QPixmap &background)
{
    m_frozen = background;
    update();
}

void ZQClipView::setOverlayAlpha(qreal alpha)
{
    m_overlayAlpha = alpha;
    update();
}

void ZQClipView::animateOverlayAlpha(qreal alpha, int durationMs, std::function<void()> finished)
{
    // Deleting a running animation does not emit finished, so the callback of a replaced animation
    // is dropped.
    delete m_alphaAnimation;
    m_alphaAnimation = new QVariantAnimation(this);
    m_alphaAnimation->setStartValue(m_overlayAlpha);
    m_alphaAnimation->setEndValue(alpha);
    m_alphaAnimation->setDuration(durationMs);
    connect(m_alphaAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setOverlayAlpha(value.toDouble()); });
    connect(m_alphaAnimation, &QVariantAnimation::finished, this, [this, alpha, finished = std::move(finished)] {
        // The exact end value is set first, so the callback already finds the final dimming in
        // place.
        setOverlayAlpha(alpha);
        if (finished)
            finished();
    });
    m_alphaAnimation->start();
}

void ZQClipView::setHaveSetClearColor(bool clear)
{
    m_haveSetClearColor = clear;
    update();
}

void ZQClipView::showCommitted()
{
    m_committed = true;
    if (m_toolbar)
        m_toolbar->hide();
    // Besides the look, this flag changes the layout input in layoutParts, which then counts the
    // border as not shown.
    m_border->setHideHandleRect(true);
    m_border->startDashAnimation();
    m_indicator->hide();
    unsetCursor();
}

void ZQClipView::showMessage(const QString &text)
{
    // The text replaces the hint or the size until the next left press clears it.
    m_message = text;
    layoutParts();
}

void ZQClipView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutParts();
}

QRectF ZQClipView::usableArea() const
{
    // The screen less its panels, in view coordinates: the text and the toolbar keep off them.
    // Qt's available area knows the panels only on a single monitor; the desktop's own
    // reservations tell them on each monitor.
    const QRectF whole(rect());
    // The view covers one screen: the one under its centre (its window may not have been
    // told its screen yet when it is first laid out).
    QScreen *shownOn = QGuiApplication::screenAt(mapToGlobal(rect().center()));
    if (!shownOn)
        shownOn = screen();
    if (!shownOn)
        return whole;
    // layoutParts runs on every drag step, so the work area is kept and read again only for
    // another screen or a new selection. If the kept screen is removed, its QPointer turns null,
    // no longer matches, and the area is read anew.
    if (!m_workArea || m_workArea->screen != shownOn)
        m_workArea = WorkArea{shownOn, X11WorkArea::workArea(shownOn)};
    // Both areas are global, so the view's origin is subtracted. A view at (1920, 0) on a 1920 by
    // 1080 screen with a 40-high top panel has (1920, 40, 1920, 1040) available, which becomes (0,
    // 40, 1920, 1040).
    const QRectF available = QRectF(shownOn->availableGeometry().intersected(m_workArea->area))
                                 .translated(-QPointF(mapToGlobal(QPoint(0, 0))))
                                 .intersected(whole);
    // Parts cannot be placed in an empty area, so the whole view serves instead.
    return available.isEmpty() ? whole : available;
}

void ZQClipView::layoutParts()
{
    QString text = m_message;
    // A message comes before both of the machine's own texts, the hint and the size.
    if (text.isEmpty())
        text = m_machine.indicatorKind() == ClipStateMachine::IndicatorText::Hint ? hintText() : sizeText();
    CropGeometry::PartsInput input;
    input.border = m_machine.borderFrame();
    input.bounds = size();
    input.area = usableArea();
    input.borderShown = m_machine.borderShown() && !m_border->hideHandleRect();
    input.toolbarSize = m_toolbar ? QSizeF(m_toolbar->size()) : QSizeF();
    input.toolbarShown = m_toolbar && m_machine.toolbarShown();
    input.textSize = m_indicator->fontMetrics().size(Qt::TextSingleLine, text);
    // A region at or past the screen's edge keeps its border, handles, toolbar and text
    // whole on this screen and apart from each other.
    const CropGeometry::PartsLayout layout = CropGeometry::partsLayout(input);
    m_border->setGeometry(layout.border.toRect());
    m_border->setVisible(m_machine.borderShown());
    // The raises run border, toolbar, indicator, so where they overlap the text lies on top.
    if (m_machine.borderShown())
        m_border->raise();
    if (m_toolbar) {
        m_toolbar->move(layout.toolbar.topLeft().toPoint());
        m_toolbar->raise();
    }
    // After a commit the border still follows the geometry, but the indicator must stay hidden as
    // showCommitted left it.
    if (m_committed)
        return;
    m_indicator->setText(text);
    if (layout.indicator) {
        m_indicator->setGeometry(layout.indicator->toRect());
        m_indicator->raise();
    }
    m_indicator->setVisible(layout.indicator.has_value());
    update();
}

QString ZQClipView::sizeText() const
{
    // The size that the region commits to on this screen, as the recording will have it.
    const QRect committed = CropGeometry::committedRect(m_machine.region(), QRectF(rect()), devicePixelRatioF());
    // When no committed rectangle results, the machine's own text stands in.
    return committed.isEmpty() ? m_machine.sizeText() : CropGeometry::truncatedSizeText(QSizeF(committed.size()));
}

void ZQClipView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!m_frozen.isNull()) {
        painter.drawPixmap(rect(), m_frozen);
    } else {
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        // Back to blending, so that the dimming is laid over what was painted instead of replacing
        // it.
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    // Until this flag is set the highlighted region is dimmed like the rest, at the fixed first
    // strength, and m_overlayAlpha has no effect.
    if (!m_haveSetClearColor) {
        painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, kFirstDimming));
        return;
    }
    const QRegion outside = QRegion(rect()) - QRegion(m_machine.region().toRect());
    painter.setClipRegion(outside);
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, float(m_overlayAlpha)));
}

void ZQClipView::updateCursor(const QPointF &point, bool dragging)
{
    if (m_committed || m_machine.state() != ClipStateMachine::State::Selected) {
        unsetCursor();
        return;
    }
    const QRectF border = CropGeometry::shownBorderFrame(m_machine.borderFrame(), size());
    // cursorAt works relative to the border's corner: with the border at (94, 94), a pointer at
    // (100, 100) is passed as (6, 6). Without a shape the view falls back to its parent's cursor.
    const std::optional<Qt::CursorShape> shape =
        CropGeometry::cursorAt(point - border.topLeft(), border.size(), m_border->hideHandleRect(), dragging);
    if (shape)
        setCursor(*shape);
    else
        unsetCursor();
}

void ZQClipView::mousePressEvent(QMouseEvent *event)
{
    if (m_committed || event->button() != Qt::LeftButton) {
        // An ignored press is passed on to the parent widget.
        event->ignore();
        return;
    }
    m_message.clear();
    // The region being drawn is clear at once, even without a pointer move before.
    m_haveSetClearColor = true;
    // The press comes before updateCursor, which reads the machine's state and frame.
    m_machine.press(event->position());
    updateCursor(event->position(), true);
    layoutParts();
}

void ZQClipView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_committed)
        return;
    if (event->buttons() & Qt::LeftButton) {
        m_machine.drag(event->position());
        layoutParts();
        // The cursor chosen at the press is kept for the whole drag.
        return;
    }
    if (m_machine.state() == ClipStateMachine::State::Pointing) {
        // The view does not search for a window itself; the receiver does, and hands the frame
        // back through setFrameForContentView.
        emit clipViewMouseMoved(event->globalPosition());
        return;
    }
    updateCursor(event->position(), false);
}

void ZQClipView::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_committed)
        return;
    if (event->button() == Qt::RightButton) {
        emit clipViewCancleSelected(this);
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    const ClipStateMachine::ReleaseResult result = m_machine.release();
    // The toolbar is put in its final place before the fade below makes it visible.
    layoutParts();
    updateCursor(event->position(), false);
    if (result.toolbarFirstShown && m_toolbar) {
        auto *effect = new QGraphicsOpacityEffect(m_toolbar);
        effect->setOpacity(0);
        m_toolbar->setGraphicsEffect(effect);
        m_toolbar->show();
        // The toolbar is the parent of both the effect and the fade, so deleting it in mid-fade
        // takes them along.
        auto *fade = new QPropertyAnimation(effect, "opacity", m_toolbar);
        fade->setDuration(kToolbarFadeMs);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        // The effect goes when the fade ends: the buttons paint straight onto the view.
        connect(fade, &QPropertyAnimation::finished, m_toolbar, [toolbar = m_toolbar] {
            if (toolbar)
                toolbar->setGraphicsEffect(nullptr);
        });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
        // Sent as the fade begins, not when it ends.
        emit clipViewDidShowToolBar(this);
    }
    if (result.fullScreen)
        emit clipViewClipFullScreen(this);
}

// Qt's default handler would call mousePressEvent, so this override also keeps the second press of
// a double click from the state machine.
void ZQClipView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit clipViewMouseDoubleClick(this);
}
