/*
 * Sends the log-in requests and hands their outcome to callbacks and to the shared user manager.
 * For a QR code, the key from the reply is stored and then either polled by a timer or left to the
 * push channel. A generation number ties each poll answer to the run that asked for it, so
 * stopping or restarting makes older answers harmless. Account and visitor log-ins are single
 * requests without polling.
 */
#include "account/LoginViewModel.h"

#include "account/UserCenterService.h"
#include "account/ZXPushManager.h"
#include "account/ZXUserManager.h"
#include "platform/core/Log.h"

#include <QPointer>

namespace {

// One value shared by all models, kept inside a function so that it is initialised at first use.
// It is returned by reference because the setter assigns through it.
std::chrono::milliseconds &pollInterval()
{
    static std::chrono::milliseconds interval = LoginViewModel::kDefaultPollInterval;
    return interval;
}

// A reply that is not a map converts to an empty one, so the message is then empty and no error is
// raised.
QString messageOf(const QVariant &failure) { return failure.toMap().value(QStringLiteral("message")).toString(); }

// A missing code reads as 0, which differs from kKeyExpiredCode, so polling goes on after such a
// failure.
qint64 codeOf(const QVariant &failure) { return failure.toMap().value(QStringLiteral("code")).toLongLong(); }

} // namespace

// The timer is set up but not started. It repeats, and its first request goes out one whole
// interval after startPolling, 3000 ms by default.
LoginViewModel::LoginViewModel(QObject *parent)
    : QObject(parent)
{
    m_pollingTimer.setInterval(pollInterval());
    connect(&m_pollingTimer, &QTimer::timeout, this, &LoginViewModel::pollingLoginStatus);
}

LoginViewModel::~LoginViewModel()
{
    if (isPolling())
        stopPolling();
}

void LoginViewModel::setDefaultPollInterval(std::chrono::milliseconds interval) { pollInterval() = interval; }

std::chrono::milliseconds LoginViewModel::defaultPollInterval() { return pollInterval(); }

// Requests a code for this device's push client id. If the model is deleted before the reply,
// neither callback is called.
void LoginViewModel::loadWeChatQRCode(std::function<void(const QVariantMap &)> success,
                                      std::function<void(const QString &)> failure)
{
    const QString clientId = ZXUserManager::sharedInstance().pushManager().clientId();
    // Recorded at the time of the request: without a client id there is no push route for this
    // code, and setQrCodeKey will poll whatever the channel's state is by then.
    m_shouldPollingStatus = clientId.isEmpty();
    QPointer<LoginViewModel> self(this);
    UserCenterService::requestWeChatQRCode(clientId, [self, success, failure](bool ok, const QVariant &object) {
        if (!self)
            return;
        if (ok) {
            const QVariantMap result = object.toMap();
            // Goes before the callback, so polling is already decided when the caller shows the
            // code.
            self->setQrCodeKey(result.value(QStringLiteral("key")).toString());
            if (success)
                success(result);
            return;
        }
        LOG_ERROR(QStringLiteral("load WeChat QRCode error:%1").arg(messageOf(object)));
        if (failure)
            failure(messageOf(object));
    });
}

void LoginViewModel::setQrCodeKey(const QString &key)
{
    m_qrCodeKey = key;
    if (m_shouldPollingStatus) {
        startPolling();
        return;
    }
    // A client id existed at the request, but the channel may have dropped since. It is checked
    // again here, and a lost connection or an id now empty falls through to polling.
    ZXPushManager &push = ZXUserManager::sharedInstance().pushManager();
    if (push.isServerConnected() && !push.clientId().isEmpty()) {
        // The log-in arrives on the push channel; an older poll has nothing left to ask.
        if (isPolling())
            stopPolling();
        return;
    }
    startPolling();
}

void LoginViewModel::startPolling()
{
    LOG_INFO(QStringLiteral("start polling qrcode login status."));
    if (isPolling())
        stopPolling();
    // Only equality with the current number matters, not its size. A first start goes from 0 to 1;
    // a restart goes through stopPolling to 2 and then to 3, so an answer that carries 1 is
    // dropped.
    ++m_pollGeneration;
    m_pollingTimer.start();
}

