/*
 * Converts a user record between the loosely typed map of a reply or a property list, the typed
 * model and the texts shown for the account. fromReply() checks the field types and then uses
 * fromDictionary(), which never refuses: what it cannot read becomes absent or 0. readFromFile()
 * takes that lenient way directly, and writeToFile() stores what toDictionary() gives. Both
 * directions use the same keys, so a written record can be read back.
 */
#include "account/UserInfoModel.h"

#include "appcore/PropertyList.h"
#include "platform/core/Log.h"
#include "uikit/ZXLocalization.h"

#include <QFile>

#include <cmath>

namespace {

// These names are used for replies and for the saved file alike; after changing one, that field is
// no longer found in records saved earlier.
const QString kQwuid = QStringLiteral("qwuid");
const QString kPhone = QStringLiteral("user_bind_phone");
const QString kEmail = QStringLiteral("user_bind_email");
const QString kName = QStringLiteral("user_nickname");
const QString kAvatar = QStringLiteral("user_avatar");
const QString kRegType = QStringLiteral("reg_type");
const QString kVerified = QStringLiteral("verified");
const QString kNone = QStringLiteral("--");

bool isNumber(const QVariant &value)
{
    // Booleans are not in the list, so fromReply() refuses true both as a text and as a whole
    // number.
    switch (value.typeId()) {
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Long: case QMetaType::ULong: case QMetaType::Short: case QMetaType::UShort:
    case QMetaType::Double: case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

std::optional<QString> bounded(std::optional<QString> text)
{
    // A text that is too long is cut, not refused. The length counts UTF-16 units.
    if (text && text->size() > UserInfoModel::kMaxTextLength)
        text->truncate(UserInfoModel::kMaxTextLength);
    return text;
}

std::optional<QString> unboundedTextValue(const QVariantMap &dictionary, const QString &key)
{
    const auto it = dictionary.constFind(key);
    // A missing key and a null value both mean absent, while an empty text is kept as present.
    if (it == dictionary.constEnd() || !it->isValid() || it->isNull())
        return std::nullopt;
    if (isNumber(*it)) {
        // A whole number prints without a fraction, also when it came as a double.
        const double asDouble = it->toDouble();
        if (it->typeId() == QMetaType::Double || it->typeId() == QMetaType::Float) {
            // 12345.0 gives "12345". The bound lies below 2^53, about 9.007e15, up to which a
            // double holds each whole number exactly. Other values, such as 1.5, are printed with
            // up to 17 digits, enough to read the same double back.
            if (std::isfinite(asDouble) && asDouble == std::floor(asDouble) && std::fabs(asDouble) < 9.0e15)
                return QString::number(qint64(asDouble));
            return QString::number(asDouble, 'g', 17);
        }
        // Unsigned types go their own way because a value above the qint64 maximum would not
        // survive toLongLong().
        if (it->typeId() == QMetaType::ULongLong || it->typeId() == QMetaType::ULong || it->typeId() == QMetaType::UInt)
            return QString::number(it->toULongLong());
        return QString::number(it->toLongLong());
    }
    // Byte arrays are read as text although isText() does not accept them, so this case matters
    // for maps that did not pass through fromReply(). Anything else, such as a list or a boolean,
    // counts as absent.
    if (it->typeId() == QMetaType::QString || it->typeId() == QMetaType::QByteArray)
        return it->toString();
    return std::nullopt;
}

std::optional<QString> textValue(const QVariantMap &dictionary, const QString &key)
{
    return bounded(unboundedTextValue(dictionary, key));
}

qint64 integerValue(const QVariantMap &dictionary, const QString &key)
{
    const QVariant value = dictionary.value(key);
    if (!value.isValid() || value.isNull())
        return 0;
    bool ok = false;
    // Texts are trimmed and must be a number as a whole: " 3 " gives 3, "3x" gives 0, the same as
    // a missing field.
    const qint64 number = value.typeId() == QMetaType::QString ? value.toString().trimmed().toLongLong(&ok)
                                                               : value.toLongLong(&ok);
    return ok ? number : 0;
}

bool hasText(const std::optional<QString> &text) { return text && !text->isEmpty(); }

// Whether a present, non-null field has the type its member needs.
bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString || isNumber(value);
}

bool isInteger(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        value.toString().trimmed().toLongLong(&ok);
        return ok;
    }
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float) {
        const double number = value.toDouble();
        // The same bound as in unboundedTextValue(): 2.0 passes, 2.5 does not.
        return std::isfinite(number) && number == std::floor(number) && std::fabs(number) < 9.0e15;
    }
    return isNumber(value);
}

} // namespace

UserInfoModel UserInfoModel::fromDictionary(const QVariantMap &dictionary)
{
    UserInfoModel model;
    model.qwuid = textValue(dictionary, kQwuid);
    model.phone = textValue(dictionary, kPhone);
    model.email = textValue(dictionary, kEmail);
    model.name = textValue(dictionary, kName);
    model.avatar = textValue(dictionary, kAvatar);
    model.regType = integerValue(dictionary, kRegType);
    model.verified = integerValue(dictionary, kVerified);
    return model;
}

