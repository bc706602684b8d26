/*
 * Paints a tab strip and keeps its selection, tracker and scroll position in step. Changes to the
 * item list, widths, padding or font go through relayout(), which takes the item frames from
 * qk::segmented::layout(), then places the tracker and scrolls to the selection. Clicks, selection
 * by code and a page scroll that lands on a page meet in segmentItemClicked(), which recolours the
 * titles and emits the signals. Between two pages, beginMoveTrackerFollowScroll() works out a
 * progress and moveTrackerWithProgress() applies it. m_selectedButton is the index that layout and
 * tracker rely on, with -1 for no selection.
 */
#include "uikit/QKSegmentedControl.h"

#include "platform/core/Log.h"
#include "uikit/QKColor.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

using qk::segmented::TrackerStyle;

namespace {

// The range check keeps the cast inside the enum: 5 maps to its own style, while -1 and 6 both
// become Zoom.
TrackerStyle styleFrom(int style)
{
    return (style >= 0 && style <= 5) ? TrackerStyle(style) : TrackerStyle::Zoom; // others: no tracker frame
}

} // namespace

QKSegmentedControl::QKSegmentedControl(QWidget *parent) : QWidget(parent)
{
    m_itemTitleFont = font();
    m_itemTitleFont.setPixelSize(13);
    // Drives the property by name, so its steps go through setTrackerFrame() and repaint from
    // there.
    m_trackerAnimation = new QPropertyAnimation(this, "trackerFrame", this);
    m_trackerAnimation->setDuration(kTrackerMoveMs);
    m_trackerAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    m_layoutAnimation = new QVariantAnimation(this);
    m_layoutAnimation->setStartValue(0.0);
    m_layoutAnimation->setEndValue(1.0);
    m_layoutAnimation->setDuration(kItemsMoveMs);
    connect(m_layoutAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const qreal p = value.toReal();
        // Both lists were made for the item count at the start of the run. If the count differs,
        // at(i) could read past their end, so the step is dropped.
        if (m_fromFrames.size() != count() || m_toFrames.size() != count())
            return;
        for (int i = 0; i < count(); ++i) {
            const QRectF &a = m_fromFrames.at(i);
            const QRectF &b = m_toFrames.at(i);
            m_items[i].frame = QRectF(a.x() + (b.x() - a.x()) * p, a.y() + (b.y() - a.y()) * p,
                                      a.width() + (b.width() - a.width()) * p, a.height() + (b.height() - a.height()) * p);
        }
        update();
    });
    // Replaces the interpolated frames by computed ones at the end of the run. A stop() halfway
    // emits no finished signal, so the stop inside relayout() does not lead back here.
    connect(m_layoutAnimation, &QVariantAnimation::finished, this, [this] { relayout(); });
    // Both animations must exist by now: relayout() stops one and asks the other for its state.
    relayout();
}

QKSegmentedControl::QKSegmentedControl(const QRect &frame, int trackerStyle, QWidget *parent)
    : QKSegmentedControl(parent)
{
    setGeometry(frame);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setTrackerStyle(trackerStyle);
}

QKSegmentedControl::~QKSegmentedControl()
{
    disconnect(m_bridgeConnection);
}

void QKSegmentedControl::setItems(const QStringList &titles, int selectedItemIndex)
{
    QList<QVariant> items;
    for (const QString &title : titles)
        items << title;
    setItems(items, selectedItemIndex);
}

