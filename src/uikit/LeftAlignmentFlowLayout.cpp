/*
 * Lays out child items in lines that are filled in order and then set against the left inset. Both
 * setGeometry() and heightForWidth() go through framesIn(), which collects the size hints, lets
 * flowFrames() break them into lines and has leftAlignedFrames() work out the x positions afresh.
 * Those two static steps use only their arguments, so they can be called without a layout. Frames
 * keep the order of m_items, and a change of items or settings calls invalidate() so that Qt asks
 * for the sizes again.
 */
#include "uikit/LeftAlignmentFlowLayout.h"

#include <QWidget>

LeftAlignmentFlowLayout::LeftAlignmentFlowLayout(QWidget *parent)
    : QLayout(parent)
{
}

LeftAlignmentFlowLayout::~LeftAlignmentFlowLayout()
{
    // The layout owns its items. takeAt() unlinks each one before it is deleted, so the list never
    // holds a dead pointer, and its null return ends the loop.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void LeftAlignmentFlowLayout::setScrollDirection(ScrollDirection direction)
{
    m_scrollDirection = direction;
    invalidate();
}

void LeftAlignmentFlowLayout::setMinimumLineSpacing(qreal spacing)
{
    m_minimumLineSpacing = spacing;
    invalidate();
}

void LeftAlignmentFlowLayout::setMinimumInteritemSpacing(qreal spacing)
{
    m_minimumInteritemSpacing = spacing;
    invalidate();
}

void LeftAlignmentFlowLayout::setSectionInset(const QMarginsF &inset)
{
    m_sectionInset = inset;
    invalidate();
}

QList<QRectF> LeftAlignmentFlowLayout::flowFrames(const QList<QSizeF> &sizes, const QRectF &bounds,
                                                  ScrollDirection direction, const QMarginsF &sectionInset,
                                                  qreal lineSpacing, qreal interitemSpacing)
{
    // Worked out along the line (main) and across the lines (cross); a horizontally
    // scrolling layout fills columns, the same thing turned by a quarter.
    const bool vertical = direction == Vertical;
    const auto mainOf = [vertical](const QSizeF &s) { return vertical ? s.width() : s.height(); };
    const auto crossOf = [vertical](const QSizeF &s) { return vertical ? s.height() : s.width(); };
    const qreal mainStart = vertical ? bounds.left() + sectionInset.left() : bounds.top() + sectionInset.top();
    const qreal mainEnd = vertical ? bounds.right() - sectionInset.right() : bounds.bottom() - sectionInset.bottom();
    qreal lineStart = vertical ? bounds.top() + sectionInset.top() : bounds.left() + sectionInset.left();

    QList<QRectF> frames;
    frames.reserve(sizes.size());
    qsizetype index = 0;
    while (index < sizes.size()) {
        // Take items while they fit; a line always takes at least one.
        qsizetype end = index;
        qreal used = 0;
        qreal thickness = 0;
        while (end < sizes.size()) {
            // Spacing counts only between two items, so the first of a line adds none. With room
            // for 100 and spacing 10, widths 40, 40 and 30 use 40, then 90, then would need 130,
            // so the third starts a new line.
            const qreal needed = (end == index ? 0 : interitemSpacing) + mainOf(sizes.at(end));
            // Without the end > index test, an item longer than the line would leave end at index
            // and the outer loop would never finish. An exact fit stays on the line.
            if (end > index && mainStart + used + needed > mainEnd)
                break;
            used += needed;
            thickness = qMax(thickness, crossOf(sizes.at(end)));
            ++end;
        }
        qreal position = mainStart;
        for (qsizetype i = index; i < end; ++i) {
            const QSizeF size = sizes.at(i);
            const qreal across = lineStart + (thickness - crossOf(size)) / 2;
            frames << (vertical ? QRectF(QPointF(position, across), size) : QRectF(QPointF(across, position), size));
            position += mainOf(size) + interitemSpacing;
        }
        lineStart += thickness + lineSpacing;
        index = end;
    }
    return frames;
}

QList<QRectF> LeftAlignmentFlowLayout::leftAlignedFrames(const QList<QRectF> &frames, qreal sectionInsetLeft,
                                                         qreal interitemSpacing)
{
    QList<QRectF> packed;
    if (frames.isEmpty())
        return packed;
    packed.reserve(frames.size());
    qreal left = sectionInsetLeft;
    // Raised below as taller frames join the line. A frame from 10 to 30 centred beside one from 0
    // to 40 starts above 40 and stays on the line; a frame starting at 50 opens the next.
    qreal lineBottom = frames.first().bottom();
    for (const QRectF &frame : frames) {
        QRectF copy = frame;
        // Measured against the tallest item so far: items centred across a line of mixed
        // heights, or lines with no spacing between them, still end their lines where
        // the flow layout ended them.
        if (copy.top() >= lineBottom) {
            left = sectionInsetLeft;
            lineBottom = copy.bottom();
        }
        // Only x changes: with an inset of 5 and spacing 10, widths 40 and 30 land at 5 and 55.
        copy.moveLeft(left);
        left += copy.width() + interitemSpacing;
        lineBottom = qMax(lineBottom, copy.bottom());
        packed << copy;
    }
    return packed;
}

void LeftAlignmentFlowLayout::addItem(QLayoutItem *item)
{
    m_items << item;
    invalidate();
}

QLayoutItem *LeftAlignmentFlowLayout::itemAt(int index) const
{
    // Qt walks a layout by raising the index until it gets null, so an index past the end is a
    // normal request.
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *LeftAlignmentFlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem *item = m_items.takeAt(index);
    invalidate();
    return item;
}

QList<QRectF> LeftAlignmentFlowLayout::framesIn(const QRectF &bounds) const
{
    QList<QSizeF> sizes;
    for (QLayoutItem *item : m_items)
        sizes << QSizeF(item->sizeHint());
    // The packing step takes an absolute x, and the layout's rectangle need not start at zero,
    // hence bounds.left() is added to the inset.
    return leftAlignedFrames(flowFrames(sizes, bounds, m_scrollDirection, m_sectionInset, m_minimumLineSpacing,
                                        m_minimumInteritemSpacing),
                             bounds.left() + m_sectionInset.left(), m_minimumInteritemSpacing);
}

int LeftAlignmentFlowLayout::heightForWidth(int width) const
{
    qreal bottom = 0;
    for (const QRectF &frame : framesIn(QRectF(0, 0, width, QWIDGETSIZE_MAX)))
        bottom = qMax(bottom, frame.bottom());
    // The frames already include the top inset, so only the bottom one is added. Rounding up keeps
    // a fractional last line from being cut.
    return qCeil(bottom + m_sectionInset.bottom());
}

QSize LeftAlignmentFlowLayout::sizeHint() const { return minimumSize(); }

QSize LeftAlignmentFlowLayout::minimumSize() const
{
    QSizeF largest;
    for (QLayoutItem *item : m_items)
        largest = largest.expandedTo(QSizeF(item->minimumSize()));
    const QSizeF withInsets(largest.width() + m_sectionInset.left() + m_sectionInset.right(),
                            largest.height() + m_sectionInset.top() + m_sectionInset.bottom());
    return withInsets.toSize();
}

void LeftAlignmentFlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QList<QRectF> frames = framesIn(QRectF(rect));
    // The shared index is valid because framesIn() returns one frame per item, in item order.
    for (qsizetype i = 0; i < m_items.size(); ++i)
        m_items.at(i)->setGeometry(frames.at(i).toRect());
}
