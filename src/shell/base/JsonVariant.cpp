#include "shell/base/JsonVariant.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

QVariant toVariant(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return {};
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        // The reader keeps a whole number that fits qint64 as an integer.
        const QVariant number = value.toVariant();
        if (number.typeId() == QMetaType::LongLong)
            return number;
        return value.toDouble();
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        QVariantList list;
        list.reserve(array.size());
        for (const QJsonValue &item : array)
            list.append(toVariant(item));
        return list;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QVariantMap map;
        for (auto it = object.begin(); it != object.end(); ++it)
            map.insert(it.key(), toVariant(it.value()));
        return map;
    }
    }
    return {};
}

QJsonValue toJson(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QJsonValue(QJsonValue::Null);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar: {
        const quint64 number = value.toULongLong();
        if (number <= quint64(std::numeric_limits<qint64>::max()))
            return qint64(number);
        return double(number);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        // JSON has no NaN or infinity.
        return std::isfinite(number) ? QJsonValue(number) : QJsonValue(QJsonValue::Null);
    }
    case QMetaType::QByteArray:
        return QString::fromUtf8(value.toByteArray());
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object.insert(it.key(), toJson(it.value()));
        return object;
    }
    case QMetaType::QVariantHash: {
        QJsonObject object;
        const QVariantHash hash = value.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            object.insert(it.key(), toJson(it.value()));
        return object;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QJsonArray array;
        for (const QVariant &item : value.toList())
            array.append(toJson(item));
        return array;
    }
    default:
        return value.toString();
    }
}

// Follows the text a character at a time: whether a character lies inside a string (its
// content, escapes and closing quote; the opening quote is the string's first
// character outside).
class StringTracker
{
public:
    bool inside(char c)
    {
        if (m_inString) {
            if (m_escaped)
                m_escaped = false;
            else if (c == '\\')
                m_escaped = true;
            else if (c == '"')
                m_inString = false;
            return true;
        }
        m_inString = c == '"';
        return false;
    }

private:
    bool m_inString = false;
    bool m_escaped = false;
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// How deep the text nests and how many values it holds (arrays, objects, and the scalars
// in them, keys not counted), as the reader will see it: read after withoutLeniencies(),
// so that brackets and quotes in comments count as little as they do for the reader.
// Stops once either bound is passed.
struct Shape
{
    int depth = 0;
    qint64 values = 0;
};

bool startsScalar(char c)
{
    return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

Shape shapeOf(const QByteArray &text, int maxDepth, qint64 maxValues)
{
    Shape shape;
    std::vector<char> open; // the containers that enclose the current character
    char last = 0;          // the last character outside strings and blanks (a string's opening quote)
    StringTracker strings;
    for (const char c : text) {
        if (strings.inside(c))
            continue;
        if (isSpace(c))
            continue;
        const bool atValue = last == 0 || last == '[' || last == ',' || last == ':';
        const bool isKey = !open.empty() && open.back() == '{' && (last == '{' || last == ',');
        if (atValue && !isKey && (c == '[' || c == '{' || c == '"' || startsScalar(c))) {
            if (++shape.values > maxValues)
                return shape;
        }
        if (c == '[' || c == '{') {
            open.push_back(c);
            shape.depth = std::max(shape.depth, int(open.size()));
            if (shape.depth > maxDepth)
                return shape;
        } else if ((c == ']' || c == '}') && !open.empty()) {
            open.pop_back();
        }
        last = c;
    }
    return shape;
}

// Blanks what the strict reader refuses but servers send: comments outside strings and a
// comma before a closing bracket. Offsets stay as they were, so the reader's positions
// still point into the text as given. An unterminated "/*" is left for the reader to refuse.
QByteArray withoutLeniencies(const QByteArray &text)
{
    QByteArray out = text;
    const qsizetype size = out.size();
    qsizetype pendingComma = -1; // the last comma outside strings, while only blanks follow it
    char lastSignificant = 0;    // the last character outside strings and blanks (a string's opening quote)
    StringTracker strings;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = out[i];
        if (strings.inside(c))
            continue;
        if (c == '/' && i + 1 < size && out[i + 1] == '/') {
            qsizetype end = i;
            while (end < size && out[end] != '\n')
                out[end++] = ' ';
            i = end - 1;
            continue;
        }
        if (c == '/' && i + 1 < size && out[i + 1] == '*') {
            const qsizetype close = out.indexOf("*/", i + 2);
            if (close < 0)
                return out;
            for (qsizetype k = i; k < close + 2; ++k) {
                if (out[k] != '\n')
                    out[k] = ' ';
            }
            i = close + 1;
            continue;
        }
        if (isSpace(c))
            continue;
        if ((c == ']' || c == '}') && pendingComma >= 0)
            out[pendingComma] = ' ';
        // Only a comma after a value: "[,]" and "[1,,]" stay wrong.
        const bool afterValue = lastSignificant != 0 && lastSignificant != '[' && lastSignificant != '{'
                                && lastSignificant != ',' && lastSignificant != ':';
        pendingComma = c == ',' && afterValue ? i : -1;
        lastSignificant = c;
    }
    return out;
}

std::optional<QVariant> refuse(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return std::nullopt;
}

} // namespace