void QKSegmentedControl::setItems(const QList<QVariant> &items, int selectedItemIndex)
{
    m_items.clear();
    // With -1 there is no previous item, so segmentItemClicked() below does not index the new list
    // with an old position, and it reports the same index as from and to.
    m_selectedButton = -1;
    m_selectedItemIndex = selectedItemIndex;
    for (const QVariant &entry : items) {
        Item item;
        // The exact type is tested as well, so a value that could merely be converted to a pixmap
        // is still read with toString().
        if (entry.canConvert<QPixmap>() && entry.typeId() == QMetaType::QPixmap)
            item.image = entry.value<QPixmap>();
        else
            item.title = entry.toString();
        item.titleColor = m_unSelectedItemTitleColor;
        m_items << item;
    }
    relayout();
    // An index outside the list selects item 0: with three items, both -1 and 3 do so. An empty
    // list selects nothing and emits no signal.
    if (!m_items.isEmpty())
        segmentItemClicked(selectedItemIndex >= 0 && selectedItemIndex < count() ? selectedItemIndex : 0);
}

QList<QVariant> QKSegmentedControl::items() const
{
    QList<QVariant> out;
    // An item that has both an image and a title comes back as its image alone.
    for (const Item &item : m_items)
        out << (item.image.isNull() ? QVariant(item.title) : QVariant(item.image));
    return out;
}

void QKSegmentedControl::insertItemWithTitle(const QString &title, int index, bool animated)
{
    Item item;
    item.title = title;
    insertItem(item, index, animated);
}

void QKSegmentedControl::insertItemWithImage(const QPixmap &image, int index, bool animated)
{
    Item item;
    item.image = image;
    insertItem(item, index, animated);
}

void QKSegmentedControl::insertItem(Item item, int index, bool animated)
{
    // An index equal to count() is accepted and appends.
    if (index < 0 || index > count())
        return;
    item.titleColor = m_unSelectedItemTitleColor;
    const bool wasEmpty = m_items.isEmpty();
    // A new item grows from nothing, half a gap after the item before it.
    const qreal startX = (index > 0 ? m_items.at(index - 1).frame.right() : 0) + m_itemPadding / 2;
    // With padding 30 and the previous item ending at 100, the new item starts at 115 without any
    // size. relayoutAnimated() picks this frame up as the start of its movement.
    item.frame = QRectF(startX, 0, 0, 0);
    m_items.insert(index, item);
    // Must come before the layout, which places the tracker by m_selectedButton. Inserting at 1
    // while item 2 is selected moves the selection to 3; without a selection, -1 stays as it is.
    if (m_selectedButton >= index) {
        ++m_selectedButton;
        ++m_selectedItemIndex;
    }
    if (animated)
        relayoutAnimated();
    else
        relayout();
    // The first item of an empty control is selected at once, with the usual signals.
    if (wasEmpty)
        segmentItemClicked(index);
}

void QKSegmentedControl::removeItemAtIndex(int index, bool animated)
{
    if (index < 0 || index >= count())
        return;
    const bool wasSelected = m_selectedButton == index;
    m_items.removeAt(index);
    // Items behind the removed one move down: removing item 1 while item 3 is selected makes the
    // selection 2. If the selected item itself goes, the index is settled after the layout.
    if (m_selectedButton > index) {
        --m_selectedButton;
        --m_selectedItemIndex;
    }
    if (m_items.isEmpty()) {
        m_selectedButton = -1;
        m_selectedItemIndex = 0;
    }
    if (animated)
        relayoutAnimated();
    else
        relayout();
    // This does not go through segmentItemClicked(), which would use m_selectedButton as the
    // previous item. That still holds the removed index, and after removing the last item it lies
    // past the end of the list.
    if (wasSelected && !m_items.isEmpty()) {
        // The item before takes the selection (the one that followed, for the first); the
        // signal tells the move from the removed index.
        const int next = std::min(index > 0 ? index - 1 : 0, count() - 1);
        const int from = index;
        m_selectedItemIndex = next;
        m_selectedButton = next;
        applyTitleColors();
        emit itemSelectedFromIndexToIndex(this, from, next);
        emit itemSelectedAtIndex(this, next);
        scrollToSelected();
        // Removing selected item 2 selects item 1 and the tracker slides there. Removing item 0
        // leaves the index at 0, so the tracker is set without animation.
        placeTracker(from != next);
    }
}

