/*
 * Builds the service addresses as text from the configured bases. Each public method goes through
 * checkedBaseText(), the user-centre ones by way of userCenterUrl(), so no address is built on an
 * unchecked base. An empty result means the base was refused, and a caller has to test for it
 * before sending. Nothing is cached here: the settings are asked for again on each call.
 */
#include "account/ServerUrlManager.h"

#include "account/AccountConfig.h"
#include "platform/core/Log.h"

namespace {

// The check judges the base as configured, but the result is that same text with its trailing
// slashes cut, since the paths bring their own: "host//" becomes "host". The reason for a refusal
// comes back through `why` and goes into the log.
QString checkedBaseText(const QString &base, AccountConfig::Channel channel, bool allowLoopback, const char *caller)
{
    QString why;
    if (AccountConfig::checkedBase(base, channel, allowLoopback, &why).isValid()) {
        QString text = base;
        while (text.endsWith(QLatin1Char('/')))
            text.chop(1);
        return text;
    }
    // The base is a setting, never a secret: naming it helps whoever set it.
    LOG_ERROR(QStringLiteral("%1: the address base \"%2\" is refused: %3").arg(QLatin1String(caller), base, why));
    return {};
}

} // namespace

// `path` must begin with a slash, because none is added: base "host/" with "/login/device" gives
// "host/v1/login/device".
QString ServerUrlManager::userCenterUrl(const QString &path, const char *caller)
{
    const AccountConfig config = AccountConfig::current();
    const QString base = checkedBaseText(config.userCenterBase, AccountConfig::Channel::UserCenter,
                                         config.allowLoopbackPlainText, caller);
    // Without this stop a refused base would yield "/v1/login/device", which is not empty and
    // would pass for an address.
    if (base.isEmpty())
        return {};
    return base + QStringLiteral("/v1") + path;
}

QString ServerUrlManager::pushServerUrl()
{
    const AccountConfig config = AccountConfig::current();
    // Checked under its own channel and returned without "/v1" or a path, so only the trailing
    // slashes can differ from the setting.
    return checkedBaseText(config.pushServerBase, AccountConfig::Channel::PushServer, config.allowLoopbackPlainText,
                           __func__);
}

// Each of these passes its own __func__, so the log of a refused base names the address that was
// asked for, not userCenterUrl().
QString ServerUrlManager::requestVisitorLoginUrl() { return userCenterUrl(QStringLiteral("/login/device"), __func__); }
QString ServerUrlManager::requestLoginUrl() { return userCenterUrl(QStringLiteral("/login/account"), __func__); }
QString ServerUrlManager::requestWeChatQRCodeUrl() { return userCenterUrl(QStringLiteral("/login/wechat-qr"), __func__); }
QString ServerUrlManager::requestLoginStatusUrl() { return userCenterUrl(QStringLiteral("/login/status"), __func__); }
QString ServerUrlManager::requestLogoutUrl() { return userCenterUrl(QStringLiteral("/logout"), __func__); }
QString ServerUrlManager::requestBindTokenUrl() { return userCenterUrl(QStringLiteral("/index/push-token"), __func__); }
QString ServerUrlManager::requestUserInfoUrl() { return userCenterUrl(QStringLiteral("/userinfo"), __func__); }
QString ServerUrlManager::requestVerifyImageUrl() { return userCenterUrl(QStringLiteral("/verify/image"), __func__); }
QString ServerUrlManager::requestVerifySMSUrl() { return userCenterUrl(QStringLiteral("/verify/sms"), __func__); }
QString ServerUrlManager::requestRegisterEmailUrl() { return userCenterUrl(QStringLiteral("/register/email"), __func__); }
QString ServerUrlManager::requestRegisterPhoneUrl() { return userCenterUrl(QStringLiteral("/register/phone"), __func__); }
QString ServerUrlManager::requestSMSLoginUrl() { return userCenterUrl(QStringLiteral("/login/phone"), __func__); }
QString ServerUrlManager::requestUserTicketUrl() { return userCenterUrl(QStringLiteral("/token/ticket"), __func__); }
QString ServerUrlManager::requestRefreshTokenUrl() { return userCenterUrl(QStringLiteral("/token/refresh"), __func__); }
QString ServerUrlManager::requestIndexConfigUrl() { return userCenterUrl(QStringLiteral("/index/config"), __func__); }
QString ServerUrlManager::requestSaveFeedbackUrl() { return userCenterUrl(QStringLiteral("/feedback/save"), __func__); }
QString ServerUrlManager::requestCountryCodesUrl() { return userCenterUrl(QStringLiteral("/country-codes"), __func__); }
