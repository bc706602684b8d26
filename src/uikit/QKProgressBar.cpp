/*
 * Paints a pill-shaped progress bar with sliding stripes and animates its stripes and its
 * visibility. Setters store a value and ask for a repaint; paintEvent takes its rectangles from
 * geometryForBounds and draws background, border, fill, stripes, inner shadow and tint in that
 * order. Three animations run independently: the endless slide changes the stripes' offset, one
 * fade their opacity, another the alpha of the whole bar. m_animates and m_itIsHidden hold the
 * wanted state, and callbacks at the end of a fade check them before acting.
 */
#include "uikit/QKProgressBar.h"

#include "platform/core/Log.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

const char *const QKProgressBar::kShadowWidthWarning = "Warning: Line width must be at least as large as shadow width";

namespace {

// The name the running slide of the stripes goes by, so that there is only ever one.
const char *const kStripesAnimationName = "x";

// A vertical gradient over `rect` whose first colour lies at the bottom edge.
QLinearGradient bottomUpGradient(const QRectF &rect, const QList<QColor> &colors)
{
    QLinearGradient gradient(rect.bottomLeft(), rect.topLeft());
    // A single colour fills both ends and skips the loop below, which would otherwise divide by
    // zero. Three colours land at 0, 0.5 and 1.
    if (colors.size() == 1) {
        gradient.setColorAt(0, colors.first());
        gradient.setColorAt(1, colors.first());
    }
    for (qsizetype i = 0; colors.size() > 1 && i < colors.size(); ++i)
        gradient.setColorAt(qreal(i) / qreal(colors.size() - 1), colors.at(i));
    return gradient;
}

QPainterPath pill(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

} // namespace

QKProgressBar::QKProgressBar(QWidget *parent)
    : QWidget(parent)
    , m_borderColor(QColor::fromRgbF(0.291f, 0.291f, 0.291f, 1.0f))
    , m_stripesImage(stripesImageWithSize(kDefaultStripesTile))
    , m_backgroundColors{QColor::fromRgbF(0.55f, 0.55f, 0.55f), QColor::fromRgbF(0.4f, 0.4f, 0.4f)}
    , m_fillColors{QColor::fromRgbF(0.75f, 0.75f, 0.75f), QColor::fromRgbF(1.0f, 1.0f, 1.0f)}
    , m_stripesOpacity(kStripesOpacity)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAnimates(true);
}

QKProgressBar::~QKProgressBar() = default;

QSize QKProgressBar::sizeHint() const { return {200, 12}; }

void QKProgressBar::setFloatValue(double value)
{
    // The fill's width is multiplied by this value, so one above 1 would make the inner area wider
    // than the bar.
    m_floatValue = std::clamp(value, 0.0, 1.0);
    update();
}

// Returns an animation that is not started and has no end value: the caller sets the target and
// starts it. Without a start value it begins at the property's current value. Keys other than
// "floatValue" give null.
QPropertyAnimation *QKProgressBar::defaultAnimationForKey(const QByteArray &key)
{
    if (key != "floatValue")
        return nullptr;
    auto *animation = new QPropertyAnimation(this, "floatValue", this);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setDuration(kImplicitFadeMs);
    return animation;
}

void QKProgressBar::setColorTint(const QColor &color)
{
    m_colorTint = color;
    update();
}

void QKProgressBar::setColorTintOpacity(double opacity)
{
    m_colorTintOpacity = opacity;
    update();
}

void QKProgressBar::setBackgroundColors(const QList<QColor> &colors)
{
    m_backgroundColors = colors;
    update();
}

void QKProgressBar::setBorderWidth(double width)
{
    m_borderWidth = width;
    // Keeps the shadow no wider than the border. The new border width is stored first, so
    // setShadowWidth accepts the value: going from border 3 and shadow 2 to border 1 leaves a
    // shadow of 1.
    if (m_shadowWidth > width)
        setShadowWidth(width);
    update();
}

void QKProgressBar::setShadowWidth(double width)
{
    // A wider shadow is refused and the old one kept. The highlight is the border line moved down
    // by this width; moved by more than the line's thickness, it would leave a gap below the
    // border.
    if (width > m_borderWidth) {
        LOG_WARN(QString::fromLatin1(kShadowWidthWarning));
        return;
    }
    m_shadowWidth = width;
    update();
}

