/*
 * Keeps the on, enabled and pressed states of a button and fades four colours between the sets
 * that belong to them. Mouse handlers and setters change the state and then call
 * `animateColorForCurrentState()`, which starts from the colours on screen; each animation step
 * writes `m_shown` and asks for a repaint. Painting reads only `m_shown` for its colours, never
 * the target sets. A press flips the state at once, and the release either confirms it or, for a
 * momentary button, flips it back before the signals go out.
 */
#include "uikit/RZFlatButton.h"

#include "uikit/QKColor.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// An invalid colour means "do not draw". Towards an invalid target the part vanishes at the first
// step instead of fading; from an invalid start it fades in from transparent.
QColor mix(const QColor &from, const QColor &to, qreal p)
{
    if (!to.isValid())
        return to;
    return qk::blendedColor(from.isValid() ? from : QColor(Qt::transparent), to, p);
}

} // namespace

RZFlatButton::RZFlatButton(QWidget *parent) : QAbstractButton(parent)
{
    setMouseTracking(true);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const qreal p = value.toReal();
        // The target is read again at each step, while `m_from` stays as it was when the animation
        // started.
        const Colors target = targetColors();
        m_shown = {mix(m_from.border, target.border, p), mix(m_from.background, target.background, p),
                   mix(m_from.image, target.image, p), mix(m_from.title, target.title, p)};
        update();
    });
    // Both durations are still 0 here, so this copies the normal colours into `m_shown` without
    // animating.
    animateColorForCurrentState();
}

void RZFlatButton::setMomentary(bool momentary)
{
    m_momentary = momentary;
    animateColorForCurrentState();
}

// Sends no signal: `action` and `clicked` come from a mouse release only. Setting the current
// state again leaves a running animation alone.
void RZFlatButton::setOn(bool on)
{
    if (on == m_on)
        return;
    m_on = on;
    animateColorForCurrentState();
}

// Hides QWidget's function of the same name and keeps a state of its own, which `targetColors()`
// and the press handler read.
void RZFlatButton::setEnabled(bool enabled)
{
    m_enabled = enabled;
    // Disabled, the button is not there for the mouse: clicks reach what lies behind it.
    setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
    // Forgetting the press makes its later release send nothing.
    if (!enabled)
        m_mouseDown = false;
    animateColorForCurrentState();
}

void RZFlatButton::setCornerRadius(qreal radius)
{
    m_cornerRadius = radius;
    update();
}

void RZFlatButton::setBorderWidth(qreal width)
{
    m_borderWidth = width;
    update();
}

void RZFlatButton::setSpacing(qreal spacing)
{
    m_spacing = spacing;
    update();
}

void RZFlatButton::setImagePosition(ImagePosition position)
{
    m_imagePosition = position;
    update();
}

void RZFlatButton::setImage(const QPixmap &image)
{
    m_image = image;
    update();
}

void RZFlatButton::setNormalColors(const Colors &colors)
{
    m_normal = colors;
    animateColorForCurrentState();
}

void RZFlatButton::setHighlightColors(const Colors &colors)
{
    m_highlight = colors;
    animateColorForCurrentState();
}

void RZFlatButton::setDisabledColors(const Colors &colors)
{
    m_disabled = colors;
    animateColorForCurrentState();
}

// Disabled wins over on, so a button that is both shows the disabled colours and returns to the
// highlighted ones when enabled again.
RZFlatButton::Colors RZFlatButton::targetColors() const
{
    if (!m_enabled)
        return m_disabled;
    return m_on ? m_highlight : m_normal;
}

void RZFlatButton::animateColorForCurrentState()
{
    m_animation.stop();
    // Starting from what is shown, possibly halfway through a fade, avoids a jump when the state
    // changes mid-animation.
    m_from = m_shown;
    const double seconds = m_on ? m_onAnimateDuration : m_offAnimateDuration;
    // Seconds become whole milliseconds: 0.25 gives 250. Negative durations count as 0, and
    // anything that rounds to 0, such as 0.0004, takes the immediate path below.
    const int ms = int(std::lround(std::max(0.0, seconds) * 1000));
    if (ms == 0) {
        m_shown = targetColors();
        update();
        return;
    }
    m_animation.setDuration(ms);
    m_animation.start();
}

void RZFlatButton::flip()
{
    m_on = !m_on;
    animateColorForCurrentState();
}

bool RZFlatButton::hitButton(const QPoint &pos) const { return rect().contains(pos); }

// The state changes on the press, so the colours react before the release; no signal is sent yet.
void RZFlatButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_enabled)
        return;
    m_mouseDown = true;
    m_inside = true;
    flip();
}

void RZFlatButton::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
}

void RZFlatButton::mouseMoveEvent(QMouseEvent *event)
{
    // While pressed, the widget has the mouse grab: leaving its bounds abandons the press.
    if (m_mouseDown && !rect().contains(event->position().toPoint())) {
        // Cleared before flipping back, so neither the leave event nor the release can undo the
        // same press twice. Coming back inside does not resume it.
        m_mouseDown = false;
        flip();
    }
}

