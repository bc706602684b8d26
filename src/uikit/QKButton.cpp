/*
 * A push button whose look comes from per-state tables of colours, lengths and images. Mouse
 * handling and the setters choose a state; updateButtonApperaceWithState() resolves the tables for
 * it, with fallback to related states, and copies the results into the m_current fields and
 * m_defaultImage. paintEvent() and sizeHint() work from those results, so a table change shows
 * only after that refresh. A left release inside the button sends clicked from the event loop,
 * after the handler has returned.
 */
#include "uikit/QKButton.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>

namespace {
constexpr int kImageTitleSpacing = 4;
constexpr int kHorizontalPadding = 8;
constexpr int kDefaultFontPixelSize = 13;
} // namespace

QKButton::QKButton(QWidget *parent)
    : QAbstractButton(parent)
{
    initialize();
}

QKButton::QKButton(const QString &title, QWidget *parent)
    : QAbstractButton(parent)
{
    initialize();
    setTitle(title);
}

void QKButton::initialize()
{
    // Normal gets real lengths and colours because the fallback chains end there; the other states
    // start as not set and so follow it. This comes before setFont(), whose change event can
    // already resolve the tables.
    m_cornerRadius.fill(kNotSet);
    m_cornerRadius[Normal] = 0;
    m_borderWidth.fill(kNotSet);
    m_borderWidth[Normal] = 0;
    m_borderColor[Normal] = QColor(Qt::transparent);
    m_titleColor[Normal] = QColor(Qt::white);
    m_backgroundColor[Normal] = QColor(Qt::transparent);
    // The button tracks the pointer itself and never takes the keyboard focus, so that
    // only its own mouse handling sends the action.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    // Needs this->, since the plain name would mean the variable being declared.
    QFont font = this->font();
    font.setPixelSize(kDefaultFontPixelSize);
    setFont(font);
    updateButtonApperaceWithState(m_buttonState);
}

// The next state to try when one has no value: Selected, Highlight, Hover, Normal, with Disabled
// going straight to Normal. -1 ends the search.
int QKButton::fallbackState(int state)
{
    switch (state) {
    case Hover:
    case Disabled:
        return Normal;
    case Highlight:
        return Hover;
    case Selected:
        return Highlight;
    default:
        return -1;
    }
}

// Walks the fallback chain to the first value that is set. With a radius of 0 for Normal and 6 for
// Hover, Selected gives 6 through Highlight and Hover, while Disabled gives 0.
template<typename T, typename IsSet>
T QKButton::resolve(const std::array<T, kStateCount> &values, quint64 state, IsSet isSet, T unset) const
{
    // Compared at full width before the cast to int, so a huge state cannot wrap round to a valid
    // index.
    if (state >= quint64(kStateCount))
        return unset;
    for (int current = int(state); current >= 0; current = fallbackState(current)) {
        if (isSet(values[size_t(current)]))
            return values[size_t(current)];
    }
    return unset;
}

namespace {
// These tests decide what counts as a value. Transparent is a valid colour and stops the search,
// while storing QColor(), a null pixmap or kNotSet makes a state use its fallback again.
bool lengthIsSet(qreal value) { return value != QKButton::kNotSet; }
bool colorIsSet(const QColor &color) { return color.isValid(); }
bool imageIsSet(const QPixmap &pixmap) { return !pixmap.isNull(); }
} // namespace

qreal QKButton::cornerRadius(quint64 state) const { return resolve(m_cornerRadius, state, lengthIsSet, qreal(0)); }
qreal QKButton::borderWidth(quint64 state) const { return resolve(m_borderWidth, state, lengthIsSet, qreal(0)); }
QColor QKButton::borderColor(quint64 state) const { return resolve(m_borderColor, state, colorIsSet, QColor()); }
QColor QKButton::titleColor(quint64 state) const { return resolve(m_titleColor, state, colorIsSet, QColor()); }
QPixmap QKButton::image(quint64 state) const { return resolve(m_image, state, imageIsSet, QPixmap()); }
QColor QKButton::backgroundColor(quint64 state) const
{
    return resolve(m_backgroundColor, state, colorIsSet, QColor());
}