void LoginViewModel::stopPolling()
{
    LOG_INFO(QStringLiteral("stop polling qrcode login status."));
    // Stopping the timer does not recall a request already sent. Raising the number makes its
    // answer stale.
    ++m_pollGeneration;
    m_pollingTimer.stop();
}

void LoginViewModel::pollingLoginStatus()
{
    LOG_INFO(QStringLiteral("polling qrcode login status."));
    QPointer<LoginViewModel> self(this);
    // Taken when the request goes out, to be compared when the answer comes in.
    const quint64 generation = m_pollGeneration;
    // The timer does not wait for answers, so several requests can be under way. The first answer
    // with a token stops the poll, which makes the others stale, and the user is logged in once.
    UserCenterService::requestWeChatLoginStatus(m_qrCodeKey, [self, generation](bool ok, const QVariant &object) {
        // The reply carries tokens: only its outcome reaches the log.
        LOG_INFO(QStringLiteral("polling qrcode login response %1.")
                     .arg(ok ? QStringLiteral("success")
                             : QStringLiteral("{code: %1, message: %2}").arg(codeOf(object)).arg(messageOf(object))));
        if (!self || generation != self->m_pollGeneration)
            return; // the poll stopped or restarted with another key meanwhile
        if (ok) {
            const QVariant token = object.toMap().value(QStringLiteral("token"));
            if (token.typeId() != QMetaType::QVariantMap)
                return; // no log-in yet: keep polling
            ZXUserManager &manager = ZXUserManager::sharedInstance();
            self->stopPolling();
            // The second argument is the automatic log-in choice. A QR log-in has no such box to
            // tick and passes true.
            manager.userLogin(token.toMap(), true);
            // No account name was typed, so an empty one is saved.
            manager.saveLastLoginUser(QString());
            return;
        }
        // Other failures, such as a lost connection, leave the timer running, and the next tick
        // tries again.
        if (codeOf(object) == kKeyExpiredCode)
            self->stopPolling(); // the key will never log anyone in
    });
}

// Logs in with an account and password. The user manager gets the tokens even if this model is
// deleted meanwhile; only the two callbacks depend on it still being alive.
void LoginViewModel::loginWithParams(const QVariantMap &params, std::function<void(const QVariantMap &)> success,
                                     std::function<void(const QString &)> failure)
{
    const QString account = params.value(QStringLiteral("account")).toString();
    const QString country = params.value(QStringLiteral("country")).toString();
    const bool autoLogin = params.value(QStringLiteral("autologin")).toBool();
    QPointer<LoginViewModel> self(this);
    UserCenterService::requestLogin(
        account, params.value(QStringLiteral("password")).toString(), country,
        [self, account, country, autoLogin, success, failure](bool ok, const QVariant &object) {
            if (ok) {
                const QVariantMap tokens = object.toMap();
                ZXUserManager &manager = ZXUserManager::sharedInstance();
                manager.userLogin(tokens, autoLogin);
                // Country "+86" and account "555" are saved as "+86,555"; without a country it is
                // just "555". Passing both texts in one arg call keeps a "%2" inside the first
                // from being replaced.
                manager.saveLastLoginUser(country.isEmpty() ? account
                                                            : QStringLiteral("%1,%2").arg(country, account));
                if (self && success)
                    success(tokens);
                return;
            }
            LOG_ERROR(QStringLiteral("login with params error:%1").arg(messageOf(object)));
            if (self && failure)
                failure(messageOf(object));
        });
}

// With a user id and an access token at hand, success is called at once, before this method
// returns, and nothing is sent. Otherwise the user manager makes the request, and the callbacks
// run even if this model is gone by then.
void LoginViewModel::visitorLoginWithSuccess(std::function<void(const QVariant &)> success,
                                             std::function<void(const QVariant &)> failure)
{
    ZXUserManager &manager = ZXUserManager::sharedInstance();
    if (!manager.getUserId().isEmpty() && !manager.getAccessToken().isEmpty()) {
        if (success)
            success(QVariant());
        return;
    }
    manager.requestVisitorLoginWithFinishedBlock([success, failure](bool ok, const QVariant &object) {
        if (ok) {
            if (success)
                success(object);
            return;
        }
        const QVariantMap reply = object.toMap();
        LOG_ERROR(QStringLiteral("login with params error:%1 %2")
                      .arg(reply.value(QStringLiteral("code")).toString(), messageOf(object)));
        if (failure)
            failure(object);
    });
}