void RZFlatButton::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    if (m_mouseDown) {
        m_mouseDown = false;
        flip();
    }
}

// Acts only on a press that was not abandoned. A toggle keeps the state the press gave it:
// starting from off, `clicked` carries true. A momentary button flips back first, so the same
// click carries false.
void RZFlatButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_mouseDown)
        return;
    m_mouseDown = false;
    if (m_momentary)
        flip();
    if (rect().contains(event->position().toPoint())) {
        emit action(this);
        emit clicked(m_on);
    }
}

// Image and title are placed independently, each against its own edge. In a 100 by 30 button with
// spacing 5, a 16 by 16 image goes to (5, 7) for `ImageLeft` and to (79, 7) for `ImageRight`.
QPointF RZFlatButton::imageOrigin(ImagePosition position, QSizeF size, QSizeF image, QSizeF, qreal s)
{
    const qreal W = size.width(), H = size.height(), iw = image.width(), ih = image.height();
    switch (position) {
    case ImageOnly:
    case ImageOverlaps: return {(W - iw) / 2, (H - ih) / 2};
    case ImageLeft: return {s, (H - ih) / 2};
    case ImageRight: return {W - iw - s, (H - ih) / 2};
    case ImageBelow: return {(W - iw) / 2, H - ih - s};
    case ImageAbove: return {(W - iw) / 2, s};
    case NoImage: break;
    }
    return {0, 0};
}

// The title takes the edge opposite the image: in a 100 by 30 button with spacing 5, a 40 by 18
// title goes to (55, 6) for `ImageLeft`. The image's size is not considered, so a narrow button
// lets them overlap.
QPointF RZFlatButton::titleOrigin(ImagePosition position, QSizeF size, QSizeF, QSizeF title, qreal s)
{
    const qreal W = size.width(), H = size.height(), tw = title.width(), th = title.height();
    switch (position) {
    case NoImage:
    case ImageOverlaps: return {(W - tw) / 2, (H - th) / 2};
    case ImageLeft: return {W - tw - s, (H - th) / 2};
    case ImageRight: return {s, (H - th) / 2};
    case ImageBelow: return {(W - tw) / 2, s};
    case ImageAbove: return {(W - tw) / 2, H - th - s};
    case ImageOnly: break;
    }
    return {0, 0};
}

qreal RZFlatButton::titleHeightCorrection(const QString &family)
{
    return family == QStringLiteral("Titillium Web") ? -4 : 0;
}

void RZFlatButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the path, so insetting by half the border width keeps the whole stroke
    // inside the widget: a width of 2 insets by 1.
    const QRectF bounds = QRectF(rect()).adjusted(m_borderWidth / 2, m_borderWidth / 2, -m_borderWidth / 2,
                                                  -m_borderWidth / 2);
    QPainterPath body;
    body.addRoundedRect(bounds, m_cornerRadius, m_cornerRadius);
    if (m_shown.background.isValid())
        painter.fillPath(body, m_shown.background);
    if (m_borderWidth > 0 && m_shown.border.isValid()) {
        painter.setPen(QPen(m_shown.border, m_borderWidth));
        painter.drawPath(body);
    }
    // Layout uses logical pixels: a 32-pixel image with a device pixel ratio of 2 takes up 16.
    const QSizeF imageSize = m_image.isNull() ? QSizeF() : m_image.deviceIndependentSize();
    const QFontMetricsF metrics(font());
    const QSizeF titleSize(std::ceil(metrics.horizontalAdvance(text())),
                           std::ceil(metrics.height() + titleHeightCorrection(font().family())));
    if (!m_image.isNull() && m_imagePosition != NoImage && m_shown.image.isValid()) {
        // The image's shape filled with the image colour.
        QPixmap stencil(m_image.size());
        // The stencil has the image's pixel size and ratio, so drawing the image at (0, 0) covers
        // it exactly and keeps its full resolution.
        stencil.setDevicePixelRatio(m_image.devicePixelRatio());
        stencil.fill(Qt::transparent);
        QPainter tint(&stencil);
        tint.drawPixmap(0, 0, m_image);
        // SourceIn keeps the image's alpha and replaces its colours, so the image's own colours
        // never show.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(stencil.rect(), m_shown.image);
        tint.end();
        const QPointF origin = imageOrigin(m_imagePosition, size(), imageSize, titleSize, m_spacing);
        // Whole coordinates keep the image from being smeared over two pixels: 7.5 becomes 8.
        painter.drawPixmap(QPointF(std::round(origin.x()), std::round(origin.y())), stencil);
    }
    if (!text().isEmpty() && m_imagePosition != ImageOnly && m_shown.title.isValid()) {
        const QPointF origin = titleOrigin(m_imagePosition, size(), imageSize, titleSize, m_spacing);
        painter.setPen(m_shown.title);
        painter.drawText(QRectF(QPointF(std::round(origin.x()), std::round(origin.y())), titleSize),
                         Qt::AlignCenter | Qt::TextSingleLine, text());
    }
}