void QKSegmentedControl::removeAllItems()
{
    m_items.clear();
    m_selectedButton = -1;
    m_selectedItemIndex = 0;
    relayout();
}

void QKSegmentedControl::setTitleForItemAtIndex(const QString &title, int index)
{
    if (index < 0 || index >= count())
        return;
    m_items[index].title = title;
    relayout();
}

QString QKSegmentedControl::titleForItemAtIndex(int index) const
{
    return index >= 0 && index < count() ? m_items.at(index).title : QString();
}

void QKSegmentedControl::setImageForItemAtIndex(const QPixmap &image, int index)
{
    if (index < 0 || index >= count())
        return;
    m_items[index].image = image;
    // Without a title the item is measured and painted as a plain image; setTitleImage() is the
    // call that sets both.
    m_items[index].title = QString();
    relayout();
}

QPixmap QKSegmentedControl::imageForItemAtIndex(int index) const
{
    return index >= 0 && index < count() ? m_items.at(index).image : QPixmap();
}

void QKSegmentedControl::setTitleImage(const QString &title, const QPixmap &image, int imagePosition, qreal imageRatio,
                                       int index)
{
    if (index < 0 || index >= count())
        return;
    Item &item = m_items[index];
    item.title = title;
    item.image = image;
    item.imagePosition = imagePosition;
    item.imageRatio = imageRatio;
    relayout();
}

void QKSegmentedControl::setEnabledForItemAtIndex(bool enabled, int index)
{
    if (index < 0 || index >= count())
        return;
    m_items[index].enabled = enabled;
    update();
}

bool QKSegmentedControl::enabledForItemAtIndex(int index) const
{
    // An empty control answers true for any index; once there are items, an index outside the list
    // answers false.
    if (m_items.isEmpty())
        return true;
    return index >= 0 && index < count() ? m_items.at(index).enabled : false;
}

void QKSegmentedControl::setWidthForItemAtIndex(qreal width, int index)
{
    // The index may lie outside the present items, so a width can be set ahead of its item.
    // relayout() passes on the widths whose item exists.
    m_setupWidths[index] = width;
    relayout();
}

qreal QKSegmentedControl::widthForItemAtIndex(int index) const
{
    // A stored 0 counts as no fixed width here, and the laid-out width is returned instead. A
    // fixed width comes back in float precision: 33.3 reads as about 33.299999.
    const qreal fixed = m_setupWidths.value(index, 0);
    if (fixed != 0)
        return qreal(float(fixed));
    return index >= 0 && index < count() ? m_items.at(index).frame.width() : 0;
}

QRectF QKSegmentedControl::itemFrame(int index) const
{
    return index >= 0 && index < count() ? m_items.at(index).frame : QRectF();
}

QColor QKSegmentedControl::itemTitleColor(int index) const
{
    return index >= 0 && index < count() ? m_items.at(index).titleColor : QColor();
}

qreal QKSegmentedControl::itemScale(int index) const
{
    return index >= 0 && index < count() ? m_items.at(index).scale : 1;
}

QPointF QKSegmentedControl::itemCentreInControl(int index) const
{
    // Reverses the mapping of mousePressEvent(): the scroll offset is taken off, then the origins
    // of background and strip are added.
    return itemFrame(index).center() - QPointF(m_stripOffset, 0) + m_layout.background.topLeft() +
           m_layout.strip.topLeft();
}

void QKSegmentedControl::setSelectedItemIndex(int index)
{
    if (index < 0 || index >= count())
        return;
    m_selectedItemIndex = index;
    segmentItemClicked(index);
}

