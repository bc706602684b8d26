#pragma once

#include <QList>
#include <QMap>
#include <QMarginsF>
#include <QRectF>

// The segmented control's geometry as pure functions, in Qt's coordinates (y downwards):
// the strip of items above a dividing line, with an optional function button at the right.
namespace qk::segmented {

enum class TrackerStyle { Line = 0, PaddedLine = 1, ShortLine = 2, Zoom = 3, Pill = 4, Block = 5 };
enum class Permutation { Natural = 0, FillStrip = 1, Spread = 2 };

struct LayoutInput
{
    QSizeF bounds;
    QMarginsF contentInset;
    bool lineHidden = false;
    qreal lineAlpha = 1;
    bool showFunctionButton = false;
    qreal itemPadding = 30;
    int permutationWay = 0; // 2 and above spread the items
    QList<qreal> contentWidths;  // each item's natural width
    QMap<int, qreal> fixedWidths; // by item index; 0 counts as none
};

struct Layout
{
    QRectF background;     // in the control
    QRectF line;           // in the control
    QRectF functionButton; // in the background
    QRectF shadow;         // in the background
    QRectF strip;          // in the background
    QList<QRectF> items;   // in the strip's content
    qreal contentWidth = 0;
    qreal itemPadding = 30; // the gap used (spread mode computes it)
};

qreal lineHeight(bool hidden, qreal alpha);
Layout layout(const LayoutInput &input);

// How far the strip scrolls so that an item centred at `itemCentreX` (content coordinates)
// sits in the middle of a background `backgroundWidth` wide, never past either end.
qreal stripOffset(qreal itemCentreX, qreal backgroundWidth, qreal contentWidth, qreal stripWidth);

// The tracker's frame on an item (strip content coordinates), centred on it; an empty
// optional-like invalid rect for the zoom style (the tracker stays as it is).
QRectF trackerFrame(TrackerStyle style, const QRectF &item, qreal trackerHeight, qreal itemPadding,
                    qreal fontPointSize, qreal xHeight);

// The short line's frame between two items while following a scroll (x and width only).
struct Span
{
    qreal x;
    qreal width;
};
Span wormSpan(qreal base, qreal fontSize, qreal dx, qreal progress, bool forward);

} // namespace qk::segmented
