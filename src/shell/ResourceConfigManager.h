#pragma once

#include "shell/LogserverManager.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

// The small configuration object that the support server hands out at every launch,
// kept in memory for the rest of the process: a per-version readiness switch and the
// QR-code log-in tip are read from it. Main thread only.
class ResourceConfigManager : public QObject
{
    Q_OBJECT
public:
    static ResourceConfigManager &sharedInstance();
    explicit ResourceConfigManager(LogserverManager &manager, QObject *parent = nullptr);

    // Fetches the configuration once; a failure is written to the system log.
    void setup();
    // Posts {} to "/config/index": success with the reply's "data" object when "code" is 0,
    // else failure with a message.
    void loadConfigWithSuccess(std::function<void(const QVariantMap &)> success,
                               std::function<void(const QString &)> failure);

    // Whether the running version may be offered: the "status" (not 0) of the first entry
    // of "versions" whose version is the running short version or a build of it; true
    // without such an entry or without data.
    bool isGetReady() const;
    static bool isGetReady(const QVariantMap &configData, const QString &shortVersion);
    // Whether `version` is `shortVersion` or one of its builds ("2.1.1" matches "2.1.1"
    // and "2.1.1.7", not "2.1.10.3").
    static bool isBuildOf(const QString &version, const QString &shortVersion);

    // "login_scan_tip" of the data; invalid before a fetch succeeded.
    QVariant getLoginScanTip() const;

    const std::optional<QVariantMap> &configData() const { return m_configData; }

    static QString dataErrorMessage(); // "数据返回错误"

private:
    // loadConfigWithSuccess() with the real cause of a failure beside its message.
    using Failure = LogserverManager::Failure;
    void load(std::function<void(const QVariantMap &)> success, std::function<void(const Failure &)> failure);

    LogserverManager &m_manager;
    std::optional<QVariantMap> m_configData;
};
