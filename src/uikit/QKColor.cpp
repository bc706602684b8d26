/*
 * Turns hex text and packed RGB numbers into colours, supplies the fixed palette and mixes two
 * colours. Both text readers parse digits with the same lenient scanner, which stops at the first
 * character that is not hex, and then scale each component from 0-255 to a fraction. They differ
 * in how they treat "#", alpha and length.
 */
#include "uikit/QKColor.h"

namespace qk {

namespace {

QColor fromFractions(qreal r, qreal g, qreal b, qreal a = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

// Leading hex digits, like a scanner reading a hex integer: "1Z" reads 1, "Z1" reads 0.
quint32 leadingHexValue(QStringView text)
{
    quint32 value = 0;
    for (QChar c : text) {
        const int digit = QStringLiteral("0123456789ABCDEF").indexOf(c.toUpper());
        if (digit < 0)
            break;
        // Unsigned arithmetic wraps, so only the last eight digits of a longer run count:
        // "123456789" gives 0x23456789.
        value = value * 16 + quint32(digit);
    }
    return value;
}

} // namespace

qreal colorComponentFrom(const QString &string, int start, int length)
{
    QString part = string.mid(start, length);
    // Doubling a lone digit lets it reach the full range: "F" becomes "FF", 255 / 255 = 1.0, where
    // 15 / 255 would be almost black.
    if (length != 2)
        part += part;
    return leadingHexValue(part) / 255.0;
}

QColor colorWithHexString(const QString &hexString)
{
    // Only the length picks the format, so "#" has to go before counting. Characters are not
    // checked: "GG0000" counts as six digits and its red reads as 0.
    const QString digits = QString(hexString).remove(QLatin1Char('#')).toUpper();
    switch (digits.size()) {
    case 3:
        return fromFractions(colorComponentFrom(digits, 0, 1), colorComponentFrom(digits, 1, 1),
                             colorComponentFrom(digits, 2, 1));
    case 4:
        return fromFractions(colorComponentFrom(digits, 1, 1), colorComponentFrom(digits, 2, 1),
                             colorComponentFrom(digits, 3, 1), colorComponentFrom(digits, 0, 1));
    case 6:
        return fromFractions(colorComponentFrom(digits, 0, 2), colorComponentFrom(digits, 2, 2),
                             colorComponentFrom(digits, 4, 2));
    // "80FF0000" is red with alpha 128 / 255, about 0.5.
    case 8:
        return fromFractions(colorComponentFrom(digits, 2, 2), colorComponentFrom(digits, 4, 2),
                             colorComponentFrom(digits, 6, 2), colorComponentFrom(digits, 0, 2));
    default:
        return {};
    }
}

QColor paletteColorWithHex(quint32 rgb, qreal alpha)
{
    // Bits above the low 24 are masked off, so alpha comes from the argument alone.
    return fromFractions(((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha);
}

QColor paletteColorWithHexString(const QString &hexString)
{
    if (hexString.isEmpty())
        return {};
    // "#FF3B30" reads as 0xFF3B30, but without the "#" the first digit is lost and "FF3B30" reads
    // as 0x0F3B30.
    return paletteColorWithHex(leadingHexValue(QStringView(hexString).mid(1)), 1.0);
}

QColor paletteGridColor() { return QColor(0xE6, 0xE6, 0xE6); }
QColor paletteWhiteColor() { return QColor(Qt::white); }
QColor paletteBackgroundColorStyle2() { return QColor(Qt::white); }
QColor paletteBaseColor() { return fromFractions(0.99, 0.52, 0.14); }
QColor paletteBackgroundColorStyle1() { return fromFractions(0.97, 0.97, 0.97); }
QColor paletteBackgroundColorStyle3() { return fromFractions(0.94, 0.94, 0.96); }
QColor paletteDarkGrayColor() { return fromFractions(0.2, 0.2, 0.2); }
QColor paletteBlueColor() { return fromFractions(0.0, 0.51, 0.84); }
QColor paletteBrandingColor() { return fromFractions(0.0, 0.51, 0.84); }
QColor paletteOrangeColor() { return fromFractions(1.0, 0.52, 0.0); }
QColor paletteGreenColor() { return paletteColorWithHex(0x00C853, 1.0); }
QColor paletteRedColor() { return QColor(0xFF, 0x3B, 0x30); }
QColor paletteBadgeColor() { return paletteRedColor(); }
QColor paletteDarkBlueColor() { return fromFractions(0.02, 0.22, 0.42); }
QColor paletteGray60Color() { return paletteColorWithHex(0x646466, 1.0); }
// The only fixed colour here that is not opaque.
QColor brandingColor() { return fromFractions(37 / 255.0, 145 / 255.0, 214 / 255.0, 0.81); }

QColor blendedColor(const QColor &from, const QColor &to, qreal progress)
{
    // Progress is not clamped: 0.25 of the way from 0.2 to 0.6 gives 0.3, and values outside 0 to
    // 1 run past the end colours.
    const auto mix = [progress](float a, float b) { return a + (b - a) * float(progress); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()),
                            mix(from.blueF(), to.blueF()), mix(from.alphaF(), to.alphaF()));
}

} // namespace qk