// A state outside the table is ignored. The refresh uses the button's current state, not the one
// stored to, because the new value may show through fallback: a Normal colour is visible in Hover
// when Hover has none.
#define QK_BUTTON_STORE(array, state, value)                                                                 \
    if (state < quint64(kStateCount)) {                                                                      \
        array[size_t(state)] = value;                                                                        \
        updateButtonApperaceWithState(m_buttonState);                                                        \
    }

void QKButton::setCornerRadius(quint64 state, qreal radius) { QK_BUTTON_STORE(m_cornerRadius, state, radius) }
void QKButton::setBorderWidth(quint64 state, qreal width) { QK_BUTTON_STORE(m_borderWidth, state, width) }
void QKButton::setBorderColor(quint64 state, const QColor &color) { QK_BUTTON_STORE(m_borderColor, state, color) }
void QKButton::setTitleColor(quint64 state, const QColor &color) { QK_BUTTON_STORE(m_titleColor, state, color) }
void QKButton::setImage(quint64 state, const QPixmap &pixmap) { QK_BUTTON_STORE(m_image, state, pixmap) }
void QKButton::setBackgroundColor(quint64 state, const QColor &color)
{
    QK_BUTTON_STORE(m_backgroundColor, state, color)
}

#undef QK_BUTTON_STORE

// Sets the state without touching m_selected or m_hover. A state outside the tables is accepted
// and resolves to zero lengths and invalid colours.
void QKButton::setButtonState(quint64 state)
{
    m_buttonState = state;
    updateButtonApperaceWithState(state);
}

void QKButton::updateButtonApperaceWithState(quint64 state)
{
    // A state that resolves to no image keeps the last one, so m_defaultImage is replaced but not
    // cleared here.
    const QPixmap stateImage = image(state);
    if (!stateImage.isNull())
        m_defaultImage = stateImage;
    setTitleColor(titleColor(state));
    // Without a border the stored widths and colours stay in their tables and return when
    // setHasBorder(true) refreshes.
    m_currentBorderWidth = m_hasBorder ? borderWidth(state) : 0;
    m_currentBorderColor = m_hasBorder ? borderColor(state) : QColor(Qt::transparent);
    m_currentRadius = cornerRadius(state);
    m_currentBackground = backgroundColor(state);
    // The image may have changed, and sizeHint() depends on it.
    updateGeometry();
    update();
}

// Sets the colour in use, not a table entry, so it lasts until a refresh resolves a valid title
// colour. An invalid colour, or any colour while there is no title, is ignored.
void QKButton::setTitleColor(const QColor &color)
{
    if (!color.isValid() || text().isEmpty())
        return;
    m_currentTitleColor = color;
    update();
}

void QKButton::setCanSelected(bool canSelected)
{
    m_canSelected = canSelected;
    updateButtonApperaceWithState(m_buttonState);
}

void QKButton::setHasBorder(bool hasBorder)
{
    m_hasBorder = hasBorder;
    updateButtonApperaceWithState(m_buttonState);
}

void QKButton::setSelected(bool selected)
{
    const bool changed = selected != m_selected;
    m_selected = selected;
    // A disabled button records the selection but keeps its look.
    if (isEnabled())
        setButtonState(selected ? Selected : (m_hover ? Hover : Normal));
    // Sent after the new state is applied, and only for a real change, so setting the same value
    // again is silent.
    if (changed)
        emit selectedChanged(selected);
}

// Works through the state alone: it hides QWidget::setEnabled() and does not call it.
void QKButton::setEnabled(bool enabled) { setButtonState(enabled ? Normal : Disabled); }

void QKButton::setTitle(const QString &title)
{
    setText(title);
    // Needed after the text is set, because the title colour is not taken over while the text is
    // empty.
    updateButtonApperaceWithState(m_buttonState);
}

void QKButton::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    updateButtonApperaceWithState(m_buttonState);
}

void QKButton::setLineBreakMode(Qt::TextElideMode mode)
{
    m_lineBreakMode = mode;
    updateButtonApperaceWithState(m_buttonState);
}

void QKButton::setImagePosition(ImagePosition position)
{
    m_imagePosition = position;
    updateGeometry();
    update();
}

void QKButton::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateButtonApperaceWithState(m_buttonState);
}

// The full rectangle counts, including corners cut off by the radius, as in mouseMoveEvent().
bool QKButton::hitButton(const QPoint &pos) const { return rect().contains(pos); }

void QKButton::pointerEntered()
{
    // Recorded even when disabled or selected, so that setSelected(false) can later choose between
    // Hover and Normal.
    m_hover = true;
    if (isEnabled() && !m_selected)
        setButtonState(Hover);
}