namespace JsonVariant {

std::optional<QVariant> parse(const QByteArray &text, QString *error)
{
    if (text.isEmpty())
        return refuse(error, QStringLiteral("empty text"));
    // The bounds are checked on the very text the reader gets, comments already blanked.
    const QByteArray lenient = withoutLeniencies(text);
    const Shape shape = shapeOf(lenient, kMaxDepth, kMaxValues);
    if (shape.depth > kMaxDepth)
        return refuse(error, QStringLiteral("nested deeper than %1 levels").arg(kMaxDepth));
    if (shape.values > kMaxValues)
        return refuse(error, QStringLiteral("more than %1 values").arg(kMaxValues));
    // The reader takes an object or an array at the top: a bare value goes into an
    // array of its own, and must be its only element.
    QByteArray wrapped;
    wrapped.reserve(lenient.size() + 3);
    wrapped.append('[').append(lenient).append('\n').append(']');
    QJsonParseError failure{};
    QJsonDocument document = QJsonDocument::fromJson(wrapped, &failure);
    if (failure.error == QJsonParseError::IllegalUTF8String) {
        // What is not UTF-8 reads as the replacement character, as it would in a QString.
        wrapped = QString::fromUtf8(wrapped).toUtf8();
        document = QJsonDocument::fromJson(wrapped, &failure);
    }
    if (failure.error != QJsonParseError::NoError || !document.isArray()) {
        const qsizetype at = std::clamp<qsizetype>(failure.offset - 1, 0, text.size());
        return refuse(error, QStringLiteral("not JSON: %1 at offset %2").arg(failure.errorString()).arg(at));
    }
    const QJsonArray array = document.array();
    if (array.size() != 1)
        return refuse(error, array.isEmpty() ? QStringLiteral("not JSON: no value")
                                             : QStringLiteral("not JSON: more than one value"));
    return toVariant(array.first());
}

std::optional<QVariantMap> parseObject(const QByteArray &text, QString *error)
{
    const auto value = parse(text, error);
    if (!value)
        return std::nullopt;
    if (value->typeId() != QMetaType::QVariantMap) {
        refuse(error, QStringLiteral("the top level is not an object"));
        return std::nullopt;
    }
    return value->toMap();
}

QByteArray write(const QVariant &value)
{
    const QJsonValue json = toJson(value);
    if (json.isObject())
        return QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact);
    if (json.isArray())
        return QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact);
    // A bare value: written inside an array, which is then taken off.
    const QByteArray inArray = QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact);
    return inArray.mid(1, inArray.size() - 2);
}

std::optional<qint64> integerOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Long:
        return value.toLongLong();
    case QMetaType::ULongLong:
    case QMetaType::UInt: {
        bool ok = false;
        const qint64 number = value.toLongLong(&ok);
        return ok ? std::optional<qint64>(number) : std::nullopt;
    }
    case QMetaType::Double: {
        const double number = value.toDouble();
        if (!std::isfinite(number) || std::trunc(number) != number
            || std::fabs(number) > 9.0e15)
            return std::nullopt;
        return static_cast<qint64>(number);
    }
    case QMetaType::QString: {
        bool ok = false;
        const QString text = value.toString();
        const qint64 number = text.toLongLong(&ok);
        if (!ok || text.trimmed() != text)
            return std::nullopt;
        return number;
    }
    default:
        return std::nullopt;
    }
}

} // namespace JsonVariant
