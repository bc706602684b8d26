/*
 * Fetches one configuration map from the support server and answers questions from the copy in
 * memory. Both setup() and loadConfigWithSuccess() go through load(), which posts the request and
 * sorts the reply into success or failure. Only setup() stores what arrives;
 * loadConfigWithSuccess() just hands it to its caller. A failed setup() leaves m_configData as it
 * was, and while that is unset isGetReady() answers true and getLoginScanTip() an invalid
 * QVariant.
 */
#include "shell/ResourceConfigManager.h"

#include "platform/core/Log.h"
#include "shell/LogserverManager.h"
#include "shell/base/VersionUtil.h"
#include "shell/base/JsonVariant.h"

#include <QPointer>
#include <QtGlobal>

ResourceConfigManager &ResourceConfigManager::sharedInstance()
{
    // Allocated once and not deleted, so it stays usable while static objects are torn down at
    // exit.
    static ResourceConfigManager *instance = new ResourceConfigManager(LogserverManager::sharedInstance());
    return *instance;
}

ResourceConfigManager::ResourceConfigManager(LogserverManager &manager, QObject *parent)
    : QObject(parent), m_manager(manager)
{
}

QString ResourceConfigManager::dataErrorMessage()
{
    return QStringLiteral("数据返回错误");
}

void ResourceConfigManager::setup()
{
    load(
        [self = QPointer(this)](const QVariantMap &data) {
            // The QPointer is null once the manager has been destroyed, so a reply that comes
            // later is dropped.
            if (self)
                self->m_configData = data;
        },
        [](const Failure &failed) {
            // Expected without network: a line in the log file, nothing on the terminal.
            LOG_INFO_TO_FILE(QStringLiteral("The remote configuration was not loaded: %1").arg(failed.cause));
        });
}

void ResourceConfigManager::loadConfigWithSuccess(std::function<void(const QVariantMap &)> success,
                                                  std::function<void(const QString &)> failure)
{
    // Both callbacks must be set: they are called unchecked, and an empty std::function throws
    // std::bad_function_call.
    load(std::move(success), [failure](const Failure &failed) { failure(failed.message); });
}

void ResourceConfigManager::load(std::function<void(const QVariantMap &)> success,
                                 std::function<void(const Failure &)> failure)
{
    m_manager.postHttpData(
        QStringLiteral("/config/index"), QVariantMap(),
        [success, failure](const QVariantMap &reply) {
            // A refusal by the server is a failure, whatever "data" holds.
            const QVariant code = reply.value(QStringLiteral("code"));
            const QVariant data = reply.value(QStringLiteral("data"));
            // An empty optional compares unequal to 0, so a code from which integerOf() gets no
            // integer is refused just as code 5 is.
            if (JsonVariant::integerOf(code) != 0) {
                const QString said = QString::fromUtf8(JsonVariant::write(code));
                failure({dataErrorMessage(), QStringLiteral("the server answered with code %1").arg(
                                                 said.size() > 40 ? said.left(40) + QStringLiteral("...") : said)});
                return;
            }
            // Checked first because toMap() turns any unsuitable type into an empty map, which
            // would pass for a success.
            if (data.typeId() != QMetaType::QVariantMap) {
                failure({dataErrorMessage(), QStringLiteral("the answer's data is not an object")});
                return;
            }
            success(data.toMap());
        },
        failure);
}

bool ResourceConfigManager::isBuildOf(const QString &version, const QString &shortVersion)
{
    const QStringList mine = shortVersion.trimmed().split(QLatin1Char('.'));
    const QStringList theirs = version.trimmed().split(QLatin1Char('.'));
    // An empty string splits into one empty part, which would match an empty version; hence the
    // test on the text itself.
    if (shortVersion.trimmed().isEmpty() || theirs.size() < mine.size())
        return false;
    for (qsizetype i = 0; i < mine.size(); ++i) {
        bool okMine = false, okTheirs = false;
        const qulonglong a = mine[i].toULongLong(&okMine);
        const qulonglong b = theirs[i].toULongLong(&okTheirs);
        // Numeric parts compare by value, so "2.01" matches "2.1"; if either part is not a number,
        // such as "1b", the texts must be identical.
        if (okMine && okTheirs ? a != b : mine[i] != theirs[i])
            return false;
    }
    return true;
}

bool ResourceConfigManager::isGetReady(const QVariantMap &configData, const QString &shortVersion)
{
    for (const QVariant &entry : configData.value(QStringLiteral("versions")).toList()) {
        const QVariantMap item = entry.toMap();
        if (!isBuildOf(item.value(QStringLiteral("version")).toString(), shortVersion))
            continue;
        // The first matching entry decides, and later ones are not looked at. A status that gives
        // no integer counts as 0, hence not ready.
        return JsonVariant::integerOf(item.value(QStringLiteral("status"))).value_or(0) != 0;
    }
    return true;
}

bool ResourceConfigManager::isGetReady() const
{
    return !m_configData || isGetReady(*m_configData, VersionUtil::shortVersion());
}

QVariant ResourceConfigManager::getLoginScanTip() const
{
    return m_configData ? m_configData->value(QStringLiteral("login_scan_tip")) : QVariant();
}
