/*
 * Turns a control's size, insets and item widths into plain rectangles and keeps nothing between
 * calls. layout() works from the outside in: the background, the dividing line, the strip whose
 * height is what that line leaves, then the items from left to right. Its item frames and content
 * width are what stripOffset() and trackerFrame() take. wormSpan() stands apart and interpolates
 * between two positions.
 */
#include "uikit/QKSegmentedLayout.h"

#include <algorithm>

namespace qk::segmented {

// A hidden or nearly transparent line still takes 0.5, so the strip gives up that height in either
// case.
qreal lineHeight(bool hidden, qreal alpha)
{
    if (hidden)
        return 0.5;
    return alpha < 0.01 ? 0.5 : 1.0;
}

Layout layout(const LayoutInput &input)
{
    Layout out;
    const QMarginsF &inset = input.contentInset;
    out.background = QRectF(inset.left(), inset.top(), input.bounds.width() - inset.left() - inset.right(),
                            input.bounds.height() - inset.top() - inset.bottom());
    const qreal bw = out.background.width();
    const qreal bh = out.background.height();
    const qreal h = lineHeight(input.lineHidden, input.lineAlpha);
    out.line = QRectF(0, input.bounds.height() - h, input.bounds.width(), h);
    // Strip height and button side are the same number, so the button stays square. A background
    // of 200 by 41 with a line of 1 gives s = 40 and, with the button shown, a strip 160 wide. The
    // clamp keeps sizes from going negative in a control lower than its line.
    const qreal s = std::max<qreal>(0, bh - h);
    out.functionButton = QRectF(bw - s, 0, s, s);
    out.shadow = QRectF(bw - s, s / 5, s, 3 * s / 5);
    const qreal w = input.showFunctionButton ? bw - s : bw;
    out.strip = QRectF(0, 0, w, s);

    const int n = int(input.contentWidths.size());
    QList<qreal> widths;
    qreal sum = 0;
    qreal fixedSum = 0;
    int fixedCount = 0;
    for (int i = 0; i < n; ++i) {
        const qreal fixed = input.fixedWidths.value(i, 0);
        if (fixed != 0) {
            fixedSum += fixed;
            ++fixedCount;
        }
        const qreal width = fixed != 0 ? fixed : input.contentWidths.at(i);
        widths << width;
        sum += width;
    }
    qreal padding = input.itemPadding;
    // Spreading replaces the given padding: w = 300 and three items of 60 give (300 - 180) / 3 =
    // 40. With half a gap at each end, the content then fills the strip exactly: 20 + 60 + 40 + 60
    // + 40 + 60 + 20.
    if (input.permutationWay >= 2 && n > 0)
        padding = (w - sum) / n;
    out.itemPadding = padding;

    qreal share = 0;
    if (input.permutationWay == 1) {
        const int free = n - fixedCount;
        // Items without a fixed width split what is left evenly: w = 300, three items, padding 30
        // and one fixed at 90 give (300 - 90 - 90) / 2 = 60. Their natural widths play no part
        // here.
        share = free > 0 ? std::max<qreal>(0, (w - n * padding - fixedSum) / free) : 0;
    }
    qreal right = 0;
    for (int i = 0; i < n; ++i) {
        const qreal fixed = input.fixedWidths.value(i, 0);
        const qreal width = input.permutationWay == 1 ? (fixed != 0 ? fixed : share) : widths.at(i);
        const qreal gap = i == 0 ? padding / 2 : padding;
        const QRectF frame(right + gap, 0, width, s);
        out.items << frame;
        right = frame.right();
    }
    out.contentWidth = padding / 2 + right;
    return out;
}

qreal stripOffset(qreal itemCentreX, qreal backgroundWidth, qreal contentWidth, qreal stripWidth)
{
    // Centre 250 in a background of 200 asks for 150; content 400 in a strip of 160 allows up to
    // 240.
    const qreal d = itemCentreX - backgroundWidth / 2;
    const qreal limit = contentWidth - stripWidth;
    if (d <= 0 || limit <= 0)
        return 0;
    return std::min(d, limit);
}

QRectF trackerFrame(TrackerStyle style, const QRectF &item, qreal trackerHeight, qreal itemPadding,
                    qreal fontPointSize, qreal xHeight)
{
    const qreal bw = item.width();
    const qreal bh = item.height();
    const qreal padding = bw != 0 ? itemPadding : 0;
    QRectF frame;
    switch (style) {
    case TrackerStyle::Line: frame = QRectF(0, bh - trackerHeight, bw, trackerHeight); break;
    case TrackerStyle::PaddedLine: frame = QRectF(0, bh - trackerHeight, bw + padding, trackerHeight); break;
    case TrackerStyle::ShortLine: frame = QRectF(0, bh - trackerHeight, bw != 0 ? fontPointSize : 0, trackerHeight); break;
    case TrackerStyle::Pill: {
        const qreal e = xHeight + 10;
        frame = QRectF(0, (bh - e) / 2, bw + e / 2, e);
        break;
    }
    case TrackerStyle::Block: frame = QRectF(0, 0, bw + padding, bh); break;
    case TrackerStyle::Zoom: return {};
    }
    // The cases leave x at 0 because it is set here; a tracker wider than its item overhangs
    // equally on both sides.
    frame.moveLeft(item.center().x() - frame.width() / 2);
    return frame;
}

Span wormSpan(qreal base, qreal fontSize, qreal dx, qreal p, bool forward)
{
    // Forward, the right edge runs ahead by dx during the first half, then the left edge catches
    // up. Backward does the reverse with a negative dx: base 100, size 14 and dx -60 give x 40,
    // width 74 at the middle and x 40, width 14 at the end.
    if (forward) {
        if (p < 0.5)
            return {base, fontSize + 2 * dx * p};
        const qreal k = 2 * dx * (p - 0.5);
        return {base + k, fontSize + dx - k};
    }
    if (p < 0.5)
        return {base + 2 * dx * p, fontSize - 2 * dx * p};
    return {base + dx, fontSize - dx + 2 * dx * (p - 0.5)};
}

} // namespace qk::segmented
