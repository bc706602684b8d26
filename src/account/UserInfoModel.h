#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// The signed-in user as the user centre describes it ("/userinfo"), kept in
// "userInfo.plist" by the user manager. Every member is optional: a missing key leaves a
// text absent or a number 0; numbers delivered for texts become their decimal text. Texts
// are kept to kMaxTextLength characters, so no window is handed a name it cannot paint.
class UserInfoModel
{
public:
    // The longest text kept; a longer one is cut there.
    static constexpr qsizetype kMaxTextLength = 1024;
    // The largest "userInfo.plist" that is read; a larger one is refused (no stored record).
    static constexpr qint64 kMaxFileBytes = 256 * 1024;

    // How the account was registered.
    enum RegType : qint64 { Email = 1, Sms = 2, Phone = 3, WeChat = 4, QQ = 5, Visitor = 7 };

    std::optional<QString> qwuid;  // "qwuid"
    std::optional<QString> phone;  // "user_bind_phone"
    std::optional<QString> email;  // "user_bind_email"
    std::optional<QString> name;   // "user_nickname"
    std::optional<QString> avatar; // "user_avatar"
    qint64 regType = 0;            // "reg_type"
    qint64 verified = 0;           // "verified"

    static UserInfoModel fromDictionary(const QVariantMap &dictionary);
    // A reply's payload: an object whose present fields have their types (texts as text or
    // number, numbers as number or a text of digits). Anything else is refused with `why`.
    static std::optional<UserInfoModel> fromReply(const QVariant &payload, QString *why = nullptr);
    // The dictionary with the same keys; absent texts are left out.
    QVariantMap toDictionary() const;

    // The model kept in a property-list file; nothing when the file is missing, unreadable
    // or larger than kMaxFileBytes (logged). May run on any thread.
    static std::optional<UserInfoModel> readFromFile(const QString &path);
    bool writeToFile(const QString &path) const;

    // The localized label of the registration type; empty for a type without one.
    QString regTypeString() const;
    // The name, else the phone (types 2, 3) or e-mail (type 1), else "--".
    QString accountNameString() const;
    // The name, else the phone, else the e-mail; the visitor label for visitors; "--" when none.
    QString nickNameString() const;
};
