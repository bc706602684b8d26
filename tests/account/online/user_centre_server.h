#pragma once

// The user centre's side of the exchanges, over the shared HTTPS test server: token
// issuing keyed on the Authorization header (1200 for an expired token, 1201 for an ended
// session), the renewal, the server's own checks of the signed query, the device log-in
// signature and the encrypted style. Handlers run on the server's thread; the state they
// share with the test is guarded by one mutex.
#include "account/AccountConfig.h"
#include "account/EncryptionHelper.h"
#include "account/ZXTokenManager.h"
#include "platform/core/UserDefaults.h"
#include "shell/base/JsonVariant.h"
#include "shell/base/TlsPolicy.h"
#include "support/online/https_test_server.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QMap>
#include <QSet>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

namespace account_test {

using testing_support::online::HttpsTestServer;
using testing_support::online::Reply;
using testing_support::online::Request;
using testing_support::online::TestCertificates;

inline const QString kSalt = QStringLiteral("qtsalt");
inline const QString kVisitorSuffix = QStringLiteral("suffixx");
inline const QString kSecret = QStringLiteral("Secret14Chars1");

inline QByteArray json(const QVariantMap &object) { return JsonVariant::write(QVariant(object)); }

inline QString md5Lower(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// The server's own form of the signed text: "k=v" pairs in key order (the keys the tests
// use have no digits), empty values left out, joined by "&".
inline QString serverSignedPart(const QList<QPair<QString, QString>> &pairs)
{
    QList<QPair<QString, QString>> sorted = pairs;
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList out;
    for (const auto &[k, v] : sorted) {
        if (!v.isEmpty())
            out.append(k + QLatin1Char('=') + v);
    }
    return out.join(QLatin1Char('&'));
}

inline QList<QPair<QString, QString>> pairsOf(const QVariantMap &map)
{
    QList<QPair<QString, QString>> pairs;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        pairs.append({it.key(), it.value().toString()});
    return pairs;
}

// Whether the request's query starts with nonce, timestamp, sign (in that order) and the
// sign matches the body's (POST) or the further query items' (GET) parameters.
inline bool signedQueryAccepted(const Request &request)
{
    const auto items = request.query.queryItems(QUrl::FullyDecoded);
    if (items.size() < 3 || items[0].first != QLatin1String("nonce") || items[1].first != QLatin1String("timestamp") ||
        items[2].first != QLatin1String("sign"))
        return false;
    QList<QPair<QString, QString>> form;
    if (request.method == "POST") {
        form = pairsOf(JsonVariant::parseObject(request.body).value_or(QVariantMap()));
    } else {
        form = items.mid(3);
    }
    const QString expected = md5Lower(kSalt + QStringLiteral("nonce=%1&timestamp=%2").arg(items[0].second, items[1].second) +
                                      serverSignedPart(form));
    return expected == items[2].second;
}

// The user centre's token book.
struct TokenBook
{
    mutable std::mutex mutex;
    QSet<QString> valid;
    QSet<QString> expired; // answered with 1200
    QSet<QString> ended;   // answered with 1201
    QString endReason;     // "data.reason" of the 1201, none when empty
    QSet<QString> refreshTokens;
    int issued = 0;
    int refreshCalls = 0;
    bool issueExpired = false;       // a renewal hands out a token that is already expired
    bool renewWithRefreshToken = false; // a renewal reply carries a new refresh token
    std::chrono::milliseconds refreshDelay{0};

    int refreshCount() const
    {
        std::lock_guard lock(mutex);
        return refreshCalls;
    }
};

class UserCentreServer
{
public:
    UserCentreServer()
        : server(certificates.server())
    {
    }

    // Starts the server and points the account settings at it.
    void start()
    {
        ASSERT_TRUE(certificates.isValid()) << certificates.errorString().toStdString();
        ASSERT_TRUE(server.start());
        UserDefaults::setStandardPersistent(false);
        UserDefaults &defaults = UserDefaults::standardUserDefaults();
        defaults.setObject(QStringLiteral("https://127.0.0.1:%1").arg(server.port()), AccountConfig::kUserCenterBaseKey);
        defaults.setObject(certificates.caPemPath(), TlsPolicy::kExtraCaCertificatesKey);
        defaults.setObject(kSalt, AccountConfig::kSignatureSaltKey);
        defaults.setObject(kVisitorSuffix, AccountConfig::kVisitorSignSuffixKey);
        defaults.setObject(kSecret, AccountConfig::kEncryptionSecretKey);
        defaults.removeObjectForKey(AccountConfig::kAllowLoopbackPlainTextKey);
    }

    QString path(const QString &endpoint) const { return QStringLiteral("/v1") + endpoint; }

    // `endpoint` answers bearer requests: the token decides, valid ones get `res`.
    void serveBearer(const QString &endpoint, const QVariant &res)
    {
        server.setHandler(path(endpoint), [this, res](const Request &request) {
            const QString authorization = QString::fromUtf8(request.header("Authorization"));
            const QString token = authorization.startsWith(QLatin1String("Bearer ")) ? authorization.mid(7) : QString();
            std::lock_guard lock(book.mutex);
            if (book.valid.contains(token))
                return Reply::json(json({{"code", 0}, {"message", "ok"}, {"res", res}}));
            if (book.expired.contains(token))
                return Reply::json(json({{"code", 1200}, {"message", "access token expired"}}));
            if (book.ended.contains(token)) {
                QVariantMap reply{{"code", 1201}, {"message", "session ended"}};
                if (!book.endReason.isEmpty())
                    reply.insert("data", QVariantMap{{"reason", book.endReason}});
                return Reply::json(json(reply));
            }
            return Reply::json(json({{"code", 1100}, {"message", "no valid token"}}));
        });
    }

    // "/token/refresh": a known refresh token gets a new access token.
    void serveRenewal()
    {
        server.setHandler(path("/token/refresh"), [this](const Request &request) {
            const QString refresh = JsonVariant::parseObject(request.body).value_or(QVariantMap()).value("refresh_token").toString();
            std::lock_guard lock(book.mutex);
            ++book.refreshCalls;
            Reply reply;
            reply.delay = book.refreshDelay;
            if (!book.refreshTokens.contains(refresh)) {
                reply.body = json({{"code", 1201}, {"message", "refresh token invalid"}, {"data", QVariantMap{{"reason", "expired"}}}});
                return reply;
            }
            const QString access = QStringLiteral("renewed-%1").arg(++book.issued);
            (book.issueExpired ? book.expired : book.valid).insert(access);
            QVariantMap res{{"access_token", access}, {"expire_time", 1900000000}};
            if (book.renewWithRefreshToken) {
                const QString newRefresh = QStringLiteral("refresh-%1").arg(book.issued);
                book.refreshTokens.insert(newRefresh);
                res.insert("refresh_token", newRefresh);
                res.insert("refresh_expire_time", 1900000001);
            }
            reply.body = json({{"code", 0}, {"message", "ok"}, {"res", res}});
            return reply;
        });
    }

    TestCertificates certificates;
    HttpsTestServer server;
    TokenBook book;
};

// The registration side of the user centre on a test server: "/register/email",
// "/register/phone", "/verify/sms" (signed query, checked with kSalt), "/login/phone" and
// "/verify/image". An address or phone registers once (2100 the next time); a phone
// registration and each "/verify/sms" send a new code to that phone, and "/login/phone"
// takes the last code sent (1300 otherwise) and issues a token. A phone that is not all
// digits is refused with 1001. Handlers run on the server's thread.
struct RegistrationDesk
{
    mutable std::mutex mutex;
    QSet<QString> emails;
    QSet<QString> phones;            // "<country code>,<phone>"
    QMap<QString, QString> codes;    // "<country code>,<phone>" -> the last code sent
    int codesSent = 0;
    int issued = 0;
    bool refuseSms = false;          // "/verify/sms" answers 1500 "sms busy"
    int smsDelayFromAttempt = 0;     // from this "/verify/sms" attempt on (0: none), answer late
    std::chrono::milliseconds smsDelay{0};

    static QVariantMap bodyOf(const Request &request)
    {
        return JsonVariant::parseObject(request.body).value_or(QVariantMap());
    }
    static QString phoneKey(const QVariantMap &body)
    {
        return body.value("country_code").toString() + QLatin1Char(',') + body.value("phone").toString();
    }
    static bool allDigits(const QString &text)
    {
        return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isDigit(); });
    }
    static Reply fail(int code, const char *message) { return Reply::json(json({{"code", code}, {"message", message}})); }

