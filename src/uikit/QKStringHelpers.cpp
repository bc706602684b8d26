/*
 * Builds display texts from times, account data and raw bytes, and measures texts for layout. The
 * time functions first reduce the interval to one whole count of milliseconds and split that. The
 * masking presets only choose a range; mosaicInRange() clamps it and does the replacing. The two
 * percent encoders share one loop and differ in their character sets, while URL decoding and C
 * strings go through a strict UTF-8 check, so bad bytes are reported or blanked rather than turned
 * into replacement characters.
 */
#include "uikit/QKStringHelpers.h"

#include "uikit/ZXLocalization.h"

#include <QFontMetricsF>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cmath>
#include <limits>

namespace qk {

namespace {

// Whole milliseconds of a time interval. A decimal time such as 3599.999 is stored a
// hair below its value (3599.99899999...), so a plain truncation of t * 1000 would lose
// a millisecond; anything within a microsecond below a millisecond boundary counts as
// reaching it. Every part of a clock text is taken from this one count.
qint64 wholeMilliseconds(double t)
{
    // NaN needs its own test: every ordered comparison with it is false, so it would slip past t
    // <= 0 and reach an integer cast that is undefined for it.
    if (!std::isfinite(t) || t <= 0)
        return 0;
    const double milliseconds = std::floor(t * 1000.0 + 1e-3);
    // As a double, the largest qint64 rounds up to 2^63, which is already out of range, so the
    // comparison has to be >= for the cast below to stay defined.
    if (milliseconds >= static_cast<double>(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    return static_cast<qint64>(milliseconds);
}

// Pads but never cuts, so 125 hours stay "125".
QString twoDigits(qint64 value)
{
    return QString::number(value).rightJustified(2, QLatin1Char('0'));
}

QString threeDigits(qint64 value)
{
    return QString::number(value).rightJustified(3, QLatin1Char('0'));
}

QString percentEncode(const QString &text, QLatin1StringView encodedCharacters)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        // The range test comes first so that narrowing to char cannot fold a larger code onto a
        // listed character. Anything outside ASCII is copied unchanged.
        if (c.unicode() < 128 && encodedCharacters.contains(QLatin1Char(char(c.unicode())))) {
            result.append(QLatin1Char('%'));
            result.append(QString::number(c.unicode(), 16).toUpper().rightJustified(2, QLatin1Char('0')));
        } else {
            result.append(c);
        }
    }
    return result;
}

std::optional<QString> decodeUtf8Strictly(QByteArrayView bytes)
{
    // Stateless makes a sequence cut off at the end count as an error; otherwise the decoder would
    // hold the partial bytes for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // decode() returns a lazy object, and converting it to QString is what runs the decoder, so
    // the type must be spelled out before hasError() is asked.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

qreal fontSize(const QFont &font)
{
    // A QFont is sized in pixels or in points; pixelSize() is -1 when points were set.
    return font.pixelSize() > 0 ? qreal(font.pixelSize()) : font.pointSizeF();
}

} // namespace

QString timeStringFromTimeInterval(double t, bool withMillisecond)
{
    // For t = 3725.5 the total is 3725500, which gives h = 1, m = 62 % 60 = 2, s = 5 and ms = 500:
    // "01:02:05.500".
    const qint64 total = wholeMilliseconds(t);
    const qint64 seconds = total / 1000;
    const qint64 h = seconds / 3600;
    const qint64 m = (seconds / 60) % 60;
    const qint64 s = seconds % 60;
    const qint64 ms = total % 1000;
    QString text = h >= 1 ? twoDigits(h) + QLatin1Char(':') + twoDigits(m) + QLatin1Char(':') + twoDigits(s)
                          : twoDigits(m) + QLatin1Char(':') + twoDigits(s);
    if (withMillisecond)
        text += QLatin1Char('.') + threeDigits(ms);
    return text;
}

QString durationStringFromTimeInterval(double t)
{
    const qint64 total = wholeMilliseconds(t);
    if (total < 1000)
        return QStringLiteral("0.") + threeDigits(total);
    const qint64 seconds = total / 1000;
    const qint64 h = seconds / 3600;
    const qint64 m = (seconds / 60) % 60;
    const qint64 s = seconds % 60;
    // The pattern is looked up before the numbers go in, so the lookup sees a few constant texts
    // rather than one per duration. Milliseconds are dropped from one second on: 59.9 reads as 59
    // seconds.
    if (seconds < 60)
        return formatLocalized(ZXLocalizedString(QStringLiteral("%lu s")), {s});
    if (seconds < 3600)
        return formatLocalized(ZXLocalizedString(QStringLiteral("%lu min %lu sec")), {m, s});
    return formatLocalized(ZXLocalizedString(QStringLiteral("%lu hour %lu min %lu sec")), {h, m, s});
}

QDateTime zeroDate()
{
    // Midnight straight from today's date: a round trip through a date text would
    // depend on the text parser and on days whose midnight does not exist.
    return QDate::currentDate().startOfDay();
}

QString dateStrSinceZeroDateWithInterval(double t, bool hasSecond)
{
    const QDateTime date = zeroDate().addMSecs(wholeMilliseconds(t));
    return date.toString(hasSecond ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
}

QString mosaicFromIndex(const QString &text, qsizetype index, const QString &mask)
{
    // An index past the end gives a negative length, which masks nothing; a negative index masks
    // the whole text.
    return mosaicInRange(text, index, text.size() - index, mask);
}

QString mosaicInRange(const QString &text, qsizetype location, qsizetype length, const QString &mask)
{
    // A range outside the text is cut to it; an empty mask cannot keep the length, so
    // the text stays as it is.
    const qsizetype start = std::clamp<qsizetype>(location, 0, text.size());
    // The end is computed from the unclamped location, so the part of a range before the text uses
    // up length: location -2 and length 5 on "abcdef" give "***def". Using start as the lower
    // bound keeps the range from running backwards.
    const qsizetype end = std::clamp<qsizetype>(location + std::max<qsizetype>(length, 0), start, text.size());
    if (mask.isEmpty() || start == end)
        return text;
    QString masked;
    masked.reserve(end - start + mask.size());
    // Whole masks are appended until the range is covered, then the excess is cut: five characters
    // with the mask "ab" become "ababab" and then "ababa".
    while (masked.size() < end - start)
        masked += mask;
    masked.truncate(end - start);
    return text.left(start) + masked + text.mid(end);
}

QString mosaicWithTypeOfPhoneNum(const QString &text)
{
    const qsizetype length = text.size();
    if (length <= 3)
        return text;
    // Multiplying before dividing keeps the integer result exact to the last step: length 11 gives
    // 3 shown, 4 masked and 4 shown.
    return mosaicInRange(text, length * 3 / 10, length * 4 / 10, QStringLiteral("*"));
}

QString mosaicWithTypeOfEmail(const QString &text)
{
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    const qsizetype localLength = at < 0 ? text.size() : at;
    if (localLength <= 3)
        return text;
    // Only the part before "@" is masked: "abcdef@x" becomes "abc***@x". Without an "@" the whole
    // text counts as that part, and one of three characters or fewer stays readable.
    return mosaicInRange(text, 3, localLength - 3, QStringLiteral("*"));
}

QString mosaicWithTypeOfNumber(const QString &text)
{
    const qsizetype length = text.size();
    if (length <= 4)
        return text;
    // About 60% stays visible, at most 12 characters: length 16 shows 9, and the cap takes over
    // above length 20.
    return mosaicFromIndex(text, std::min<qsizetype>(length * 6 / 10, 12), QStringLiteral("*"));
}

QString mosaicWithTypeOfString(const QString &text)
{
    const qsizetype length = text.size();
    if (length <= 4)
        return text;
    // As for numbers but with about 40% visible, so length 10 shows 4 and the cap takes over above
    // length 30.
    return mosaicFromIndex(text, std::min<qsizetype>(length * 4 / 10, 12), QStringLiteral("*"));
}

QString stringwithCString(const char *cString)
{
    if (!cString)
        return QString(QLatin1String(""));
    const QByteArrayView bytes(cString);
    if (std::optional<QString> text = decodeUtf8Strictly(bytes))
        return *text;
    // The view only points at the caller's text, so the bytes are copied before being changed. One
    // invalid byte blanks every non-ASCII byte, valid ones included; the rest is pure ASCII and
    // decodes without error.
    QByteArray printable(bytes.data(), bytes.size());
    for (char &byte : printable) {
        const auto value = static_cast<unsigned char>(byte);
        if (value < 0x20 || value >= 0x7F)
            byte = ' ';
    }
    return decodeUtf8Strictly(printable).value_or(QString(QLatin1String("")));
}

QString URLEncodeString(const QString &text)
{
    return percentEncode(text, QLatin1StringView(":/?#[]@!$ &'()*+,;=\"<>%{}|\\^~`"));
}

std::optional<QString> URLDecodeString(const QString &text)
{
    QString plusDecoded = text;
    // This must precede percent-decoding: done afterwards, a literal plus sent as "%2B" would turn
    // into a space as well.
    plusDecoded.replace(QLatin1Char('+'), QLatin1Char(' '));
    const QByteArray bytes = plusDecoded.toUtf8();
    QByteArray decoded;
    decoded.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes.at(i) != '%') {
            decoded.append(bytes.at(i));
            continue;
        }
        // A digit missing at the end of the input counts as -1, like a wrong character, so "100%"
        // and "%4" are refused as a whole.
        const int high = i + 1 < bytes.size() ? hexValue(bytes.at(i + 1)) : -1;
        const int low = i + 2 < bytes.size() ? hexValue(bytes.at(i + 2)) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        // Bytes are collected rather than characters because one character can span several
        // escapes, as "%C3%A9" does; UTF-8 is checked once all are joined.
        decoded.append(char(high * 16 + low));
        i += 2;
    }
    return decodeUtf8Strictly(decoded);
}

QString urlEncode(const QString &text)
{
    return percentEncode(text, QLatin1StringView("!*'();:@&=+$,/?%#[]\" "));
}

QVariant JSONValue(const QString &text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        return {};
    return document.toVariant();
}

QString stringWithFormat(const QString &format, const QVariantList &array)
{
    return formatLocalized(format, array);
}

QString safeStringForArrayItem(const QString &text)
{
    // Null and empty compare equal with ==, but isNull() tells them apart, as isSamePath() does.
    return text.isNull() ? QString(QLatin1String("")) : text;
}

QString trim(const QString &text)
{
    return text.trimmed();
}

bool isNotEmpty(const QString &text)
{
    return !text.isEmpty();
}

QString briefStringWithLength(const QString &text, qsizetype length)
{
    if (length < 0 || text.size() <= length)
        return text;
    const qsizetype head = length / 2;
    const qsizetype tail = head - 2;
    // Length 10 gives 5 characters, the dots and the last 3, which makes 11: the length decides
    // when to shorten and is not an exact limit. The tail test matters because right() with a
    // negative count returns the whole text.
    return text.left(head) + QStringLiteral("...") + (tail >= 1 ? text.right(tail) : QString());
}

QString filterNumbers(const QString &text)
{
    QString digits;
    for (const QChar c : text) {
        // QChar::isDigit() would also accept the digits of other scripts.
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(c);
    }
    return digits;
}

bool isSamePath(const QString &path, const QString &other)
{
    if (other.isNull())
        return false;
    const auto withoutTrailingSlash = [](QString text) {
        if (text.endsWith(QLatin1Char('/')))
            text.chop(1);
        return text;
    };
    return withoutTrailingSlash(path) == withoutTrailingSlash(other);
}

bool isValidateEmail(const QString &text)
{
    if (text.isEmpty())
        return false;
    static const QRegularExpression pattern(QStringLiteral("^[A-Z0-9._%+-]+@[A-Z0-9.-]+.[A-Z]{2,4}$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern.match(text).hasMatch();
}

QSizeF caculateSizeWithFontType(const QString &text, const QFont &font)
{
    if (text.isEmpty())
        return {0, 0};
    const QFontMetricsF metrics(font);
    constexpr qreal unlimited = 1e7;
    // Without word wrapping only line breaks in the text start new lines, so the width is that of
    // the longest line.
    return metrics.boundingRect(QRectF(0, 0, unlimited, unlimited), Qt::AlignLeft | Qt::AlignTop, text).size();
}

QSizeF caculateSizeWithFontType(const QString &text, const QFont &font, qreal rowWidth)
{
    if (text.isEmpty())
        return {0, 0};
    const QFontMetricsF metrics(font);
    constexpr qreal unlimited = 1e7;
    // Wrapping happens between words only, so a single word wider than rowWidth can make the
    // result wider than the limit.
    return metrics
        .boundingRect(QRectF(0, 0, rowWidth, unlimited), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text)
        .size();
}

qreal caculateHeightWithFontType(const QString &text, const QFont &font)
{
    return caculateSizeWithFontType(text, font).height();
}

qreal caculateHeightWithFontType(const QString &text, const QFont &font, qreal rowWidth)
{
    return caculateSizeWithFontType(text, font, rowWidth).height();
}

AttributedString AttributedStringWithTextColor(const QString &text, const QColor &color, const QFont &font,
                                               int spacing, LineBreakMode mode, Qt::Alignment alignment)
{
    AttributedString attributed;
    attributed.text = text;
    attributed.font = font;
    attributed.textColor = color;
    // With a 14 pixel font, a spacing of 20 leaves 6 extra and a spacing of 10 gives -4.
    attributed.lineSpacing = spacing >= 1 ? spacing - fontSize(font) : 0;
    attributed.lineBreakMode = mode;
    attributed.alignment = alignment;
    return attributed;
}

} // namespace qk