std::optional<UserInfoModel> UserInfoModel::fromReply(const QVariant &payload, QString *why)
{
    const auto refuse = [why](const QString &reason) -> std::optional<UserInfoModel> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    if (payload.typeId() != QMetaType::QVariantMap)
        return refuse(QStringLiteral("the user record is not an object"));
    const QVariantMap dictionary = payload.toMap();
    for (const QString &key : {kQwuid, kPhone, kEmail, kName, kAvatar}) {
        const QVariant value = dictionary.value(key);
        // Missing and null fields pass, but one field of a wrong type, such as a list for the
        // nickname, refuses the whole record. The reason names the key and leaves the value out.
        if (value.isValid() && !value.isNull() && !isText(value))
            return refuse(QStringLiteral("the field %1 is not a text").arg(key));
    }
    for (const QString &key : {kRegType, kVerified}) {
        const QVariant value = dictionary.value(key);
        if (value.isValid() && !value.isNull() && !isInteger(value))
            return refuse(QStringLiteral("the field %1 is not a whole number").arg(key));
    }
    return fromDictionary(dictionary);
}

QVariantMap UserInfoModel::toDictionary() const
{
    QVariantMap dictionary;
    const auto put = [&dictionary](const QString &key, const std::optional<QString> &value) {
        // An absent text is left out rather than written as empty, so it is absent again when read
        // back. The two integers are always written, even when 0.
        if (value)
            dictionary.insert(key, *value);
    };
    put(kQwuid, qwuid);
    put(kPhone, phone);
    put(kEmail, email);
    put(kName, name);
    put(kAvatar, avatar);
    dictionary.insert(kRegType, regType);
    dictionary.insert(kVerified, verified);
    return dictionary;
}

std::optional<UserInfoModel> UserInfoModel::readFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    if (file.size() > kMaxFileBytes) {
        LOG_ERROR(QStringLiteral("%1: %2 is %3 bytes, more than a user record can be (%4): it is not read")
                      .arg(QLatin1String(__func__), path)
                      .arg(file.size())
                      .arg(kMaxFileBytes));
        return std::nullopt;
    }
    // Read no further than the limit even when the file grows meanwhile.
    const QByteArray bytes = file.read(kMaxFileBytes + 1);
    if (bytes.size() > kMaxFileBytes) {
        LOG_ERROR(QStringLiteral("%1: %2 grew past %3 bytes while read: it is not read")
                      .arg(QLatin1String(__func__), path)
                      .arg(kMaxFileBytes));
        return std::nullopt;
    }
    const std::optional<QVariantMap> dictionary = PropertyList::dictionaryFromData(bytes);
    if (!dictionary) {
        LOG_WARN(QStringLiteral("%1: %2 is not a property list").arg(QLatin1String(__func__), path));
        return std::nullopt;
    }
    // No type check as in fromReply(): a field that cannot be converted becomes absent or 0 and
    // the rest of the record is kept.
    return fromDictionary(*dictionary);
}

bool UserInfoModel::writeToFile(const QString &path) const
{
    QString failure;
    if (PropertyList::writeDictionaryAtomically(toDictionary(), path, &failure))
        return true;
    LOG_ERROR(QStringLiteral("%1: cannot write %2: %3").arg(QLatin1String(__func__), path, failure));
    return false;
}

QString UserInfoModel::regTypeString() const
{
    // regType is whatever integer the record held, so the default case can be reached; it gives an
    // empty text.
    switch (regType) {
    case Email: return ZXLocalizedString(QStringLiteral("user_info_regtype_email"));
    case Sms: return ZXLocalizedString(QStringLiteral("user_info_regtype_sms"));
    case Phone: return ZXLocalizedString(QStringLiteral("user_info_regtype_phone"));
    case WeChat: return ZXLocalizedString(QStringLiteral("user_info_regtype_wechat"));
    case QQ: return ZXLocalizedString(QStringLiteral("user_info_regtype_qq"));
    case Visitor: return ZXLocalizedString(QStringLiteral("user_info_regtype_visitor"));
    default: return {};
    }
}

QString UserInfoModel::accountNameString() const
{
    // Only an absent name falls back to the phone or email. A name that is present but empty is
    // returned as it is, whereas nickNameString() passes over it.
    std::optional<QString> chosen = name;
    if (!chosen) {
        if (regType == Sms || regType == Phone)
            chosen = phone;
        else if (regType == Email)
            chosen = email;
        else
            chosen = kNone;
    }
    // The phone or email chosen above can itself be absent, which also ends in "--".
    return chosen.value_or(kNone);
}

QString UserInfoModel::nickNameString() const
{
    std::optional<QString> chosen;
    if (hasText(name))
        chosen = name;
    else if (hasText(phone))
        chosen = phone;
    else
        chosen = email;
    // Applied last, so a visitor is shown with the visitor label even when the record holds a
    // name, phone or email.
    if (regType == Visitor)
        chosen = ZXLocalizedString(QStringLiteral("user_info_regtype_visitor"));
    return chosen.value_or(kNone);
}
