#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

// The requests of the registration flow: the registration itself, the SMS code, the log-in
// with that code and a new verification image. Shared by the registration page and the
// verification page it opens. Every completion runs on the main thread, and none runs once
// the model is gone.
//
// A log-in made here (an e-mail registration, or the SMS log-in) keeps its tokens for the
// next start (automatic log-in) and remembers the account: the address, or "<country>,<phone>"
// ("<phone>" alone without a country).
class RegisterViewModel : public QObject
{
    Q_OBJECT
public:
    using ReplyBlock = std::function<void(const QVariant &reply)>;
    using MessageBlock = std::function<void(const QString &message)>;
    using CodeMessageBlock = std::function<void(qint64 code, const QString &message)>;

    explicit RegisterViewModel(QObject *parent = nullptr);

    // params: "name", "password", and "phone" with "country" (a phone registration) or
    // "email" with "lang". A phone registration's success gets the reply; an e-mail
    // registration logs in and its success gets the reply's "mail_server".
    void registerWithParams(const QVariantMap &params, ReplyBlock success, CodeMessageBlock failure);
    // params: "phone", "country".
    void loadSMSCodeWithParams(const QVariantMap &params, ReplyBlock success, MessageBlock failure);
    // params: "phone", "country", "code". Logs in with the reply's tokens before success.
    void loginWithSMSWithParams(const QVariantMap &params, ReplyBlock success, CodeMessageBlock failure);
    // Asks for a new verification image; blocks may be empty.
    void loadVerifyImage(ReplyBlock success, MessageBlock failure);

    // What a log-in here remembers as the last account.
    static QString lastLoginUserFor(const QString &country, const QString &account);
};
