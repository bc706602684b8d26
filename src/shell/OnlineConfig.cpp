/*
 * Reads the support-server settings into a plain value and derives the request address, the key
 * bytes and the TLS configuration from it. current() reads afresh on each call, so a changed
 * setting shows up in the next OnlineConfig, while copies already handed out keep their values.
 * Nothing is validated while reading: endpoint() and appKeyBytes() check their parts when asked
 * and answer with an invalid URL or an empty array.
 */
#include "shell/OnlineConfig.h"

#include "platform/core/Log.h"
#include "platform/core/UserDefaults.h"

#include "shell/base/TlsPolicy.h"

#include <QRegularExpression>

const QString OnlineConfig::kSupportBaseKey = QStringLiteral("Online.SupportBase");
const QString OnlineConfig::kSupportHostAddressKey = QStringLiteral("Online.SupportHostAddress");
const QString OnlineConfig::kAppIdKey = QStringLiteral("Online.SupportAppId");
const QString OnlineConfig::kAppKeyKey = QStringLiteral("Online.SupportAppKey");
const QString OnlineConfig::kAppInfoKey = QStringLiteral("Online.SupportAppInfo");
const QString OnlineConfig::kPublicKeyKey = QStringLiteral("Online.SupportPublicKey");
const QString OnlineConfig::kSignedPathsKey = QStringLiteral("Online.SupportSignedPaths");
const QString OnlineConfig::kAllowLoopbackPlainTextKey = QStringLiteral("Online.AllowLoopbackPlainText");
const QString OnlineConfig::kRetryPauseMsKey = QStringLiteral("Online.SupportRetryPauseMs");
const QString OnlineConfig::kTransferTimeoutMsKey = QStringLiteral("Online.SupportTransferTimeoutMs");
const QString OnlineConfig::kOutboxBackoffMsKey = QStringLiteral("Online.OutboxBackoffMs");
const QString OnlineConfig::kOutboxBackoffMaxMsKey = QStringLiteral("Online.OutboxBackoffMaxMs");

namespace {

QString setting(const UserDefaults &defaults, const QString &key, const QString &fallback)
{
    // An empty stored text counts as unset, so a default cannot be switched off by storing an
    // empty one.
    const QString value = defaults.stringForKey(key);
    return value.isEmpty() ? fallback : value;
}

std::chrono::milliseconds duration(const UserDefaults &defaults, const QString &key, std::chrono::milliseconds fallback)
{
    // Zero and negative values count as unset too: a pause cannot be disabled with 0, and the
    // shortest one is 1 ms.
    const qint64 value = defaults.integerForKey(key);
    return value > 0 ? std::chrono::milliseconds(value) : fallback;
}

} // namespace

OnlineConfig OnlineConfig::current()
{
    const UserDefaults &defaults = UserDefaults::standardUserDefaults();
    OnlineConfig config;
    config.supportBase = setting(defaults, kSupportBaseKey, QStringLiteral("https://support.tolvane.com"));
    config.supportHostAddress = defaults.stringForKey(kSupportHostAddressKey);
    config.appId = setting(defaults, kAppIdKey, QStringLiteral("56785206"));
    // Taken as stored, without a default; a malformed key is noticed only in appKeyBytes().
    config.appKey = defaults.stringForKey(kAppKeyKey);
    config.appInfo = setting(defaults, kAppInfoKey, QStringLiteral("mac_app"));
    config.publicKey = defaults.stringForKey(kPublicKeyKey);
    config.signedPaths = defaults.stringArrayForKey(kSignedPathsKey);
    config.extraCaFiles = TlsPolicy::extraCaFiles();
    config.allowLoopbackPlainText = defaults.boolForKey(kAllowLoopbackPlainTextKey);
    // The fallback is the value the member already has from its initialiser, so these defaults are
    // changed in the struct, e.g. 100 ms for the retry pause. `attempts` is not read from the
    // settings and stays at 5.
    config.retryPause = duration(defaults, kRetryPauseMsKey, config.retryPause);
    config.transferTimeout = duration(defaults, kTransferTimeoutMsKey, config.transferTimeout);
    config.outboxBackoff = duration(defaults, kOutboxBackoffMsKey, config.outboxBackoff);
    config.outboxBackoffMax = duration(defaults, kOutboxBackoffMaxMsKey, config.outboxBackoffMax);
    return config;
}

QUrl OnlineConfig::endpoint(const QString &path, QString *why) const
{
    // `why` may be null. The default-constructed URL is invalid, so callers test isValid().
    const auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return QUrl();
    };
    // Strict parsing refuses a malformed base where the tolerant mode would try to repair it.
    QUrl url(supportBase, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return refuse(QStringLiteral("the support base is not an address with a host"));
    // setPath() below replaces the path only, so these parts would otherwise stay in the address
    // of every request.
    if (url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        return refuse(QStringLiteral("the support base carries no query, fragment or user"));
    if (QString reason; !TlsPolicy::checkedUrl(url, TlsPolicy::Channel::Http, allowLoopbackPlainText, &reason).isValid())
        return refuse(QStringLiteral("the support base: %1").arg(reason));
    QString basePath = url.path();
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + QStringLiteral("/v1.1") + path);
    return url;
}

QByteArray OnlineConfig::appKeyBytes() const
{
    // fromHex() skips characters that are not hexadecimal, so without this test a mistyped key
    // would quietly become a different, shorter one. The 32 digits give 16 bytes.
    static const QRegularExpression form(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    if (!form.match(appKey).hasMatch())
        return {};
    return QByteArray::fromHex(appKey.toLatin1());
}

QSslConfiguration OnlineConfig::sslConfiguration() const
{
    return TlsPolicy::configuration(extraCaFiles);
}

QString OnlineConfig::supportHostName() const
{
    // Makes none of endpoint()'s checks: a base refused there can still yield its host here, and
    // one without a host yields an empty text.
    return QUrl(supportBase).host();
}
