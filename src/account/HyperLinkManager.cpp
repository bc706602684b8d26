/*
 * Builds web links as text and hands web addresses and program names to the system. A page link
 * starts as base plus path from the configuration, then passes through appendingQueryItem once for
 * the installation identity and, for account-centre pages, a second time for the product key.
 * Upload pages take a separate way: a settings value or a built-in address, with nothing added.
 * The one piece of state is the replaceable identity provider, which is asked again for each link
 * that carries the identity.
 */
#include "account/HyperLinkManager.h"

#include "account/AccountConfig.h"
#include "appcore/FinderManager.h"
#include "platform/core/BuildInfo.h"
#include "platform/core/Log.h"
#include "platform/core/UserDefaults.h"
#include "platform/crypto/MachineIdentity.h"
#include "uikit/QKKitSettings.h"

#include <QProcess>
#include <QStandardPaths>

namespace {

HyperLinkManager::IdentityProvider &identityProvider()
{
    static HyperLinkManager::IdentityProvider provider;
    return provider;
}

// The tutorial page may be moved without a new build.
const QString kDriverInstallTutorialUrlKey = QStringLiteral("DriverInstallTutorialURL");

} // namespace

void HyperLinkManager::setMachineIdentityProvider(IdentityProvider provider)
{
    identityProvider() = std::move(provider);
}

QString HyperLinkManager::machineIdentity()
{
    // An installed provider replaces the machine identity completely; its answer is used as it is,
    // even when empty.
    if (identityProvider())
        return identityProvider()();
    return MachineIdentity::identity(QString::fromUtf8(BuildInfo::kBundleIdentifier),
                                     FinderManager::appSupportPath());
}

bool HyperLinkManager::openURLWithUrlString(const QString &urlString)
{
    const QUrl url(urlString, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The host check also refuses text without a scheme: "host/page" parses as a relative path
    // with an empty host. The test uses the parsed URL, and that same object is opened, so the
    // text is not interpreted twice.
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        // The address may carry a ticket: only its scheme is named.
        LOG_WARN(QStringLiteral("%1: not an http or https address (scheme \"%2\"); nothing opened")
                     .arg(QLatin1String(__func__), scheme));
        return false;
    }
    QKKitSettings::openUrl(url);
    return true;
}

bool HyperLinkManager::launchApplication(const QString &applicationName)
{
    // A name with a slash could name a file directly; refusing it keeps the look-up to bare names
    // searched for on the PATH.
    if (applicationName.isEmpty() || applicationName.contains(QLatin1Char('/'))) {
        LOG_WARN(QStringLiteral("%1: \"%2\" is not a program name").arg(QLatin1String(__func__), applicationName));
        return false;
    }
    const QString program = QStandardPaths::findExecutable(applicationName);
    // findExecutable gives an empty string when nothing matches. The program is started with an
    // empty argument list and detached, so it can outlive this application.
    if (program.isEmpty() || !QProcess::startDetached(program, {})) {
        LOG_WARN(QStringLiteral("%1: cannot start %2").arg(QLatin1String(__func__), applicationName));
        return false;
    }
    return true;
}

QString HyperLinkManager::appendingQueryItem(const QString &link, const QString &key, const QString &value)
{
    // Built as text so that every character that could end the value or start another item
    // ("&", "=", "+", "#", ...) is percent-encoded, whatever the query already holds.
    QUrl url(link);
    // Encoding key and value separately leaves the "=" between them as the only bare one: the
    // value "a b&c" becomes "a%20b%26c".
    const QString item = QString::fromLatin1(QUrl::toPercentEncoding(key)) + QLatin1Char('=')
        + QString::fromLatin1(QUrl::toPercentEncoding(value));
    const QString query = url.query(QUrl::FullyEncoded);
    url.setQuery(query.isEmpty() ? item : query + QLatin1Char('&') + item, QUrl::StrictMode);
    return url.toString(QUrl::FullyEncoded);
}

QString HyperLinkManager::urlWithQEXMid(const QString &pageAddress)
{
    return appendingQueryItem(pageAddress, QStringLiteral("_mid"), machineIdentity());
}

QString HyperLinkManager::websitePage(const QString &path)
{
    // Base and path are joined as they are; the slash between them has to come from one of the
    // two.
    return urlWithQEXMid(AccountConfig::current().websiteBase + path);
}

QString HyperLinkManager::accountCenterPage(const QString &path)
{
    // One copy of the settings supplies both the base and the product key, so the two belong to
    // the same reading.
    const AccountConfig config = AccountConfig::current();
    return appendingQueryItem(urlWithQEXMid(config.accountCenterBase + path), QStringLiteral("p"), config.productKey);
}

QString HyperLinkManager::uploadPage(const QString &site, const QString &fallback)
{
    // The site name is part of the settings key, so changing it in a caller loses the address a
    // deployment has configured under the old name.
    const QString configured = UserDefaults::standardUserDefaults().stringForKey(AccountConfig::kUploadUrlKeyPrefix + site);
    return configured.isEmpty() ? fallback : configured;
}

QString HyperLinkManager::homePageUrl() { return websitePage(AccountConfig::current().homePagePath); }
QString HyperLinkManager::weChatUrl() { return websitePage(QStringLiteral("/weixin")); }
QString HyperLinkManager::weiBoUrl() { return websitePage(QStringLiteral("/weibo")); }
QString HyperLinkManager::licenseAgreementUrl() { return websitePage(QStringLiteral("/license-agreement")); }
QString HyperLinkManager::contactUsUrl() { return websitePage(QStringLiteral("/contact")); }
QString HyperLinkManager::helpUrl() { return websitePage(AccountConfig::current().helpPagePath); }
QString HyperLinkManager::privacyUrl() { return websitePage(QStringLiteral("/privacy")); }

QString HyperLinkManager::driverInstallTutorialUrl()
{
    const QString configured = UserDefaults::standardUserDefaults().stringForKey(kDriverInstallTutorialUrlKey);
    // The configured value must be a complete address, since it is not joined to the web site's
    // base; it still receives the identity.
    if (!configured.isEmpty())
        return urlWithQEXMid(configured);
    return websitePage(QStringLiteral("/article/install-mac-audio-driver.html"));
}

QString HyperLinkManager::editUserInfoUrl() { return accountCenterPage(QStringLiteral("/my")); }
QString HyperLinkManager::editPasswordUrl() { return accountCenterPage(QStringLiteral("/reset_password")); }
QString HyperLinkManager::forgotPasswordUrl() { return accountCenterPage(QStringLiteral("/forgot")); }

QString HyperLinkManager::videoUploadDouyinUrl()
{
    return uploadPage(QStringLiteral("Douyin"), QStringLiteral("https://creator.douyin.com/"));
}
QString HyperLinkManager::videoUploadBilibiliUrl()
{
    return uploadPage(QStringLiteral("Bilibili"), QStringLiteral("https://member.bilibili.com/platform/upload/video/frame"));
}
QString HyperLinkManager::videoUploadQQUrl()
{
    return uploadPage(QStringLiteral("QQ"), QStringLiteral("https://v.qq.com/"));
}
QString HyperLinkManager::videoUploadYoukuUrl()
{
    return uploadPage(QStringLiteral("Youku"), QStringLiteral("https://account.youku.com/"));
}
QString HyperLinkManager::videoUploadToutiaoUrl()
{
    return uploadPage(QStringLiteral("Toutiao"), QStringLiteral("https://mp.toutiao.com/"));
}
QString HyperLinkManager::videoUploadYoutubeUrl()
{
    return uploadPage(QStringLiteral("Youtube"), QStringLiteral("https://www.youtube.com/"));
}