    // Call with the mutex held.
    QVariantMap newToken()
    {
        ++issued;
        return {{"access_token", QStringLiteral("AT-REG-%1").arg(issued)},
                {"expire_time", 1900000000},
                {"refresh_token", QStringLiteral("RT-REG-%1").arg(issued)},
                {"refresh_expire_time", 1900000000}};
    }
    QString sendCode(const QString &key)
    {
        const QString code = QStringLiteral("%1").arg(246800 + (++codesSent));
        codes.insert(key, code);
        return code;
    }
    QString lastCode(const QString &countryCode, const QString &phone) const
    {
        std::lock_guard lock(mutex);
        return codes.value(countryCode + QLatin1Char(',') + phone);
    }
    int sent() const
    {
        std::lock_guard lock(mutex);
        return codesSent;
    }

    void serve(HttpsTestServer &server)
    {
        server.setHandler(QStringLiteral("/v1/register/email"), [this](const Request &request) {
            const QVariantMap body = bodyOf(request);
            const QString email = body.value("email").toString();
            std::lock_guard lock(mutex);
            if (email.isEmpty() || body.value("password").toString().isEmpty())
                return fail(1001, "parameter missing");
            if (emails.contains(email))
                return fail(2100, "mailbox registered");
            emails.insert(email);
            return Reply::json(json({{"code", 0},
                                     {"message", "ok"},
                                     {"res", QVariantMap{{"token", newToken()},
                                                         {"email", email},
                                                         {"mail_server", "mail.example.test"}}}}));
        });
        server.setHandler(QStringLiteral("/v1/register/phone"), [this](const Request &request) {
            const QVariantMap body = bodyOf(request);
            std::lock_guard lock(mutex);
            if (!allDigits(body.value("phone").toString()))
                return fail(1001, "phone format");
            const QString key = phoneKey(body);
            if (phones.contains(key))
                return fail(2100, "phone registered");
            phones.insert(key);
            sendCode(key);
            return Reply::json(json({{"code", 0}, {"message", "ok"}, {"res", QVariantMap{{"sent", true}}}}));
        });
        server.setHandler(QStringLiteral("/v1/verify/sms"), [this](const Request &request) {
            std::lock_guard lock(mutex);
            Reply reply;
            if (smsDelayFromAttempt > 0 && request.attempt >= smsDelayFromAttempt)
                reply.delay = smsDelay;
            if (!signedQueryAccepted(request)) {
                reply.body = json({{"code", 1001}, {"message", "sign error"}});
            } else if (refuseSms) {
                reply.body = json({{"code", 1500}, {"message", "sms busy"}});
            } else {
                sendCode(phoneKey(bodyOf(request)));
                reply.body = json({{"code", 0}, {"message", "ok"}, {"res", QVariantMap{{"sent", true}}}});
            }
            return reply;
        });
        server.setHandler(QStringLiteral("/v1/login/phone"), [this](const Request &request) {
            const QVariantMap body = bodyOf(request);
            std::lock_guard lock(mutex);
            if (!allDigits(body.value("phone").toString()))
                return fail(1001, "phone format");
            const QString code = body.value("password").toString();
            if (code.isEmpty() || codes.value(phoneKey(body)) != code)
                return fail(1300, "code wrong");
            return Reply::json(json({{"code", 0}, {"message", "ok"}, {"res", QVariantMap{{"token", newToken()}}}}));
        });
        server.setReply(QStringLiteral("/v1/verify/image"),
                        Reply::json(json({{"code", 0}, {"message", "ok"}, {"res", QVariantMap{{"image", "data:,"}}}})));
    }
};

