/*
 * Gathers the account settings from the user defaults and vets the base addresses among them. Each
 * call to current() reads the defaults afresh into a new config, so a changed setting shows up
 * only in configs made afterwards. It copies the addresses as plain text; turning one into a URL
 * is a separate step, checkedBase, which applies the rules for a base and then leaves the scheme
 * decision to TlsPolicy.
 */
#include "account/AccountConfig.h"

#include "platform/core/UserDefaults.h"
#include "shell/base/TlsPolicy.h"


const QString AccountConfig::kUserCenterBaseKey = QStringLiteral("Account.UserCenterBase");
const QString AccountConfig::kPushServerBaseKey = QStringLiteral("Account.PushServerBase");
const QString AccountConfig::kWebsiteBaseKey = QStringLiteral("Account.WebsiteBase");
const QString AccountConfig::kAccountCenterBaseKey = QStringLiteral("Account.AccountCenterBase");
const QString AccountConfig::kHomePagePathKey = QStringLiteral("Account.HomePagePath");
const QString AccountConfig::kHelpPagePathKey = QStringLiteral("Account.HelpPagePath");
const QString AccountConfig::kProductKeyKey = QStringLiteral("Account.ProductKey");
const QString AccountConfig::kSignatureSaltKey = QStringLiteral("Account.SignatureSalt");
const QString AccountConfig::kAllowLoopbackPlainTextKey = QStringLiteral("Account.AllowLoopbackPlainText");
// Unlike the other keys this is a prefix, to be completed after the dot; current() reads nothing
// under it.
const QString AccountConfig::kUploadUrlKeyPrefix = QStringLiteral("Account.UploadUrl.");
const QString AccountConfig::kAppIdKey = QStringLiteral("Account.AppId");
const QString AccountConfig::kQrMpIdKey = QStringLiteral("Account.QrMpId");
const QString AccountConfig::kClientTypeKey = QStringLiteral("Account.ClientType");
const QString AccountConfig::kVisitorSignSuffixKey = QStringLiteral("Account.VisitorSignSuffix");
const QString AccountConfig::kEncryptionSecretKey = QStringLiteral("Account.EncryptionSecret");
const QString AccountConfig::kEncryptionAppIdKey = QStringLiteral("Account.EncryptionAppId");

namespace {

// An empty stored value counts as unset, so a setting read through here cannot be blanked: storing
// "" for the home page path still yields "/movira".
QString setting(const QString &key, const QString &fallback)
{
    const QString value = UserDefaults::standardUserDefaults().stringForKey(key);
    return value.isEmpty() ? fallback : value;
}

} // namespace

AccountConfig AccountConfig::current()
{
    const UserDefaults &defaults = UserDefaults::standardUserDefaults();
    AccountConfig config;
    config.userCenterBase = setting(kUserCenterBaseKey, QStringLiteral("https://account-api.tolvane.com"));
    config.pushServerBase = setting(kPushServerBaseKey, QStringLiteral("wss://push.tolvane.com:4431"));
    config.websiteBase = setting(kWebsiteBaseKey, QStringLiteral("https://www.tolvane.com"));
    config.accountCenterBase = setting(kAccountCenterBaseKey, QStringLiteral("https://account.tolvane.com"));
    config.homePagePath = setting(kHomePagePathKey, QStringLiteral("/movira"));
    config.helpPagePath = setting(kHelpPagePathKey, QStringLiteral("/movira/help-linux"));
    config.productKey = setting(kProductKeyKey, QStringLiteral("macmoviraapp"));
    // Read without a fallback, so it stays empty when unset, as do the visitor suffix and the
    // encryption secret below.
    config.signatureSalt = defaults.stringForKey(kSignatureSaltKey);
    config.allowLoopbackPlainText = defaults.boolForKey(kAllowLoopbackPlainTextKey);
    config.appId = setting(kAppIdKey, QStringLiteral("56785206"));
    config.qrMpId = setting(kQrMpIdKey, QStringLiteral("tlv"));
    config.clientType = setting(kClientTypeKey, QStringLiteral("mac_app"));
    config.visitorSignSuffix = defaults.stringForKey(kVisitorSignSuffixKey);
    config.encryptionSecret = defaults.stringForKey(kEncryptionSecretKey);
    config.encryptionAppId = setting(kEncryptionAppIdKey, QStringLiteral("414825"));
    return config;
}

// Returns an empty QUrl on refusal here; `why` may be null if the caller needs no reason.
QUrl AccountConfig::checkedBase(const QString &base, Channel channel, bool allowLoopbackPlainText, QString *why)
{
    const auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return QUrl();
    };
    // Strict parsing rejects malformed text that the default tolerant mode would try to repair.
    const QUrl url(base, QUrl::StrictMode);
    // An address that failed to parse skips this test and is passed on to checkedUrl. Even a bare
    // trailing "?" counts as a query and is refused.
    if (url.isValid() && (url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty()))
        return refuse(QStringLiteral("a base address carries no query, fragment or user"));
    // Every channel other than UserCenter is checked as a WebSocket, so a new enumerator would
    // land there too.
    return TlsPolicy::checkedUrl(url,
                                 channel == Channel::UserCenter ? TlsPolicy::Channel::Http : TlsPolicy::Channel::WebSocket,
                                 allowLoopbackPlainText, why);
}