void QKSegmentedControl::segmentItemClicked(int index)
{
    if (index < 0 || index >= count())
        return;
    const int previous = m_selectedButton;
    // Without a previous selection the signal carries the same index twice, so receivers never see
    // -1 as the origin.
    const int from = previous >= 0 ? previous : index;
    if (previous >= 0)
        m_items[previous].titleColor = m_unSelectedItemTitleColor;
    m_items[index].titleColor = m_selectedItemTitleColor;
    m_selectedItemIndex = index;
    // Connected slots run here while selectedItemIndex() and the title colours are already new,
    // but the strip and the tracker have not moved yet.
    emit itemSelectedFromIndexToIndex(this, from, index);
    emit itemSelectedAtIndex(this, index);
    m_selectedButton = index;
    scrollToSelected();
    if (m_trackerStyle == TrackerStyle::Zoom) {
        // All scales are reset, not just that of the previous item, because following a scroll may
        // have left other items partly enlarged.
        for (Item &item : m_items)
            item.scale = 1;
        m_items[index].scale = kZoom;
    } else if (from != index || m_trackerFrame.isEmpty()) {
        placeTracker(from != index);
    }
    update();
}

void QKSegmentedControl::setTrackerStyle(int style)
{
    m_rawTrackerStyle = style;
    m_trackerStyle = styleFrom(style);
    // The line styles and the two styles behind the title paint the tracker in the selected
    // title's colour; the styles behind the title then draw that title white on it.
    if ((style >= 0 && style <= 2) || style == 4 || style == 5)
        m_trackerColor = m_selectedItemTitleColor;
    // Must follow the copy above, or the tracker would take the white meant for the title on it.
    if (style == 4 || style == 5)
        m_selectedItemTitleColor = Qt::white;
    placeTracker(false);
}

// Stores the value without a layout or repaint; placeTracker() hands it to the tracker geometry
// the next time it runs.
void QKSegmentedControl::setTrackerHeight(qreal height) { m_trackerHeight = height; }

void QKSegmentedControl::setItemPadding(qreal padding)
{
    m_itemPadding = padding;
    relayout();
}

void QKSegmentedControl::setContentInset(const QMarginsF &inset)
{
    m_contentInset = inset;
    relayout();
}

void QKSegmentedControl::setPermutationWay(int way)
{
    m_permutationWay = way;
    relayout();
}

void QKSegmentedControl::setItemTitleFont(const QFont &font)
{
    m_itemTitleFont = font;
    relayout();
}

void QKSegmentedControl::setShowFuntionButton(bool show)
{
    m_showFunctionButton = show;
    relayout();
}

void QKSegmentedControl::setSelectedItemTitleColor(const QColor &color)
{
    // For styles 4 and 5 set this colour first and the style after it: setTrackerStyle() then
    // moves the colour to the tracker and turns the title white.
    m_selectedItemTitleColor = color;
    m_trackerColor = color;
    applyTitleColors();
}

void QKSegmentedControl::setUnSelectedItemTitleColor(const QColor &color)
{
    m_unSelectedItemTitleColor = color;
    applyTitleColors();
}

void QKSegmentedControl::applyTitleColors()
{
    for (int i = 0; i < count(); ++i)
        m_items[i].titleColor = i == m_selectedButton ? m_selectedItemTitleColor : m_unSelectedItemTitleColor;
    update();
}

void QKSegmentedControl::setDividingLineColor(const QColor &color)
{
    m_dividingLineColor = color;
    // The colour's alpha is part of the layout input, so a new colour needs a layout and not just
    // a repaint.
    relayout();
}

void QKSegmentedControl::setDividingLineHidden(bool hidden)
{
    m_lineHidden = hidden;
    relayout();
}

void QKSegmentedControl::setTrackerFrame(const QRectF &frame)
{
    m_trackerFrame = frame;
    update();
}

bool QKSegmentedControl::isLayoutAnimating() const
{
    return m_layoutAnimation->state() == QAbstractAnimation::Running;
}

