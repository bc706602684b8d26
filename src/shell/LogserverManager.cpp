/*
 * Passes records, requests and identity queries on to one LogServerClient, which does the actual
 * work. What it adds is the conversion of request parameters to JSON, the sorting of replies into
 * success or failure, and an application-wide instance that is closed when the application quits.
 * Every failed request is reported with the same message for the user, while the real cause
 * travels beside it.
 */
#include "shell/LogserverManager.h"

#include "platform/core/Log.h"
#include "shell/LogServerOutbox.h"
#include "shell/OnlineConfig.h"
#include "shell/SupportServerBackend.h"
#include "shell/base/JsonVariant.h"

#include <QCoreApplication>

LogserverManager &LogserverManager::sharedInstance()
{
    // Built once, on the first call, and not deleted afterwards, so the pointer captured for
    // aboutToQuit stays valid. The first call has to come after the application object exists, as
    // the close at quit is connected only then. The number of attempts and the retry pause are
    // read at this moment and passed on once.
    static LogserverManager *instance = [] {
        const OnlineConfig config = OnlineConfig::current();
        auto *manager = new LogserverManager(std::make_unique<SupportServerBackend>(),
                                             LogServerClient::Timings{config.attempts, config.retryPause});
        // The records asked for until the end (the close record among them) are stored
        // before the process goes; the outbox sends them at the next start at the latest.
        if (QCoreApplication *app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [manager] { manager->close(); });
        return manager;
    }();
    return *instance;
}

LogserverManager::LogserverManager(std::unique_ptr<LogServerBackend> backend, LogServerClient::Timings timings)
    : m_client(std::move(backend), timings)
{
}

LogserverManager::~LogserverManager() = default;

int LogserverManager::installLogServer(const QString &configFolder)
{
    // Comes before the log line, which already asks the client for the machine identity.
    m_client.install(configFolder);
    LOG_INFO(QStringLiteral("QEXmid is :%1").arg(QEXMid()));
    return 0;
}

void LogserverManager::serverLogInstall(int kind, const QString &version, const QString &url, CommitDone committed)
{
    m_client.installRecord(kind, version, url, std::move(committed));
}

void LogserverManager::serverLogRecord(int kind, const QString &categoryCode, const QString &logCode,
                                       const QString &logData, const QString &extendData, const QStringList &files,
                                       CommitDone committed)
{
    m_client.eventRecord(kind, categoryCode, logCode, logData, extendData, files, std::move(committed));
}

void LogserverManager::serverLogOperate(const QString &operation, const QString &eventCode, const QString &operateMsg,
                                        CommitDone committed)
{
    m_client.operationRecord(operation, eventCode, operateMsg, std::move(committed));
}

void LogserverManager::serverLogOpenUrl(const QString &url)
{
    m_client.openUrl(url);
}

QString LogserverManager::networkErrorMessage()
{
    // Reads "network error, please try again". It is the same for each kind of failure; the
    // specific reason goes into Failure::cause.
    return QStringLiteral("网络错误请重试");
}

void LogserverManager::postHttpData(const QString &path, const QVariant &para,
                                    std::function<void(const QVariantMap &)> success,
                                    std::function<void(const QString &)> failure)
{
    // The lambda takes a Failure, which selects the other overload instead of calling this one
    // again. Callers choose in the same way, so a lambda whose parameter accepts both types would
    // be ambiguous. `failure` must be set: calling an empty std::function throws.
    postHttpData(path, para, std::move(success), [failure](const Failure &failed) { failure(failed.message); });
}

void LogserverManager::postHttpData(const QString &path, const QVariant &para,
                                    std::function<void(const QVariantMap &)> success,
                                    std::function<void(const Failure &)> failure)
{
    // Each reply runs one of the two callbacks. The type is tested first because toMap() on
    // another type gives an empty map, which would pass for a successful empty answer. The cause
    // prefers the client's own error: a reply of [1,2] without an error gives "the answer is not a
    // JSON object", and no value at all gives "no answer".
    m_client.request(path, JsonVariant::write(para), [success, failure](const LogServerClient::Reply &result) {
        if (result.value && result.value->typeId() == QMetaType::QVariantMap)
            success(result.value->toMap());
        else
            failure({networkErrorMessage(), !result.error.isEmpty() ? result.error
                                            : result.value ? QStringLiteral("the answer is not a JSON object")
                                                           : QStringLiteral("no answer")});
    });
}

QString LogserverManager::QEXMid()
{
    return m_client.machineIdentity();
}

bool LogserverManager::isQEXMidValid()
{
    return m_client.isMachineIdentityValid();
}

void LogserverManager::closeAsync(std::function<void()> closed)
{
    m_client.closeAsync(std::move(closed));
}

std::chrono::milliseconds LogserverManager::closeBound()
{
    // Taken from the outbox, so a caller's wait follows along when the outbox's own bound changes.
    return LogServerOutboxRunner::kFinishBound;
}

void LogserverManager::close()
{
    m_client.close();
}