// Waits for a request-layer block and keeps what it got.
struct Outcome
{
    int calls = 0;
    bool ok = false;
    QVariant object;

    std::function<void(bool, const QVariant &)> block()
    {
        return [this](bool success, const QVariant &value) {
            ++calls;
            ok = success;
            object = value;
        };
    }
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return testing_support::waitFor([this] { return calls > 0; }, timeout);
    }
    QVariantMap map() const { return object.toMap(); }
    qint64 code() const { return JsonVariant::integerOf(map().value("code")).value_or(-999); }
    QString message() const { return map().value("message").toString(); }
};

// A keychain in memory (for tests of the transport, which do not need the Secret Service).
class MemoryKeychain : public TokenKeychain
{
public:
    explicit MemoryKeychain(std::shared_ptr<QMap<QString, QString>> items = std::make_shared<QMap<QString, QString>>())
        : m_items(std::move(items))
    {
    }
    void read(const QString &key, ReadDone done) override
    {
        later([items = m_items, key, done] {
            if (items->contains(key))
                done(Outcome::Done, items->value(key));
            else
                done(Outcome::NotFound, {});
        });
    }
    void write(const QString &key, const QString &value, Done done) override
    {
        (*m_items)[key] = value;
        later([done] { done(Outcome::Done); });
    }
    void remove(const QString &key, Done done) override
    {
        m_items->remove(key);
        later([done] { done(Outcome::Done); });
    }

private:
    static void later(std::function<void()> work)
    {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    }
    std::shared_ptr<QMap<QString, QString>> m_items;
};

} // namespace account_test