// The item list must already have its new length when this runs, so that the start and end frames
// pair up by index. Start frames are read as they stand, even in the middle of an earlier run, so
// a second insertion continues from there without a jump.
void QKSegmentedControl::relayoutAnimated()
{
    m_layoutAnimation->stop();
    QList<QRectF> from;
    for (const Item &item : std::as_const(m_items))
        from << item.frame;
    // Leaves the final frames in m_items. They are saved as the goal, and the items then go back
    // to where they were. The strip offset already belongs to the final frames.
    relayout();
    m_toFrames.clear();
    for (int i = 0; i < count(); ++i) {
        m_toFrames << m_items.at(i).frame;
        m_items[i].frame = from.at(i);
    }
    m_fromFrames = from;
    m_layoutAnimation->start();
}

bool QKSegmentedControl::isTrackerMoving() const
{
    return m_trackerAnimation->state() == QAbstractAnimation::Running;
}

qreal QKSegmentedControl::xHeight() const { return QFontMetricsF(m_itemTitleFont).xHeight(); }

// Gives the content width without padding. For a text of 40 and an image of 16, positions 2 and 3
// give 56, positions 4 and 5 give 40, and so does the default 0. `previous` matters just for an
// item with neither text nor image.
qreal QKSegmentedControl::naturalWidth(int index, qreal previous) const
{
    const Item &item = m_items.at(index);
    const qreal text = item.title.isEmpty() ? 0 : QFontMetricsF(m_itemTitleFont).horizontalAdvance(item.title);
    // In logical units: a pixmap 32 pixels wide with device pixel ratio 2 counts as 16.
    const qreal image = item.image.isNull() ? 0 : item.image.deviceIndependentSize().width();
    if (!item.title.isEmpty() && item.image.isNull())
        return text;
    if (item.title.isEmpty() && !item.image.isNull())
        return image;
    if (item.imagePosition == 2 || item.imagePosition == 3)
        return text + image;
    if (item.imagePosition == 4 || item.imagePosition == 5)
        return std::max(text, image);
    // Any other arrangement: what the widest part needs (an empty item keeps the previous width).
    return (text > 0 || image > 0) ? std::max(text, image) : previous;
}

// Rebuilds all geometry from the stored state. The order matters: the frames must be in m_items
// before the tracker is placed and the strip scrolled, since both start from the selected item's
// frame.
void QKSegmentedControl::relayout()
{
    qk::segmented::LayoutInput input;
    input.bounds = size();
    input.contentInset = m_contentInset;
    input.lineHidden = m_lineHidden;
    input.lineAlpha = m_dividingLineColor.alphaF();
    input.showFunctionButton = m_showFunctionButton;
    input.itemPadding = m_itemPadding;
    input.permutationWay = m_permutationWay;
    qreal previous = 0;
    for (int i = 0; i < count(); ++i) {
        // Carried from item to item, so an empty item takes the width of the one before it, and an
        // empty first item gets 0.
        previous = naturalWidth(i, previous);
        input.contentWidths << previous;
    }
    for (auto it = m_setupWidths.cbegin(); it != m_setupWidths.cend(); ++it)
        if (it.key() >= 0 && it.key() < count())
            input.fixedWidths.insert(it.key(), it.value());
    // Stopped before the frames are written; a running animation would overwrite them at its next
    // step.
    m_layoutAnimation->stop();
    m_layout = qk::segmented::layout(input);
    if (m_permutationWay >= 2)
        m_itemPadding = m_layout.itemPadding; // stored without another layout pass
    // Relies on layout() returning one frame per content width, in the same order.
    for (int i = 0; i < count(); ++i)
        m_items[i].frame = m_layout.items.at(i);
    // A tracker on its way is left to finish, because placeTracker(false) would stop it and jump
    // to the target.
    if (!isTrackerMoving())
        placeTracker(false);
    scrollToSelected();
    update();
}

