/*
 * Lays out, shapes and paints a bubble around one borrowed view, then hands the view back on
 * closing. The setters store their value and end in redisplay() or, for changes that leave the
 * layout alone, in updateBackground(). redisplay() works out m_frames first; the mask, the
 * painting and the press test all read those frames. An event filter on the anchor's top-level
 * window runs the same path when that window moves or resizes. Closing goes through closeEvent(),
 * where m_dismissed makes sure the view is released once.
 */
#include "uikit/QKBubbleWindow.h"

#include "uikit/QKColor.h"
#include "uikit/QKCompositing.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QtMath>

namespace {

Qt::WindowFlags flagsFor(QKBubbleWindow::Kind kind)
{
    return kind == QKBubbleWindow::Kind::Popup ? (Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint)
                                               : (Qt::ToolTip | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
}

// Rounds outwards so that no fractional edge is cut off: x 10.4 with width 20.2 ends at 30.6 and
// becomes x 10, width 21.
QRect pixelRect(const QRectF &rect)
{
    const int x = qFloor(rect.x());
    const int y = qFloor(rect.y());
    return QRect(x, y, qCeil(rect.right()) - x, qCeil(rect.bottom()) - y);
}

} // namespace

QKBubbleWindow::QKBubbleWindow(Kind kind, QWidget *view, const QRectF &positioningRect, QWidget *positioningView,
                               qk::bubble::Side side, qreal distance, const qk::bubble::Style &style)
    : QWidget(positioningView ? positioningView->window() : nullptr, flagsFor(kind)),
      m_kind(kind),
      m_view(view),
      m_viewOwner(view ? view->parentWidget() : nullptr),
      m_positioningView(positioningView),
      m_positioningRect(positioningRect),
      m_side(side),
      m_effectiveSide(side),
      m_distance(distance),
      m_style(style)
{
    // close() also deletes the window, so it has to be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    if (kind == Kind::Toast)
        setAttribute(Qt::WA_ShowWithoutActivating);
    // Read once and kept: the attributes set here, the mask and the painting must all follow the
    // same answer.
    m_translucent = qk::compositingManagerRunning();
    if (m_translucent) {
        setAttribute(Qt::WA_TranslucentBackground);
    } else {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    if (m_view) {
        // Taken before the first layout, which gives the view a rounded-out geometry; later
        // layouts start from this size, not from the rounded one.
        m_viewSize = m_view->size();
        m_view->setParent(this);
        // setParent() hides a widget, so it has to be shown again.
        m_view->show();
    }
    // Tested after the view has moved in: an anchor inside the floated view now belongs to this
    // window, which must not follow itself.
    if (m_positioningView && m_positioningView->window() != this) {
        m_followedWindow = m_positioningView->window();
        m_followedWindow->installEventFilter(this);
    }
    redisplay();
}

QKBubbleWindow::~QKBubbleWindow()
{
    // Covers a window deleted without being closed. After closeEvent() the filter is already gone
    // and removing it again does nothing.
    if (m_followedWindow)
        m_followedWindow->removeEventFilter(this);
}

void QKBubbleWindow::setBorderColor(const QColor &color)
{
    if (color == m_borderColor)
        return;
    m_borderColor = color;
    updateBackground();
}

void QKBubbleWindow::setBackgroundColor(const QColor &color)
{
    // The style is compared too, because an image brush also carries a colour, and a match on that
    // alone would keep the image.
    if (m_background.style() == Qt::SolidPattern && m_background.color() == color)
        return;
    m_background = QBrush(color);
    updateBackground();
}

void QKBubbleWindow::setBackgroundImage(const QPixmap &image)
{
    if (image.isNull())
        return;
    m_background = QBrush(image);
    updateBackground();
}

void QKBubbleWindow::setBorderWidth(qreal width)
{
    if (width == m_style.borderWidth)
        return;
    // Limited by the margin stored at this moment, so the order of this call and setViewMargin()
    // can change the result.
    m_style.borderWidth = qk::bubble::clampedBorderWidth(width, m_style.viewMargin);
    updateBackground();
}

// The limits depend on one another, so a new margin limits the border again, then the radius and
// the arrow base through their setters, which end in redisplay(). That is why those two setters do
// not return early on an equal value.
void QKBubbleWindow::setViewMargin(qreal margin)
{
    if (margin == m_style.viewMargin)
        return;
    m_style.viewMargin = qk::bubble::clampedViewMargin(margin);
    m_style.borderWidth = qk::bubble::clampedBorderWidth(m_style.borderWidth, m_style.viewMargin);
    setCornerRadius(m_style.cornerRadius);
}

void QKBubbleWindow::setCornerRadius(qreal radius)
{
    m_style.cornerRadius = qk::bubble::clampedCornerRadius(radius, viewSize(), m_style.viewMargin, m_style.arrowBaseWidth);
    setArrowBaseWidth(m_style.arrowBaseWidth);
}

void QKBubbleWindow::setArrowBaseWidth(qreal width)
{
    m_style.arrowBaseWidth = qk::bubble::clampedArrowBaseWidth(width, viewSize(), m_style.viewMargin,
                                                               m_style.cornerRadius,
                                                               m_style.drawsRoundCornerBesideArrow);
    redisplay();
}

void QKBubbleWindow::setArrowHeight(qreal height)
{
    if (height == m_style.arrowHeight)
        return;
    m_style.arrowHeight = std::max<qreal>(height, 0);
    redisplay();
}

void QKBubbleWindow::setHasArrow(bool hasArrow)
{
    if (hasArrow == m_style.hasArrow)
        return;
    m_style.hasArrow = hasArrow;
    redisplay();
}

void QKBubbleWindow::setDrawsRoundCornerBesideArrow(bool draws)
{
    if (draws == m_style.drawsRoundCornerBesideArrow)
        return;
    m_style.drawsRoundCornerBesideArrow = draws;
    redisplay();
}

void QKBubbleWindow::setPositioningRect(const QRectF &rect, qk::bubble::Side side)
{
    m_positioningRect = rect;
    m_side = side;
    redisplay();
}

void QKBubbleWindow::setViewSize(QSizeF size)
{
    m_viewSize = size;
    redisplay();
}

void QKBubbleWindow::setKeepsOnScreen(bool keeps)
{
    m_keepsOnScreen = keeps;
    redisplay();
}

// Hides the non-virtual QWidget::show(). The layout is redone because the anchor may have moved
// inside its window since the last one, which the event filter does not report.
void QKBubbleWindow::show()
{
    if (m_dismissed)
        return;
    redisplay();
    QWidget::show();
    raise();
}

void QKBubbleWindow::dismiss()
{
    if (!m_dismissed)
        close();
}

// A negative size, such as a default QSizeF, counts as not set and gives the view's own size; 0 by
// 0 is a valid size and is kept.
QSizeF QKBubbleWindow::viewSize() const
{
    return m_viewSize.isValid() ? m_viewSize : (m_view ? QSizeF(m_view->size()) : QSizeF(0, 0));
}

// In global coordinates. Without an anchor, or once it has been destroyed, this is an empty
// rectangle at the global origin.
QRectF QKBubbleWindow::anchorRect() const
{
    if (!m_positioningView)
        return QRectF(QPointF(0, 0), QSizeF(0, 0));
    return QRectF(m_positioningView->mapToGlobal(QPointF(0, 0)), QSizeF(m_positioningView->size()));
}

// m_resizing drops calls that come back in while geometry is being set. The frames must be ready
// before the background, whose mask is cut from them.
void QKBubbleWindow::redisplay()
{
    if (m_resizing)
        return;
    m_resizing = true;
    updateGeometry();
    updateBackground();
    m_resizing = false;
}

void QKBubbleWindow::updateGeometry()
{
    // A limited copy: m_style stays as stored, so a limit forced by a small view no longer applies
    // once the view grows.
    const qk::bubble::Style style = qk::bubble::clamped(m_style, viewSize());
    const QRectF anchor = anchorRect();
    // Starts from the preferred side on each pass, so a flipped bubble returns when there is room
    // again.
    m_effectiveSide = m_side;
    QRectF available;
    if (m_keepsOnScreen) {
        // No screen is found when the anchor's centre lies outside them all; the primary screen is
        // used then.
        const QScreen *screen = QGuiApplication::screenAt(anchor.center().toPoint());
        if (!screen)
            screen = QGuiApplication::primaryScreen();
        available = screen ? QRectF(screen->availableGeometry()) : QRectF();
        m_effectiveSide = qk::bubble::fittingSide(style, viewSize(), m_side, anchor, m_positioningRect.size(),
                                                  m_distance, available);
    }
    m_frames = qk::bubble::frames(style, viewSize(), m_effectiveSide, anchor, m_positioningRect.size(), m_distance);
    if (m_keepsOnScreen)
        m_frames = qk::bubble::keptInside(m_frames, style, m_effectiveSide, available);
    setGeometry(pixelRect(m_frames.window));
    if (m_view)
        m_view->setGeometry(pixelRect(m_frames.view));
}

void QKBubbleWindow::updateBackground()
{
    if (!m_translucent) {
        const QPainterPath path = qk::bubble::outline(qk::bubble::clamped(m_style, viewSize()), m_frames.view,
                                                      m_effectiveSide, m_frames.arrowOffset);
        // The curves become line segments and whole pixels here, so the shaped edge is hard, while
        // a translucent window gets its shape from alpha.
        setMask(QRegion(path.toFillPolygon().toPolygon(), Qt::WindingFill));
    }
    update();
}

void QKBubbleWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qk::bubble::Style style = qk::bubble::clamped(m_style, viewSize());
    const QPainterPath path = qk::bubble::outline(style, m_frames.view, m_effectiveSide, m_frames.arrowOffset);
    QBrush fill = m_background;
    QColor border = m_borderColor;
    if (m_translucent) {
        // Source replaces pixels including their alpha; a transparent fill under SourceOver would
        // leave the old ones.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(rect(), Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    } else {
        // No compositor: nothing shows through, so the colours are painted opaque.
        QColor body = fill.style() == Qt::SolidPattern ? fill.color() : QColor(Qt::white);
        body.setAlphaF(1);
        if (fill.style() == Qt::SolidPattern)
            fill = QBrush(body);
        // A translucent border shows the body through it.
        if (border.alpha() > 0) {
            // The alpha goes into the blend as its fraction, so the colour itself must be opaque
            // or it would count twice. Over an image the blend uses white as the body.
            QColor opaqueBorder = border;
            opaqueBorder.setAlphaF(1);
            border = qk::blendedColor(body, opaqueBorder, border.alphaF());
        }
        // Covers the whole rectangle, not just the path, because WA_OpaquePaintEvent promises that
        // each pixel is painted.
        painter.fillRect(rect(), fill);
    }
    // Must be set before the border is stroked: for a border of 2 the pen is 4 wide and the clip
    // drops the outer 2.
    painter.setClipPath(path);
    painter.fillPath(path, fill);
    if (style.borderWidth > 0 && border.alpha() > 0) {
        // Twice the width, half of it clipped away: the border lies inside the body.
        painter.setPen(QPen(border, 2 * style.borderWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
    }
}

// Position and view frame are both in window coordinates. A press the view ignores arrives here
// too, but lies inside the frame and does not close the popup.
void QKBubbleWindow::mousePressEvent(QMouseEvent *event)
{
    // Presses on the floated view go to the view; anything else on the window closes it.
    if (m_kind == Kind::Popup && !m_frames.view.contains(event->position())) {
        dismiss();
        return;
    }
    QWidget::mousePressEvent(event);
}

void QKBubbleWindow::closeEvent(QCloseEvent *event)
{
    event->accept();
    if (m_dismissed)
        return;
    // Set before any outside code runs, so a release handler or slot that calls dismiss() again
    // has no effect.
    m_dismissed = true;
    if (m_followedWindow)
        m_followedWindow->removeEventFilter(this);
    if (m_view) {
        QWidget *view = m_view;
        // Cleared before the handler runs, so a later layout cannot touch a view that has been
        // given away.
        m_view = nullptr;
        view->hide();
        if (m_releaseView) {
            m_releaseView(view);
        } else if (m_viewOwner) {
            // The view returns hidden, and its owner has to show it. An owner destroyed in the
            // meantime reads as null and leads to the deletion below.
            view->setParent(m_viewOwner);
        } else {
            view->setParent(nullptr);
            // Deferred, so that a handler of the view that caused the close can still finish.
            view->deleteLater();
        }
    }
    m_positioningView = nullptr;
    // Sent last: slots already see view() as null and isDismissed() as true.
    emit dismissed();
}

bool QKBubbleWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_followedWindow && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        redisplay();
    return QWidget::eventFilter(watched, event);
}