void QKButton::pointerExited()
{
    m_hover = false;
    if (isEnabled() && !m_selected)
        setButtonState(Normal);
}

void QKButton::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    pointerEntered();
}

void QKButton::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    pointerExited();
}

// The QAbstractButton handler is not called, so its own press tracking does not start and cannot
// send a second clicked. Other buttons are ignored and pass on to the parent.
void QKButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (isEnabled() && !m_selected)
        setButtonState(Highlight);
}

void QKButton::mouseMoveEvent(QMouseEvent *event)
{
    // While the button holds the mouse, Qt reports no enter or leave, and after a release
    // outside it may not report the next enter: the pointer crossing the edge is followed
    // here as well.
    const bool inside = rect().contains(event->position().toPoint());
    // Acts only on a crossing. Without the m_hover test the first small move during a press would
    // turn Highlight back into Hover.
    if (inside && !m_hover)
        pointerEntered();
    else if (!inside && m_hover)
        pointerExited();
}

// m_hover tells whether the release is inside. Outside, the press is cancelled: an unselected
// button returns to Normal and no action is sent. Inside, a selectable button toggles first, so an
// unselected one goes from Highlight to Selected and then sends clicked(true).
void QKButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (!isEnabled())
        return;
    if (m_canSelected && m_hover) {
        setSelected(!m_selected);
        // Reads m_selected afresh, as a slot on selectedChanged may have changed it.
        setButtonState(m_selected ? Selected : Hover);
    } else if (!m_selected) {
        setButtonState(m_hover ? Hover : Normal);
    }
    if (m_hover && isEnabled())
        sendActionLater();
}

void QKButton::sendActionLater()
{
    // The zero timer runs once control is back in the event loop, so a slot may delete the button
    // without pulling it from under the mouse handler. With this as context, the call is dropped
    // if the button goes first. m_selected is read when the timer fires.
    QTimer::singleShot(0, this, [this] { emit clicked(m_selected); });
}

// Uses the same rules as paintEvent() for what is shown and how it is arranged; the two must
// change together or the hint will not fit the drawing.
QSize QKButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const bool showsTitle = m_imagePosition != ImageOnly && !text().isEmpty();
    const bool showsImage = m_imagePosition != NoImage && !m_defaultImage.isNull();
    // Logical pixels: a pixmap 32 pixels wide with a device pixel ratio of 2 takes 16.
    const QSize imageSize = showsImage ? m_defaultImage.deviceIndependentSize().toSize() : QSize();
    const QSize textSize = showsTitle ? QSize(metrics.horizontalAdvance(text()), metrics.height()) : QSize();
    int width = 0;
    int height = 0;
    if (m_imagePosition == ImageBelow || m_imagePosition == ImageAbove) {
        width = qMax(imageSize.width(), textSize.width());
        height = imageSize.height() + textSize.height() + (showsImage && showsTitle ? kImageTitleSpacing : 0);
    } else if (m_imagePosition == ImageOverlaps) {
        width = qMax(imageSize.width(), textSize.width());
        height = qMax(imageSize.height(), textSize.height());
    } else {
        width = imageSize.width() + textSize.width() + (showsImage && showsTitle ? kImageTitleSpacing : 0);
        height = qMax(imageSize.height(), textSize.height());
    }
    // With a 16 by 16 image and a 40 by 15 title, side by side gives 60 by 16 and a hint of 76 by
    // 24; stacked gives 40 by 35 and a hint of 56 by 43. The height never falls below 24.
    return {width + 2 * kHorizontalPadding, qMax(height + 8, 24)};
}

void QKButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QPainterPath outline;
    outline.addRoundedRect(bounds, m_currentRadius, m_currentRadius);
    // Keeps the image, the title and the border inside the rounded corners too.
    painter.setClipPath(outline);
    if (m_currentBackground.isValid())
        painter.fillPath(outline, m_currentBackground);

    const bool showsTitle = m_imagePosition != ImageOnly && !text().isEmpty();
    const bool showsImage = m_imagePosition != NoImage && !m_defaultImage.isNull();
    const QSizeF imageSize = showsImage ? m_defaultImage.deviceIndependentSize() : QSizeF();
    const QFontMetrics metrics(font());
    const bool horizontal = m_imagePosition == ImageLeft || m_imagePosition == ImageRight;
    const qreal spacing = showsImage && showsTitle ? kImageTitleSpacing : 0;
    // The image takes its room first and the title is elided to the rest: a width of 100 with a 16
    // wide image beside the title leaves 100 - 16 - 20 = 64. A button too narrow for this gives 0
    // below, not a negative width.
    const qreal available = bounds.width() - 2 * kHorizontalPadding - (horizontal ? imageSize.width() + spacing : 0);
    const QString shown = showsTitle ? metrics.elidedText(text(), m_lineBreakMode, int(qMax<qreal>(0, available)))
                                     : QString();
    const QSizeF textSize = showsTitle ? QSizeF(metrics.horizontalAdvance(shown), metrics.height()) : QSizeF();

    // Measured with the elided title, so the group that is aligned is what is really drawn.
    QSizeF group = horizontal ? QSizeF(imageSize.width() + spacing + textSize.width(),
                                       qMax(imageSize.height(), textSize.height()))
                              : QSizeF(qMax(imageSize.width(), textSize.width()),
                                       m_imagePosition == ImageOverlaps
                                           ? qMax(imageSize.height(), textSize.height())
                                           : imageSize.height() + spacing + textSize.height());
    // Centred unless an alignment flag says otherwise, with left winning over right. In a width of
    // 100, a group of 60 starts at 20 centred, 8 left and 32 right. Vertical flags have no effect,
    // as the group is always centred in height.
    qreal left = bounds.center().x() - group.width() / 2;
    if (m_alignment & Qt::AlignLeft)
        left = kHorizontalPadding;
    else if (m_alignment & Qt::AlignRight)
        left = bounds.width() - kHorizontalPadding - group.width();
    const qreal top = bounds.center().y() - group.height() / 2;

    QRectF imageRect;
    QRectF textRect;
    switch (m_imagePosition) {
    case ImageLeft:
        imageRect = QRectF(QPointF(left, bounds.center().y() - imageSize.height() / 2), imageSize);
        textRect = QRectF(left + imageSize.width() + spacing, top, textSize.width(), group.height());
        break;
    case ImageRight:
        textRect = QRectF(left, top, textSize.width(), group.height());
        imageRect = QRectF(QPointF(left + textSize.width() + spacing, bounds.center().y() - imageSize.height() / 2),
                           imageSize);
        break;
    case ImageAbove:
        imageRect = QRectF(QPointF(left + (group.width() - imageSize.width()) / 2, top), imageSize);
        // The text gets the whole group width and is drawn centred, so a title narrower than the
        // image sits in its middle.
        textRect = QRectF(left, top + imageSize.height() + spacing, group.width(), textSize.height());
        break;
    case ImageBelow:
        textRect = QRectF(left, top, group.width(), textSize.height());
        imageRect = QRectF(QPointF(left + (group.width() - imageSize.width()) / 2, top + textSize.height() + spacing),
                           imageSize);
        break;
    // The remaining positions centre both parts on the same spot; showsImage and showsTitle decide
    // which are drawn.
    default:
        imageRect = QRectF(QPointF(left + (group.width() - imageSize.width()) / 2,
                                   bounds.center().y() - imageSize.height() / 2), imageSize);
        textRect = QRectF(left, top, group.width(), group.height());
        break;
    }
    // The target is in logical pixels but the source rectangle in the pixmap's own, so a
    // high-resolution image is drawn in full.
    if (showsImage)
        painter.drawPixmap(imageRect, m_defaultImage, QRectF(QPointF(0, 0), m_defaultImage.size()));
    if (showsTitle) {
        painter.setPen(m_currentTitleColor.isValid() ? m_currentTitleColor : QColor(Qt::white));
        painter.setFont(font());
        painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, shown);
    }
    if (m_currentBorderWidth > 0 && m_currentBorderColor.isValid()) {
        // A pen straddles its line, so moving in by half the width keeps the whole stroke inside
        // the bounds. The radius shrinks equally to follow the outline: width 2 and radius 6 give
        // a line of radius 5 whose outer edge is 6.
        const qreal inset = m_currentBorderWidth / 2;
        const qreal radius = qMax<qreal>(0, m_currentRadius - inset);
        painter.setPen(QPen(m_currentBorderColor, m_currentBorderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), radius, radius);
    }
}