// Moves the tracker to the selected item, sliding if `animated` is set and there is a frame to
// start from. Without a valid selection the old frame stays.
void QKSegmentedControl::placeTracker(bool animated)
{
    if (m_selectedButton < 0 || m_selectedButton >= count())
        return;
    const QRectF target = qk::segmented::trackerFrame(m_trackerStyle, m_items.at(m_selectedButton).frame,
                                                      m_trackerHeight, m_itemPadding,
                                                      QFontInfo(m_itemTitleFont).pixelSize(), xHeight());
    if (!target.isValid())
        return; // the zoom style has no tracker
    // Needed for the direct placement as well: a running animation would overwrite the new frame
    // at its next step.
    m_trackerAnimation->stop();
    if (animated && !m_trackerFrame.isEmpty()) {
        m_trackerAnimation->setStartValue(m_trackerFrame);
        m_trackerAnimation->setEndValue(target);
        m_trackerAnimation->start();
    } else {
        setTrackerFrame(target);
    }
}

void QKSegmentedControl::scrollToSelected()
{
    // Without a visible background or a selection there is nothing to scroll to, so the strip
    // returns to its start.
    if (m_layout.background.isEmpty() || m_selectedButton < 0 || m_selectedButton >= count()) {
        m_stripOffset = 0;
        return;
    }
    m_stripOffset = qk::segmented::stripOffset(m_items.at(m_selectedButton).frame.center().x(),
                                               m_layout.background.width(), m_layout.contentWidth,
                                               m_layout.strip.width());
    update();
}

void QKSegmentedControl::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

// Takes the click from control to background to strip content coordinates. With the background at
// 0, the strip at 10 and an offset of 100, a click at x 160 lands on content x 250.
void QKSegmentedControl::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF inBackground = event->position() - m_layout.background.topLeft();
    // Tested before the items, so the button wins wherever it covers the strip. Its rectangle is
    // relative to the background and does not scroll.
    if (m_showFunctionButton && m_layout.functionButton.contains(inBackground)) {
        emit functionButtonClicked(this);
        return;
    }
    if (!m_layout.strip.contains(inBackground))
        return;
    const QPointF inContent = inBackground - m_layout.strip.topLeft() + QPointF(m_stripOffset, 0);
    for (int i = 0; i < count(); ++i) {
        if (m_items.at(i).frame.contains(inContent)) {
            // A disabled item still ends the search, so the click on it has no effect.
            if (m_items.at(i).enabled)
                segmentItemClicked(i);
            return;
        }
    }
}

void QKSegmentedControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!m_lineHidden)
        painter.fillRect(m_layout.line, m_dividingLineColor);

    painter.save();
    painter.translate(m_layout.background.topLeft());
    // The clip is set before the scroll offset is applied, so it stays on the strip while the
    // content slides beneath it.
    painter.setClipRect(m_layout.strip);
    painter.translate(m_layout.strip.topLeft() - QPointF(m_stripOffset, 0));
    // The tracker lies behind the titles.
    if (isTrackerVisible() && m_trackerStyle != TrackerStyle::Zoom && !m_trackerFrame.isEmpty()) {
        const qreal radius = m_trackerStyle == TrackerStyle::Pill ? std::min(m_trackerFrame.width(), m_trackerFrame.height()) / 2
                             : m_trackerStyle == TrackerStyle::Block ? 0
                                                                     : m_trackerHeight / 2;
        // On whole pixels vertically: a thin line on a half pixel would blur into two rows.
        QRectF tracker = m_trackerFrame;
        tracker.moveTop(std::floor(tracker.top()));
        QPainterPath path;
        path.addRoundedRect(tracker, radius, radius);
        painter.fillPath(path, m_trackerColor);
    }
    painter.setFont(m_itemTitleFont);
    for (const Item &item : std::as_const(m_items)) {
        painter.save();
        const QPointF centre = item.frame.center();
        // Moves the origin to the item's middle and back around the scaling, so an enlarged item
        // grows evenly on all sides instead of drifting away from the strip's start.
        painter.translate(centre);
        painter.scale(item.scale, item.scale);
        painter.translate(-centre);
        if (!item.image.isNull()) {
            const QSizeF imageSize = item.image.deviceIndependentSize();
            const qreal textWidth = item.title.isEmpty() ? 0 : QFontMetricsF(m_itemTitleFont).horizontalAdvance(item.title);
            // Image and title are centred as one block: with a middle at 100, an image of 16 and a
            // text of 40, the image starts at 72 and the text at 88.
            const qreal left = centre.x() - (imageSize.width() + textWidth) / 2;
            painter.drawPixmap(QPointF(left, centre.y() - imageSize.height() / 2), item.image);
            if (!item.title.isEmpty()) {
                painter.setPen(item.titleColor);
                painter.drawText(QRectF(left + imageSize.width(), item.frame.top(), textWidth + 1, item.frame.height()),
                                 Qt::AlignLeft | Qt::AlignVCenter, item.title);
            }
        } else {
            painter.setPen(item.enabled ? item.titleColor : qk::blendedColor(item.titleColor, Qt::transparent, 0.5));
            // The extra 20 on both sides keep the middle and give a long title room beyond its
            // frame: an item 50 wide can show a text of up to 90.
            painter.drawText(item.frame.adjusted(-20, 0, 20, 0), Qt::AlignCenter | Qt::TextSingleLine, item.title);
        }
        painter.restore();
    }
    painter.restore();

    // Drawn after the strip's clip has been restored, so the shadow and the button can cover items
    // that scroll under them.
    if (m_showFunctionButton) {
        painter.save();
        painter.translate(m_layout.background.topLeft());
        QLinearGradient shadow(m_layout.shadow.left() - 4, 0, m_layout.shadow.left(), 0);
        shadow.setColorAt(0, QColor(0, 0, 0, 0));
        shadow.setColorAt(1, QColor(0, 0, 0, 64));
        painter.fillRect(QRectF(m_layout.shadow.left() - 4, m_layout.shadow.top(), 4, m_layout.shadow.height()), shadow);
        painter.fillRect(m_layout.functionButton, Qt::white);
        painter.setPen(Qt::black);
        painter.drawText(m_layout.functionButton, Qt::AlignCenter, m_functionTitle);
        painter.restore();
    }
}

void QKSegmentedControl::setBridgeScrollView(QScrollArea *scrollView)
{
    // Drops the previous scroll area first; otherwise two scroll bars would drive the tracker.
    disconnect(m_bridgeConnection);
    m_bridge = scrollView;
    if (!scrollView) {
        LOG_WARN(QStringLiteral("你传了一个空的scrollView"));
        return;
    }
    m_bridgeConnection = connect(scrollView->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // m_bridge is a QPointer and turns null when the scroll area is destroyed, and an area may
        // have no content widget.
        if (!m_bridge || !m_bridge->widget())
            return;
        beginMoveTrackerFollowScroll(value, m_bridge->viewport()->width(), m_bridge->widget()->width());
    });
}

// Turns a scroll offset into a pair of items and a progress between them. With pages of 300,
// offset 75 on the way from page 0 gives 0 to 1 at 0.25; offset 225 on the way back from page 1
// gives 1 to 0, also at 0.25.
void QKSegmentedControl::beginMoveTrackerFollowScroll(qreal o, qreal pageWidth, qreal documentWidth)
{
    const int n = count();
    if (pageWidth <= 0 || n == 0)
        return;
    if (o < 0 || o > documentWidth - pageWidth)
        return; // bouncing beyond an end
    // Remembers where the movement began, as the page of the selected item. The value holds until
    // a page is reached, and the sign of `d` then tells the direction.
    if (!m_firstMove) {
        m_beginOffsetX = m_selectedItemIndex * pageWidth;
        m_firstMove = true;
    }
    const qreal q = o / pageWidth;
    const qreal f = q - std::floor(q);
    const qreal d = o - m_beginOffsetX;
    int from = 0;
    int to = 0;
    qreal progress = 1;
    if (d > 0) {
        from = int(std::floor(q));
        // On the last item there is no next one, so it is paired with itself.
        to = from + 1 < n ? from + 1 : from;
        progress = f;
    } else if (d < 0) {
        to = int(std::floor(q));
        from = to + 1;
        progress = 1 - f;
    } else {
        from = to = m_selectedItemIndex;
    }
    if (from < 0 || from >= n || to < 0 || to >= n)
        return; // more pages than items: nothing outside the list is read
    int target = to;
    // Going forward, a page reached exactly shows up as `from`, because floor(q) has already
    // stepped on: offset 300 gives the pair 1 and 2, and the target must be 1.
    if (o == from * pageWidth) {
        progress = 1;
        target = from;
    }
    // The scroll bar and the widget widths give whole numbers, so the equality is exact. Landing
    // selects the item through the click path and lets the next step record a new start.
    if (o == target * pageWidth) {
        m_firstMove = false;
        setSelectedItemIndex(target);
        return;
    }
    // Closing the following mode drops the steps in between; the selection on reaching a page
    // stays.
    if (!m_closeTrackerFollowingMode)
        moveTrackerWithProgress(progress, from, target, o);
}

