#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>

// The one bridge between JSON text and Qt values, over Qt's JSON reader and writer.
//
// Objects become QVariantMap, arrays QVariantList, strings QString, whole numbers qint64
// (a number written with a fraction or exponent that is whole, "1.0", reads as one too),
// other numbers double, true/false bool, and null an invalid QVariant. Writing goes the
// other way; any other QVariant type is written through its string form, and a whole
// number above qint64's range as a double. The writer does the escaping, so backslashes,
// quotes, control characters and non-ASCII text survive a round trip.
//
// The reader takes JSON as servers send it: comments ("//" to the end of the line and
// "/* */") and a comma before a closing bracket are passed over, a later duplicate key
// wins, and bytes that are not UTF-8 read as U+FFFD.
namespace JsonVariant {

// Arrays and objects nested deeper than this are refused before the text is read (the
// reader and the conversion recurse once per level). Both bounds are measured on the text
// as the reader takes it: brackets and quotes inside comments and strings do not count.
inline constexpr int kMaxDepth = 256;
// Texts holding more values than this (arrays, objects and the scalars in them, keys not
// counted) are refused before they are read as well: the reader spends some eighty bytes
// on each, so a few megabytes of "[]," would cost a hundred. A list of tens of thousands
// of records of a few fields stays within it.
inline constexpr qint64 kMaxValues = 300000;

// The value the text holds, or nothing when the text is not JSON (empty text included),
// is nested deeper than kMaxDepth, holds more than kMaxValues values, or the reader fails
// in any other way (it never throws).
// `error`, when given, then says why, in English for the log.
std::optional<QVariant> parse(const QByteArray &text, QString *error = nullptr);

// The object the text holds; nothing when the text is not JSON or its top level is not
// an object (an array, a number, a string).
std::optional<QVariantMap> parseObject(const QByteArray &text, QString *error = nullptr);

// Compact JSON text of the value, UTF-8.
QByteArray write(const QVariant &value);

// A number, or a text that is exactly a whole number ("0", "-1", " 12 " is not one):
// servers send "code" either way. Nothing for anything else.
std::optional<qint64> integerOf(const QVariant &value);

} // namespace JsonVariant