void QKProgressBar::setBorderColor(const QColor &color)
{
    m_borderColor = color;
    update();
}

void QKProgressBar::setStripesImage(const QImage &image)
{
    m_stripesImage = image;
    update();
}

void QKProgressBar::setAnimates(bool animates)
{
    if (animates == m_animates)
        return;
    m_animates = animates;
    if (animates) {
        // A slide still running from an unfinished fade-out is kept, so the stripes do not jump.
        // For a hidden bar none is started here; setVisible does that when the bar is shown.
        if (!m_stripesAnimation && !m_itIsHidden)
            addStripesAnimation();
        animateStripesOpacity(kStripesOpacity);
    } else {
        animateStripesOpacity(0);
    }
}

void QKProgressBar::setAnimationDuration(double seconds)
{
    m_animationDuration = seconds;
    if (m_animates) {
        // The slide reads its duration when it is created, so it has to be rebuilt. Turning the
        // stripes off and on within one call leaves their opacity where it was, since each fade
        // starts from the current value.
        setAnimates(false);
        removeStripesAnimation();
        setAnimates(true);
    }
}

void QKProgressBar::animateStripesOpacity(double to)
{
    // A new fade replaces the one under way, which then counts as ended.
    if (m_stripesFade) {
        // stop() does not emit finished, so the clean-up connected to a fade-out has to be
        // repeated here when that fade is cut short. With the stripes turned on again, m_animates
        // is already true and the slide survives.
        const bool wasFadingOut = m_stripesFade->endValue().toDouble() == 0;
        m_stripesFade->stop();
        if (wasFadingOut && m_stripesAnimation && !m_animates)
            removeStripesAnimation();
    }
    auto *fade = new QVariantAnimation(this);
    fade->setStartValue(m_stripesOpacity);
    fade->setEndValue(to);
    fade->setDuration(kImplicitFadeMs);
    connect(fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setStripesOpacity(value.toDouble()); });
    if (to == 0) {
        // Once faded out the stripes stop sliding, unless they were turned on again meanwhile.
        connect(fade, &QAbstractAnimation::finished, this, [this] {
            if (m_stripesAnimation && !m_animates)
                removeStripesAnimation();
        });
    }
    m_stripesFade = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

QVariantAnimation *QKProgressBar::stripesAnimation()
{
    const double tileWidth = m_stripesImage.width();
    auto *animation = new QVariantAnimation(this);
    animation->setObjectName(QString::fromLatin1(kStripesAnimationName));
    // One loop moves the stripes by exactly one tile, so the jump back to the start shows the same
    // pattern: a tile 20 wide runs from -20 to 0.
    animation->setStartValue(-tileWidth);
    animation->setEndValue(0.0);
    // An endless animation of no length would spin; one millisecond is the shortest slide.
    animation->setDuration(std::max(1, int(std::lround(m_animationDuration * 1000))));
    animation->setEasingCurve(QEasingCurve::Linear);
    animation->setLoopCount(-1);
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setStripesOffset(value.toDouble()); });
    return animation;
}

void QKProgressBar::addStripesAnimation()
{
    // Removing first upholds the rule of a single slide, whoever calls.
    removeStripesAnimation();
    m_stripesAnimation = stripesAnimation();
    m_stripesAnimation->start();
}

void QKProgressBar::removeStripesAnimation()
{
    if (!m_stripesAnimation)
        return;
    m_stripesAnimation->stop();
    // Deleted at once, which also clears the guarded pointer that callers test to see whether a
    // slide is running.
    delete m_stripesAnimation.data();
    setStripesOffset(0);
}

// Returns an animation without a parent and not started, so the caller has to start it and see to
// its deletion.
QPropertyAnimation *QKProgressBar::fadeAnimationVisible(bool visible)
{
    auto *animation = new QPropertyAnimation(this, "stripesOpacity");
    animation->setDuration(kFadeAnimationMs);
    animation->setStartValue(visible ? 0.0 : kStripesOpacity);
    animation->setEndValue(visible ? kStripesOpacity : 0.0);
    return animation;
}

