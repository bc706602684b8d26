#pragma once

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>

// Texts that the interface shows for values (clock times, durations, masked account
// data) and small conversions between texts and other forms. Stateless; safe on any thread.
namespace qk {

// ---- Time texts (t in seconds; a negative or non-finite t counts as 0) ----

// "mm:ss" below an hour, else "h:mm:ss" (hours not limited to two digits); with
// `withMillisecond`, ".mmm" follows the seconds.
QString timeStringFromTimeInterval(double t, bool withMillisecond);
// "0.mmm" below a second, else the localized "%lu s", "%lu min %lu sec" or
// "%lu hour %lu min %lu sec".
QString durationStringFromTimeInterval(double t);
// Today's local midnight.
QDateTime zeroDate();
// zeroDate() + t as "HH:mm:ss" (or "HH:mm"): a clock text that wraps after 24 hours.
QString dateStrSinceZeroDateWithInterval(double t, bool hasSecond);

// ---- Masking: every result has exactly as many characters as `text` ----

// The first `index` characters, then `mask` repeated up to the text's length.
QString mosaicFromIndex(const QString &text, qsizetype index, const QString &mask);
// The first `location` characters, `mask` repeated over `length` characters, then the rest.
QString mosaicInRange(const QString &text, qsizetype location, qsizetype length, const QString &mask);
QString mosaicWithTypeOfPhoneNum(const QString &text);
QString mosaicWithTypeOfEmail(const QString &text);
QString mosaicWithTypeOfNumber(const QString &text);
QString mosaicWithTypeOfString(const QString &text);

// ---- Conversions and small tests ----

// A C text read as UTF-8 (null reads as empty). Invalid UTF-8 is read again with every
// byte outside printable ASCII replaced by a space. Never fails.
QString stringwithCString(const char *cString);
// Percent-encodes (UTF-8, upper-case hex) the characters
// : / ? # [ ] @ ! $ space & ' ( ) * + , ; = " < > % { } | \ ^ ~ ` and nothing else.
QString URLEncodeString(const QString &text);
// "+" becomes a space, then percent-decoding; nothing when the encoding is invalid.
std::optional<QString> URLDecodeString(const QString &text);
// Percent-encodes the characters ! * ' ( ) ; : @ & = + $ , / ? % # [ ] " and space.
QString urlEncode(const QString &text);
// The JSON object or array of the text; an invalid QVariant on any parse error. For text
// the application makes or ships itself: text from outside (the network, files others
// write) goes through the hardened reader of shell/base (JsonVariant), with its limits.
QVariant JSONValue(const QString &text);
// `format` filled from `array` in order, through formatLocalized (never printf).
QString stringWithFormat(const QString &format, const QVariantList &array);
QString safeStringForArrayItem(const QString &text);
QString trim(const QString &text);
bool isNotEmpty(const QString &text);
// Texts longer than `length`: the first length/2 characters, "...", and the last
// length/2 - 2 characters (none when that is below 1). A negative length never shortens.
QString briefStringWithLength(const QString &text, qsizetype length);
// Only the ASCII digits of the text, in order.
QString filterNumbers(const QString &text);
// Equal once one trailing "/" is removed from each; false when `other` is null.
bool isSamePath(const QString &path, const QString &other);
// Loose e-mail check (case-insensitive, any character before the top-level domain).
bool isValidateEmail(const QString &text);

// ---- Measurement and attributed text ----

// The bounding size of the text in `font`, unlimited (or limited to `rowWidth`, words
// wrapped); zero for an empty text.
QSizeF caculateSizeWithFontType(const QString &text, const QFont &font);
QSizeF caculateSizeWithFontType(const QString &text, const QFont &font, qreal rowWidth);
qreal caculateHeightWithFontType(const QString &text, const QFont &font);
qreal caculateHeightWithFontType(const QString &text, const QFont &font, qreal rowWidth);

enum class LineBreakMode { WordWrapping, CharWrapping, Clipping, TruncatingHead, TruncatingTail, TruncatingMiddle };

// A text with one font, colour and paragraph style over its whole length.
struct AttributedString
{
    QString text;
    QFont font;
    QColor textColor;
    qreal lineSpacing = 0; // extra space between lines, in pixels
    LineBreakMode lineBreakMode = LineBreakMode::TruncatingTail;
    Qt::Alignment alignment = Qt::AlignLeft;
};

// lineSpacing is `spacing` minus the font's size when `spacing` is at least 1, else 0.
AttributedString AttributedStringWithTextColor(const QString &text, const QColor &color, const QFont &font,
                                               int spacing, LineBreakMode mode = LineBreakMode::TruncatingTail,
                                               Qt::Alignment alignment = Qt::AlignLeft);

} // namespace qk
