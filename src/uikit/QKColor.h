#pragma once

#include <QColor>
#include <QString>

// Colours written as hex text, as every window, control and menu of the application
// writes them. An invalid QColor stands for "no colour".
namespace qk {

// "#" (anywhere, any number) followed by 3 (RGB), 4 (ARGB), 6 (RRGGBB) or 8 (AARRGGBB)
// hex digits; alpha comes first. Any other length gives an invalid colour.
QColor colorWithHexString(const QString &hexString);
// One component in 0...1: `length` digits from `start`; a single digit counts twice.
qreal colorComponentFrom(const QString &string, int start, int length);
// "#RRGGBB" with the first character skipped whatever it is; invalid for an empty text.
QColor paletteColorWithHexString(const QString &hexString);
QColor paletteColorWithHex(quint32 rgb, qreal alpha);

QColor paletteGridColor();
QColor paletteWhiteColor();
QColor paletteBackgroundColorStyle2();
QColor paletteBaseColor();
QColor paletteBackgroundColorStyle1();
QColor paletteBackgroundColorStyle3();
QColor paletteDarkGrayColor();
QColor paletteBlueColor();
QColor paletteBrandingColor();
QColor paletteOrangeColor();
QColor paletteGreenColor();
QColor paletteRedColor();
QColor paletteBadgeColor();
QColor paletteDarkBlueColor();
QColor paletteGray60Color();
QColor brandingColor();

// The colour `progress` of the way from `from` to `to`, every component (alpha too) mixed.
QColor blendedColor(const QColor &from, const QColor &to, qreal progress);

} // namespace qk