// Hiding is delayed: the widget stays shown until its alpha has faded to 0, while m_itIsHidden
// changes at once. Showing it during that time turns the fade round from the current alpha.
void QKProgressBar::setVisible(bool visible)
{
    m_itIsHidden = !visible;
    if (visible) {
        // Both states are read before the base class call, which clears the hidden flag.
        const bool wasHidden = isHidden();
        const bool fadingOut = m_alphaFade && m_alphaFade->endValue().toDouble() == 0;
        // Always handed on: a child shown with its parent comes through here too.
        QWidget::setVisible(true);
        if (wasHidden || fadingOut) {
            animateAlpha(1.0, {});
            // A bar caught in mid-fade still has its slide, as that is removed when the hiding
            // fade completes; a bar that was really hidden needs a new one.
            if (wasHidden && m_animates)
                addStripesAnimation();
        }
        return;
    }
    if (isHidden())
        return;
    animateAlpha(0.0, [this] {
        // Goes to the base class directly; the override would just begin another fade.
        if (m_itIsHidden)
            QWidget::setVisible(false);
        removeStripesAnimation();
    });
}

void QKProgressBar::animateAlpha(double to, std::function<void()> completion)
{
    // Stopping does not emit finished, so the completion of the earlier fade is dropped. That is
    // what keeps a bar shown again during its fade from being hidden afterwards.
    if (m_alphaFade)
        m_alphaFade->stop();
    auto *fade = new QVariantAnimation(this);
    // Starting from the current alpha avoids a flash when a fade is reversed half-way.
    fade->setStartValue(m_alphaValue);
    fade->setEndValue(to);
    fade->setDuration(kHideFadeMs);
    connect(fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { setAlphaValue(value.toDouble()); });
    if (completion)
        connect(fade, &QAbstractAnimation::finished, this, std::move(completion));
    m_alphaFade = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void QKProgressBar::setAlphaValue(double alpha)
{
    m_alphaValue = alpha;
    update();
}

void QKProgressBar::setStripesOpacity(double opacity)
{
    m_stripesOpacity = opacity;
    update();
}

void QKProgressBar::setStripesOffset(double offset)
{
    m_stripesOffset = offset;
    update();
}

QKProgressBarGeometry QKProgressBar::layers() const
{
    return geometryForBounds(QRectF(rect()), m_borderWidth, m_floatValue, m_stripesImage.width());
}

// Works out the rectangles from its arguments alone. Bounds of 200 by 12 with border 2 and value
// 0.5 give an inner area at (2, 2) of 98 by 8, since (200 - 4) * 0.5 = 98. The fill then starts at
// y = 10 - 12 = -2 and the shadow rectangle is (0, 0, 102, 12).
QKProgressBarGeometry QKProgressBar::geometryForBounds(const QRectF &bounds, double borderWidth, double floatValue,
                                                       qreal tileWidth)
{
    QKProgressBarGeometry g;
    const qreal b = borderWidth;
    g.clipRect = bounds;
    g.clipRadius = bounds.height() / 2;

    QRectF inner = bounds.adjusted(b, b, -b, -b);
    inner.setWidth(std::max<qreal>(0, inner.width()) * floatValue);
    // Bounds thinner than two borders would give a negative size; 0 makes paintEvent stop after
    // the background and border.
    inner.setHeight(std::max<qreal>(0, inner.height()));
    g.innerClipRect = inner;
    g.innerClipRadius = inner.height() / 2;
    // Grown back by the border, so the line drawn in it falls just outside the inner area and the
    // clip leaves little but the shifted highlight.
    g.innerShadowRect = inner.adjusted(-b, -b, b, b);
    g.innerShadowRadius = g.innerShadowRect.height() / 2;

    // The fill and the stripes hang from the inner area's bottom edge, as tall as the bar.
    const qreal top = inner.bottom() - bounds.height();
    // The width is that of the whole bar, whatever the progress; the inner clip cuts the fill to
    // length.
    g.fillRect = QRectF(inner.left(), top, bounds.width(), bounds.height());
    if (tileWidth > 0) {
        // Whole tiles plus one extra: 200 wide bounds and a tile of 30 give (7 + 1) * 30 = 240. A
        // null image has width 0 and leaves the rectangle empty.
        const qreal width = (std::ceil(bounds.width() / tileWidth) + 1) * tileWidth;
        g.stripesRect = QRectF(inner.left() - tileWidth, top, width, bounds.height());
    }
    return g;
}

void QKProgressBar::drawBorder(QPainter &painter, const QRectF &rect, bool withInnerShadow) const
{
    const qreal b = m_borderWidth;
    if (b <= 0 || rect.width() <= 0 || rect.height() <= 0)
        return;
    // A pen paints half its width on either side of the path, so the path is inset by half the
    // border to stay within the rectangle. For 200 by 12 and border 2 the path is 198 by 10, with
    // radius 5.
    const QRectF line = rect.adjusted(b / 2, b / 2, -b / 2, -b / 2);
    const qreal radius = std::min(rect.height() / 2, std::min(line.width(), line.height()) / 2);
    const QPainterPath path = pill(line, radius);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    if (withInnerShadow) {
        // A sharp white copy of the line, moved down: the highlight along the fill's top.
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.6f), b));
        // Drawn before the border line, which then covers the overlap. With border 2 and shadow 1
        // the copy spans y 1 to 3 at the top, and the row from 2 to 3 remains as the highlight.
        painter.drawPath(path.translated(0, m_shadowWidth));
    }
    painter.setPen(QPen(m_borderColor, b));
    painter.drawPath(path);
    painter.restore();
}

