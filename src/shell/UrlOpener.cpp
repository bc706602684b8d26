#include "shell/UrlOpener.h"

#include "platform/core/Log.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/ZXLocalization.h"

#include <QApplication>
#include <QDesktopServices>

namespace {

// An address for a log line: no user name, password, query or fragment, which may carry secrets.
// A host written in Unicode is named as the browser gets it as well (its punycode form),
// so that a look-alike of a known name shows for what it is.
QString loggable(const QUrl &url)
{
    const QUrl::FormattingOptions parts = QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment;
    const QString shown = url.toDisplayString(parts);
    const QString host = url.host(QUrl::FullyDecoded);
    const QString ascii = QString::fromLatin1(QUrl::toAce(host));
    if (ascii.isEmpty() || ascii == host)
        return shown;
    return QStringLiteral("%1 (as the browser gets it: %2)").arg(shown, QString::fromLatin1(url.toEncoded(parts)));
}

} // namespace

UrlOpener::UrlOpener(Launcher launcher, FailureReporter reporter)
    : m_launcher(launcher ? std::move(launcher) : Launcher([](const QUrl &url) { return QDesktopServices::openUrl(url); }))
    , m_reporter(reporter ? std::move(reporter) : FailureReporter([](const QUrl &url, Failure why) {
        const QString key = why == Failure::NoBrowser ? QStringLiteral("open_url_no_browser_desc")
                                                      : QStringLiteral("open_url_failed_desc");
        // Over the window the person asked from (the main window when none is active).
        QKProgressHUD::showErrorAlertWithTitle(ZXLocalizedString(QStringLiteral("open_url_failed_title")),
                                               qk::formatLocalized(ZXLocalizedString(key), {url.toDisplayString()}),
                                               {}, QApplication::activeWindow());
    }))
{
}

bool UrlOpener::isAllowed(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

bool UrlOpener::open(const QUrl &url) const
{
    if (!isAllowed(url)) {
        LOG_WARN(QStringLiteral("refused to open an address that is not a web page: %1").arg(loggable(url)));
        m_reporter(url, Failure::NotAWebPage);
        return false;
    }
    if (!m_launcher(url)) {
        LOG_WARN(QStringLiteral("the desktop could start no browser for %1").arg(loggable(url)));
        m_reporter(url, Failure::NoBrowser);
        return false;
    }
    LOG_INFO(QStringLiteral("opened %1").arg(loggable(url)));
    return true;
}

void UrlOpener::install()
{
    QKKitSettings::setUrlOpener([](const QUrl &url) { UrlOpener().open(url); });
}
