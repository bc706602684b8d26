/*
 * Turns parameter maps into user-centre requests and sorts the answers into success and failure
 * blocks. The SMS code and the verification image go through plainReply(), which passes the answer
 * on untouched; the e-mail registration and the SMS log-in call logIn() first, so the tokens are
 * handed over before their success block runs. A phone registration signs nobody in: that waits
 * for loginWithSMSWithParams(). Failures are logged under the calling method's name before the
 * failure block hears of them.
 */
#include "account/RegisterViewModel.h"

#include "account/UserCenterService.h"
#include "account/ZXUserManager.h"
#include "platform/core/Log.h"

#include <QPointer>

namespace {

// A failure is expected to be a map with "code" and "message". A missing key, or a value that is
// no map, gives an empty message and code 0.
QString messageOf(const QVariant &failure) { return failure.toMap().value(QStringLiteral("message")).toString(); }

qint64 codeOf(const QVariant &failure) { return failure.toMap().value(QStringLiteral("code")).toLongLong(); }

QString text(const QVariantMap &params, const char *key) { return params.value(QString::fromLatin1(key)).toString(); }

// Stores the tokens (kept for the next start) and remembers the account.
void logIn(const QVariant &reply, const QString &lastLoginUser)
{
    ZXUserManager &manager = ZXUserManager::sharedInstance();
    // The tokens are the nested "token" map of the reply; a reply without one hands over an empty
    // map.
    manager.userLogin(reply.toMap().value(QStringLiteral("token")).toMap(), true);
    manager.saveLastLoginUser(lastLoginUser);
}

// The completion of a request whose answer goes to `success` as it is and whose failure is
// logged under `where` and handed to `failure` as its message; nothing once the model is gone.
std::function<void(bool, const QVariant &)> plainReply(QPointer<RegisterViewModel> self, const QString &where,
                                                       RegisterViewModel::ReplyBlock success,
                                                       RegisterViewModel::MessageBlock failure)
{
    // Everything is captured by value, since the answer can come after the calling method has
    // returned. The model is tested first, so a late answer is neither logged nor delivered.
    return [self, where, success, failure](bool ok, const QVariant &object) {
        if (!self)
            return;
        if (ok) {
            if (success)
                success(object);
            return;
        }
        LOG_ERROR(QStringLiteral("%1: %2 %3").arg(where).arg(codeOf(object)).arg(messageOf(object)));
        if (failure)
            failure(messageOf(object));
    };
}

} // namespace

RegisterViewModel::RegisterViewModel(QObject *parent)
    : QObject(parent)
{
}

// Country "86" with phone "123456" gives "86,123456".
QString RegisterViewModel::lastLoginUserFor(const QString &country, const QString &account)
{
    return country.isEmpty() ? account : QStringLiteral("%1,%2").arg(country, account);
}

void RegisterViewModel::registerWithParams(const QVariantMap &params, ReplyBlock success, CodeMessageBlock failure)
{
    // Taken here because __func__ inside the lambda would name the lambda's call operator, not
    // this method.
    const QString where = QLatin1String(__func__);
    QPointer<RegisterViewModel> self(this);
    // If both keys were present, "phone" would win and "email" would not be sent.
    const bool withPhone = params.contains(QStringLiteral("phone"));
    const QString email = text(params, "email");
    auto finished = [self, where, withPhone, email, success, failure](bool ok, const QVariant &object) {
        if (!self)
            return;
        if (!ok) {
            LOG_ERROR(QStringLiteral("%1: %2 %3").arg(where).arg(codeOf(object)).arg(messageOf(object)));
            if (failure)
                failure(codeOf(object), messageOf(object));
            return;
        }
        if (withPhone) {
            if (success)
                success(object);
            return;
        }
        // logIn() has to come before the block, because the registration page opens its success
        // page from there and that page follows the log-in's status. A reply without "mail_server"
        // gives the block an invalid QVariant.
        logIn(object, email);
        if (success)
            success(object.toMap().value(QStringLiteral("mail_server")));
    };
    if (withPhone) {
        UserCenterService::requestRegisterWithPhone(text(params, "phone"), text(params, "country"),
                                                    text(params, "password"), text(params, "name"), QString(),
                                                    QString(), finished);
    } else {
        UserCenterService::requestRegisterWithEmail(email, text(params, "lang"), text(params, "password"),
                                                    text(params, "name"), QString(), QString(), finished);
    }
}

void RegisterViewModel::loadSMSCodeWithParams(const QVariantMap &params, ReplyBlock success, MessageBlock failure)
{
    UserCenterService::requestSMSCodeWithPhone(text(params, "phone"), text(params, "country"),
                                               plainReply(this, QLatin1String(__func__), success, failure));
}

void RegisterViewModel::loginWithSMSWithParams(const QVariantMap &params, ReplyBlock success, CodeMessageBlock failure)
{
    const QString where = QLatin1String(__func__);
    QPointer<RegisterViewModel> self(this);
    // Copied out of the map because the answer needs both again to build the remembered account.
    const QString phone = text(params, "phone");
    const QString country = text(params, "country");
    UserCenterService::requestLoginWithSMSCode(
        phone, country, text(params, "code"), [self, where, phone, country, success, failure](bool ok, const QVariant &object) {
            if (!self)
                return;
            if (!ok) {
                LOG_ERROR(QStringLiteral("%1: %2 %3").arg(where).arg(codeOf(object)).arg(messageOf(object)));
                if (failure)
                    failure(codeOf(object), messageOf(object));
                return;
            }
            logIn(object, lastLoginUserFor(country, phone));
            if (success)
                success(object);
        });
}

void RegisterViewModel::loadVerifyImage(ReplyBlock success, MessageBlock failure)
{
    UserCenterService::requestVerifyImage(plainReply(this, QLatin1String(__func__), success, failure));
}