QImage QKProgressBar::borderImageForSize(const QSizeF &size, bool withInnerShadow) const
{
    if (size.width() <= 0 || size.height() <= 0)
        return {};
    // Rounding can turn a small positive size into 0, and an image without pixels cannot be
    // painted on; 0.4 by 12 becomes 1 by 12.
    QImage image(size.toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    drawBorder(painter, QRectF(QPointF(0, 0), size), withInnerShadow);
    return image;
}

QImage QKProgressBar::stripesImageWithSize(const QSize &size)
{
    if (size.isEmpty())
        return {};
    const qreal w = size.width();
    const qreal h = size.height();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // The band and the corner triangle meet across the tile's edges, so copies join without a
    // seam. In a 20 by 20 tile both the left and the right edge are black from y 0 to 10.
    painter.drawPolygon(QPolygonF{{w, 0}, {w, h / 2}, {w / 2, h}, {0, h}});
    painter.drawPolygon(QPolygonF{{0, 0}, {w / 2, 0}, {0, h / 2}});
    return image;
}

void QKProgressBar::paintEvent(QPaintEvent *)
{
    const QKProgressBarGeometry g = layers();
    if (g.clipRect.isEmpty() || m_alphaValue <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_alphaValue);
    painter.setClipPath(pill(g.clipRect, g.clipRadius));

    if (!m_backgroundColors.isEmpty())
        painter.fillRect(g.clipRect, bottomUpGradient(g.clipRect, m_backgroundColors));
    drawBorder(painter, g.clipRect, false);

    if (g.innerClipRect.width() <= 0 || g.innerClipRect.height() <= 0)
        return;
    // Intersecting keeps the outer pill in force, so a short fill cannot stick out past the bar's
    // rounded end.
    painter.setClipPath(pill(g.innerClipRect, g.innerClipRadius), Qt::IntersectClip);
    painter.fillRect(g.fillRect, bottomUpGradient(g.fillRect, m_fillColors));

    if (m_stripesOpacity > 0 && !g.stripesRect.isEmpty() && !m_stripesImage.isNull()) {
        const QRectF band = g.stripesRect.translated(m_stripesOffset, 0);
        QBrush stripes(m_stripesImage);
        // A texture brush is anchored at the painter's origin, not at the filled rectangle;
        // without this shift the band would move while its stripes stood still.
        stripes.setTransform(QTransform::fromTranslate(band.x(), band.y()));
        painter.setOpacity(m_alphaValue * m_stripesOpacity);
        painter.fillRect(band, stripes);
        // The inner shadow must be drawn at the bar's own alpha, without the stripes' opacity.
        painter.setOpacity(m_alphaValue);
    }

    drawBorder(painter, g.innerShadowRect, true);

    // An invalid colour means no tint. It is painted last, so it colours the fill, the stripes and
    // the highlight together.
    if (m_colorTint.isValid()) {
        painter.setOpacity(m_alphaValue * m_colorTintOpacity);
        painter.fillRect(g.innerClipRect, m_colorTint);
    }
}