// Shows the state between two items, from `fromIndex` at 0 to `toIndex` at 1. It changes tracker,
// scales and colours but not the selection, and emits no signal.
void QKSegmentedControl::moveTrackerWithProgress(qreal p, int fromIndex, int toIndex, qreal currentOffset)
{
    if (fromIndex < 0 || fromIndex >= count() || toIndex < 0 || toIndex >= count())
        return;
    // A slide still running from an earlier selection would fight with the frames set here.
    m_trackerAnimation->stop();
    Item &from = m_items[fromIndex];
    Item &to = m_items[toIndex];
    const QRectF f = from.frame;
    const QRectF t = to.frame;
    const qreal dx = t.center().x() - f.center().x();
    const qreal dw = t.width() - f.width();
    QRectF frame = m_trackerFrame;
    // Interpolates the middle and takes the width as given. For middles 50 and 150, widths 40 and
    // 80 and a progress of 0.25, the Line style gets width 50 around 75, so its left edge is at
    // 50.
    const auto centred = [&](qreal width) {
        frame.setWidth(width);
        frame.moveLeft(f.center().x() + dx * p - width / 2);
    };
    switch (m_trackerStyle) {
    case TrackerStyle::Line: centred(f.width() + dw * p); break;
    case TrackerStyle::ShortLine: {
        const qreal fontSize = QFontInfo(m_itemTitleFont).pixelSize();
        // Left edge of a line one font size wide in the middle of the first item: an item at 10
        // with width 53 and a font of 13 gives 30.
        const qreal base = f.x() + (f.width() - fontSize) / 2;
        const qk::segmented::Span span =
            qk::segmented::wormSpan(base, fontSize, dx, p, currentOffset - m_beginOffsetX >= 0);
        frame = QRectF(span.x, frame.y(), span.width, frame.height());
        break;
    }
    case TrackerStyle::Zoom:
        // The enlargement passes from one item to the other: at 0.25 the first is scaled by 1.225
        // and the second by 1.075.
        from.scale = 1 + (kZoom - 1) * (1 - p);
        to.scale = 1 + (kZoom - 1) * p;
        break;
    case TrackerStyle::Pill: centred(f.width() + dw * p + (xHeight() + 10) / 2); break;
    case TrackerStyle::PaddedLine:
    case TrackerStyle::Block: centred(f.width() + dw * p + m_itemPadding); break;
    }
    if (m_trackerStyle != TrackerStyle::Zoom)
        setTrackerFrame(frame);
    if (m_needTextColorGradients) {
        // The weights mirror each other, so the titles trade colours and have the same blend
        // halfway. The final colours are set by segmentItemClicked() on landing.
        from.titleColor = qk::blendedColor(m_selectedItemTitleColor, m_unSelectedItemTitleColor, p);
        to.titleColor = qk::blendedColor(m_selectedItemTitleColor, m_unSelectedItemTitleColor, 1 - p);
    }
    update();
}
