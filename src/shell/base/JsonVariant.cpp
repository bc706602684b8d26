#include "shell/base/JsonVariant.h"

#include <json/json.h>

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

QVariant toVariant(const Json::Value &value)
{
    switch (value.type()) {
    case Json::nullValue:
        return {};
    case Json::intValue:
        return QVariant::fromValue<qint64>(value.asInt64());
    case Json::uintValue:
        if (value.asUInt64() <= static_cast<Json::UInt64>(std::numeric_limits<qint64>::max()))
            return QVariant::fromValue<qint64>(static_cast<qint64>(value.asUInt64()));
        return QVariant::fromValue<quint64>(value.asUInt64());
    case Json::realValue:
        return value.asDouble();
    case Json::stringValue:
        return QString::fromStdString(value.asString());
    case Json::booleanValue:
        return value.asBool();
    case Json::arrayValue: {
        QVariantList list;
        list.reserve(static_cast<qsizetype>(value.size()));
        for (const auto &item : value)
            list.append(toVariant(item));
        return list;
    }
    case Json::objectValue: {
        QVariantMap map;
        for (auto it = value.begin(); it != value.end(); ++it)
            map.insert(QString::fromStdString(it.name()), toVariant(*it));
        return map;
    }
    }
    return {};
}

Json::Value toJson(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return Json::Value(Json::nullValue);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return Json::Value(value.toBool());
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return Json::Value(static_cast<Json::Int64>(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return Json::Value(static_cast<Json::UInt64>(value.toULongLong()));
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        // JSON has no NaN or infinity; null is what JsonCpp's readers accept back.
        return std::isfinite(number) ? Json::Value(number) : Json::Value(Json::nullValue);
    }
    case QMetaType::QByteArray:
        return Json::Value(value.toByteArray().toStdString());
    case QMetaType::QVariantMap: {
        Json::Value object(Json::objectValue);
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object[it.key().toStdString()] = toJson(it.value());
        return object;
    }
    case QMetaType::QVariantHash: {
        Json::Value object(Json::objectValue);
        const QVariantHash hash = value.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            object[it.key().toStdString()] = toJson(it.value());
        return object;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        Json::Value array(Json::arrayValue);
        for (const QVariant &item : value.toList())
            array.append(toJson(item));
        return array;
    }
    default:
        return Json::Value(value.toString().toStdString());
    }
}

// The deepest nesting of arrays and objects in the text, brackets inside strings not
// counted; stops counting once `limit` is passed.
int nestingDepth(const QByteArray &text, int limit)
{
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            deepest = std::max(deepest, ++depth);
            if (deepest > limit)
                return deepest;
            break;
        case ']':
        case '}':
            depth = std::max(0, depth - 1);
            break;
        default:
            break;
        }
    }
    return deepest;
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
    if (nestingDepth(text, kMaxDepth) > kMaxDepth)
        return refuse(error, QStringLiteral("nested deeper than %1 levels").arg(kMaxDepth));
    try {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        builder["failIfExtra"] = true;
        builder["rejectDupKeys"] = false;
        builder["stackLimit"] = kMaxDepth + 1;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value root;
        std::string errors;
        const char *begin = text.constData();
        if (!reader->parse(begin, begin + text.size(), &root, &errors))
            return refuse(error, QStringLiteral("not JSON: %1").arg(QString::fromStdString(errors).trimmed()));
        return toVariant(root);
    } catch (const std::exception &failure) {
        // The reader's own limits (and running out of memory) end here, not in a crash.
        return refuse(error, QStringLiteral("not read: %1").arg(QString::fromUtf8(failure.what())));
    }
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
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    const std::string text = Json::writeString(builder, toJson(value));
    return QByteArray::fromStdString(text);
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
