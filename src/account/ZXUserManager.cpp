/*
 * Holds one session together from three parts: tokens in the token manager, a user record kept in
 * memory and on disk, and a push channel bound to the access token. A log-in clears the old
 * session, stores the tokens, fetches the record and posts the outcome; a restore at start does
 * the same from stored tokens, and both log-out paths end in forceLogout(). Answers arrive
 * asynchronously, so each request remembers a counter and its answer is dropped or reported as
 * failed when the counter has moved on. Notifications and alerts are queued on the application
 * object, so observers run after the state change that caused them is complete.
 */
#include "account/ZXUserManager.h"

#include "account/UserCenterService.h"
#include "account/UserSettingControlModel.h"
#include "account/WebSocketUtility.h"
#include "account/ZXPushManager.h"
#include "account/ZXRequestService.h"
#include "account/ZXTokenManager.h"
#include "appcore/AppConfig.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/ShutdownSequence.h"
#include "platform/core/UserDefaults.h"
#include "shell/base/JsonVariant.h"
#include "shell/base/RemoteReply.h"
#include "uikit/ZXLocalization.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QScopeGuard>

#include <algorithm>
#include <utility>

const QString ZXUserManager::kNotificationUserLoginStatusChanged = QStringLiteral("kNotificationUserLoginStatusChanged");
const QString ZXUserManager::kNotificationUserManagerDidGetUserToken =
    QStringLiteral("kNotificationUserManagerDidGetUserToken");
const QString ZXUserManager::kNotificationUserManagerDidGetUserInfo =
    QStringLiteral("kNotificationUserManagerDidGetUserInfo");
const QString ZXUserManager::kUserDefaultsKeyUserId = QStringLiteral("kUserDefaultsKeyUserId");
const QString ZXUserManager::kUserDefaultsKeyLastLoginUser = QStringLiteral("kUserDefaultsKeyLastLoginUser");
const QString ZXUserManager::kUserDefaultsKeyCountryCodes = QStringLiteral("kUserDefaultsKeyCountryCodes");
const QString ZXUserManager::kUserInfoFileName = QStringLiteral("userInfo.plist");

namespace {

// Not an owning pointer: the manager made by sharedInstance() belongs to qApp, one given to
// setSharedInstance() to its caller. The destructor clears it in both cases.
ZXUserManager *g_shared = nullptr;
// The manager that installed the token provider last. With two managers, A then B, destroying A
// must leave B's provider in place, so the destructor compares against this first.
ZXUserManager *g_tokenProviderOwner = nullptr;

UserDefaults &defaults()
{
    return UserDefaults::standardUserDefaults();
}

// A failure that is no map, or has no "code", gives 0. finishAutoLogin() keeps the stored session
// on -1 alone, so such a failure ends it.
qint64 codeOf(const QVariant &failure)
{
    return failure.toMap().value(QStringLiteral("code")).toLongLong();
}

// "code message" of a failure, for a log line (never a request's parameters).
QString describeFailure(const QVariant &failure)
{
    const QVariantMap map = failure.toMap();
    return QStringLiteral("%1 %2").arg(map.value(QStringLiteral("code")).toString(),
                                       map.value(QStringLiteral("message")).toString());
}

// Which alert tells the user why the session ended.
enum class LogoffAlert { None, LoggedInElsewhere, TokenExpired, PasswordChanged };

// The match is exact and case-sensitive. None also means "no reason to end the session":
// userLogoff() does nothing for it, so a new server reason has to be added here before it can log
// anyone off.
LogoffAlert alertForReason(const QString &reason)
{
    if (reason == QLatin1String("new_login"))
        return LogoffAlert::LoggedInElsewhere;
    if (reason == QLatin1String("new_token") || reason == QLatin1String("refresh_expired")
        || reason == QLatin1String("logout"))
        return LogoffAlert::TokenExpired;
    if (reason == QLatin1String("new_password") || reason == QLatin1String("reset_password"))
        return LogoffAlert::PasswordChanged;
    return LogoffAlert::None;
}

} // namespace

ZXUserManager::ZXUserManager(QObject *parent)
    : ZXUserManager(Collaborators{}, parent)
{
}

ZXUserManager::ZXUserManager(Collaborators collaborators, QObject *parent)
    : QObject(parent)
    , m_collaborators(std::move(collaborators))
{
    // Each empty factory gets its default here, so the rest of the class can call them without a
    // check; calling an empty std::function throws.
    if (!m_collaborators.tokenManager)
        m_collaborators.tokenManager = [] { return std::make_unique<ZXTokenManager>(); };
    if (!m_collaborators.pushManager)
        m_collaborators.pushManager = [] { return std::make_unique<ZXPushManager>(); };
    if (!m_collaborators.configFolder)
        m_collaborators.configFolder = [] { return AppConfig::sharedInstance().configFolderPath(); };
    m_tokenManager = m_collaborators.tokenManager();
    m_pushManager = m_collaborators.pushManager();
    // Has to follow the configFolder default above, because userInfoFilePath() calls that factory
    // to find the file.
    readStoredRecord();

    // Bearer requests sign with this manager's store, and with none while the stored
    // session is kept for the next start.
    g_tokenProviderOwner = this;
    // The provider looks at m_sessionKept on each call, so keeping or dropping the stored session
    // takes effect without installing it again.
    ZXRequestService::setTokenManagerProvider([self = QPointer<ZXUserManager>(this)]() -> ZXOAuthTokenManager * {
        if (!self || self->m_sessionKept)
            return nullptr;
        return self->m_tokenManager.get();
    });
    observe();
}

ZXUserManager::~ZXUserManager()
{
    // The observers registered in observe() capture a bare `this`, so they have to go before the
    // object does.
    NotificationCenter::defaultCenter().removeObserver(this);
    if (g_tokenProviderOwner == this) {
        ZXRequestService::setTokenManagerProvider({});
        g_tokenProviderOwner = nullptr;
    }
    if (g_shared == this)
        g_shared = nullptr;
}

ZXUserManager &ZXUserManager::sharedInstance()
{
    // g_shared is set after the constructor returns. Code reached from the constructor must not
    // call sharedInstance(), or it would find null and build a second manager.
    if (!g_shared)
        g_shared = new ZXUserManager(qApp); // kept for the life of the process
    return *g_shared;
}

bool ZXUserManager::hasSharedInstance()
{
    return g_shared != nullptr;
}

void ZXUserManager::setSharedInstance(ZXUserManager *manager)
{
    // The manager that was set before is neither deleted nor told; it merely stops being the
    // shared one.
    g_shared = manager;
}

namespace {

// Where the stored user record is read (a disk read, off the main thread): never destroyed,
// drained by the application's shutdown.
DispatchQueue &recordQueue()
{
    // A static reference has no destructor to run at exit, and the queue is made once, on the
    // first call.
    static DispatchQueue &queue = makeProcessQueue(QStringLiteral("user.record"));
    return queue;
}

} // namespace

void ZXUserManager::readStoredRecord()
{
    const QString path = userInfoFilePath();
    if (path.isEmpty()) {
        // Without a folder the flag is set at once and storedRecordRead() is not emitted, so a
        // caller should ask isStoredRecordRead() before it waits for the signal.
        m_storedRecordRead = true;
        return;
    }
    // Lets the answer see whether the record changed during the read. Taken at 0, it no longer
    // matches once saveUserInfo() or removeUserInfo() has raised the counter to 1, and the older
    // file content is then ignored.
    const quint64 generation = m_recordGeneration;
    recordQueue().async([self = QPointer<ZXUserManager>(this), path, generation] {
        std::optional<UserInfoModel> stored = UserInfoModel::readFromFile(path);
        // Goes through qApp because `self` may be gone by now; the QPointer is tested on the main
        // thread, where the manager lives, and not on the queue's thread.
        QMetaObject::invokeMethod(
            qApp,
            [self, stored = std::move(stored), generation] {
                if (!self)
                    return;
                if (generation == self->m_recordGeneration)
                    self->m_userInfo = stored;
                // Set and signalled for a stale read too, since waiting code needs to know that
                // the read is over, not that its result was used.
                self->m_storedRecordRead = true;
                emit self->storedRecordRead();
            },
            Qt::QueuedConnection);
    });
}

void ZXUserManager::observe()
{
    NotificationCenter &center = NotificationCenter::defaultCenter();
    center.addObserver(ZXRequestService::kNotificationRefreshTokenExpired, this, [this](const Notification &n) {
        // "new_password" passes through and shows its own alert, while an empty or unknown reason
        // becomes "refresh_expired"; without that change userLogoff() would ignore it and leave a
        // dead session in place.
        QString reason = n.userInfo.value(QStringLiteral("reason")).toString();
        // The server refused the session's renewal: whatever reason it names (or none), the
        // session is over and every further request would fail.
        if (alertForReason(reason) == LogoffAlert::None)
            reason = QStringLiteral("refresh_expired");
        userLogoff(reason);
    });
    center.addObserver(ZXPushManager::kNotificationPushServerMessageInit, this,
                       [this](const Notification &) { bindPushToken(); });
    // A new connection is bound anew, whatever id the server gives it.
    center.addObserver(WebSocketUtility::kNotificationWebSocketDidClose, this,
                       [this](const Notification &) { m_bound.reset(); });
    center.addObserver(ZXPushManager::kNotificationPushServerMessageLogon, this,
                       [this](const Notification &n) { logInForPush(n.userInfo); });
    center.addObserver(ZXPushManager::kNotificationPushServerMessageLogoff, this, [this](const Notification &n) {
        // With no token there is nothing to end, and an empty entry in the server's list would
        // otherwise equal the empty current token.
        const QString current = getAccessToken();
        if (current.isEmpty())
            return;
        const QVariantList tokens = n.userInfo.value(QStringLiteral("access_tokens")).toList();
        for (const QVariant &token : tokens)
            if (token.toString() == current) {
                userLogoff(n.userInfo.value(QStringLiteral("disable_reason")).toString());
                return;
            }
    });
    center.addObserver(ZXPushManager::kNotificationPushServerMessageUserInfo, this, [this](const Notification &n) {
        const QString qwuid = n.userInfo.value(QStringLiteral("qwuid")).toString();
        // The empty id is ruled out first because a record without a qwuid reads as empty here and
        // would match a notice that names nobody.
        if (!qwuid.isEmpty() && m_userInfo && m_userInfo->qwuid.value_or(QString()) == qwuid)
            refreshUserInfoForPush();
    });
}

void ZXUserManager::refreshUserInfoForPush()
{
    // One fetch at a time, and at most one more after it, however many notices arrive:
    // the one after it sees every change notified meanwhile.
    if (m_pushRefreshRunning) {
        m_pushRefreshPending = true;
        return;
    }
    // Cleared by the block below and nowhere else, so requestUserInfoWithFinishedBlock() must call
    // its block on every path while the manager lives; a path that skipped it would stop all later
    // refreshes.
    m_pushRefreshRunning = true;
    requestUserInfoWithFinishedBlock([self = QPointer<ZXUserManager>(this)](bool, const QVariant &) {
        if (!self)
            return;
        // Cleared before the next call, which would otherwise see a running fetch and just mark
        // itself pending again. Three notices during one fetch thus lead to one further fetch.
        self->m_pushRefreshRunning = false;
        if (std::exchange(self->m_pushRefreshPending, false))
            self->refreshUserInfoForPush();
    });
}

void ZXUserManager::logInForPush(const QVariantMap &message)
{
    // One log-in at a time, and at most the newest message after it: a server repeating
    // its log-on does not start a fetch of the record for each.
    if (m_pushLogonRunning) {
        m_pushLogonPending = message;
        return;
    }
    // The session of these tokens is the one in place: nothing to log in.
    const QString access = message.value(QStringLiteral("access_token")).toString();
    // Both tokens have to match, so a message with the same access token but a new refresh token
    // still logs in. A visitor session does not count as logged in here and is always replaced.
    if (isUserLogin() && !access.isEmpty() && access == getAccessToken()
        && message.value(QStringLiteral("refresh_token")).toString() == m_tokenManager->getRefreshToken())
        return;
    // The null text makes saveLastLoginUser() remove the stored name.
    if (message.value(QStringLiteral("method")).toString() == QLatin1String("wechat"))
        saveLastLoginUser(QString());
    m_pushLogonRunning = true;
    logIn(message, true, [self = QPointer<ZXUserManager>(this)] {
        if (!self)
            return;
        self->m_pushLogonRunning = false;
        // The waiting message passes all the checks again, so one that repeats the tokens just
        // logged in ends there without a request.
        if (std::optional<QVariantMap> next = std::exchange(self->m_pushLogonPending, std::nullopt))
            self->logInForPush(*next);
    });
}

void ZXUserManager::postLater(const QString &name, const QVariantMap &userInfo)
{
    // Queued calls to one receiver run in the order they were made, and logIn() and userLogoff()
    // rely on this for the order in which observers see events.
    QMetaObject::invokeMethod(
        qApp, [name, userInfo] { NotificationCenter::defaultCenter().post(name, nullptr, userInfo); },
        Qt::QueuedConnection);
}

// Session ---------------------------------------------------------------------------------

void ZXUserManager::setupManager()
{
    m_pushManager->start();
    // Stored codes of the wrong shape (or too many, as an earlier version kept them) are
    // replaced: by the usable part, or by asking the server again.
    const QVariant stored = defaults().objectForKey(kUserDefaultsKeyCountryCodes);
    const std::optional<QVariantList> usable = usableCountryCodes(stored);
    // Three outcomes: nothing usable drops the stored value and asks the server; a usable list
    // that differs from the stored one, such as "+86" which becomes "86", is written back; an
    // identical list costs neither a write nor a request.
    if (!usable) {
        if (stored.isValid())
            saveCountryCodes(QVariant());
        requestCountryCodes();
    } else if (stored != QVariant(*usable)) {
        saveCountryCodes(*usable);
    }
}

void ZXUserManager::userAutoLoginWithCallback(Callback callback)
{
    // The stored tokens arrive from the Secret Service asynchronously.
    if (!m_tokenManager->isLoaded()) {
        // The slot needs its own connection handle to disconnect itself, and connect() returns
        // that handle after the lambda is built, hence the shared holder. Disconnecting first
        // makes it run once, so a later loaded() cannot start another restore.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(m_tokenManager.get(), &ZXTokenManager::loaded, this, [this, callback, connection] {
            disconnect(*connection);
            finishAutoLogin(callback);
        });
        return;
    }
    finishAutoLogin(callback);
}

void ZXUserManager::finishAutoLogin(const Callback &callback)
{
    const auto answer = [callback](bool success) {
        if (callback)
            callback(success);
    };
    // No usable token is the ordinary signed-out start: the callback hears false, and nothing is
    // cleared or posted.
    if (!m_tokenManager->isTokenValid()) {
        answer(false);
        return;
    }
    const quint64 generation = m_loginGeneration;
    // The bare `this` relies on requestUserInfoWithFinishedBlock(), which does not run its block
    // once the manager is gone.
    requestUserInfoWithFinishedBlock([this, answer, generation](bool ok, const QVariant &object) {
        // Has to come before the code is looked at. A record made stale by a new log-in is
        // reported as -1, which the branch below would take for "no answer" and so mute the new
        // session.
        if (generation != m_loginGeneration) {
            answer(isUserLogin()); // a log-in or log-out came first: it decides
            return;
        }
        if (ok) {
            userDidLogin();
            // The windows built before the restore show the user as after any log-in.
            postLater(kNotificationUserLoginStatusChanged,
                      {{QStringLiteral("success"), true}, {QStringLiteral("message"), QString()}});
            answer(true);
            return;
        }
        // A reply whose shape UserInfoModel refuses also arrives as -1, so it too keeps the stored
        // session.
        if (codeOf(object) == -1) {
            // No answer: keep the stored session for the next start; this run is signed out.
            LOG_WARN(QStringLiteral("user info not fetched (%1): the stored session is kept for the next start")
                         .arg(describeFailure(object)));
            // From here getAccessToken() is empty and the token provider gives null, though the
            // tokens stay stored. forceLogout() lifts this, and logIn() calls it before it saves
            // new tokens.
            m_sessionKept = true;
            // Memory only: the file and the stored user id stay for the next start, unlike with
            // removeUserInfo().
            m_userInfo.reset();
        } else {
            forceLogout();
        }
        answer(false);
    });
}

void ZXUserManager::userLogin(const QVariantMap &tokens, bool autoLogin)
{
    logIn(tokens, autoLogin, {});
}

void ZXUserManager::logIn(const QVariantMap &tokens, bool autoLogin, std::function<void()> finished)
{
    const auto finish = [finished] {
        if (finished)
            finished();
    };
    if (!ZXTokenManager::isValidLogin(tokens)) {
        // Whatever sent them (a reply, the push channel), tokens that cannot make a session
        // leave the current one alone; the page that waits for the attempt hears why.
        LOG_ERROR(QStringLiteral("user login failed: the tokens received are not valid; the session is kept"));
        postLater(kNotificationUserLoginStatusChanged,
                  {{QStringLiteral("success"), false},
                   {QStringLiteral("message"), ZXLocalizedString(QStringLiteral("response object is nil"))}});
        finish();
        return;
    }
    // Comes after the validity check, so refused tokens cost nobody a session, and before the new
    // tokens are saved, which it would otherwise clear.
    forceLogout();
    // Tells a replaced attempt from an interrupted one. Say log-in A runs as attempt 1, generation
    // 1. A second log-in makes them 2 and 2, and A stays silent; a log-out makes the generation 2
    // but leaves the attempt at 1, and A reports a failure.
    const quint64 attempt = ++m_loginAttempt;
    m_tokenManager->saveTokenWithDic(tokens, autoLogin);
    postLater(kNotificationUserManagerDidGetUserToken);
    // Someone signs in: the network is there, so the push channel need not wait out its delay.
    m_pushManager->reconnectNow();
    // Read after forceLogout(), which raised it; an earlier value would make every attempt look
    // interrupted.
    const quint64 generation = m_loginGeneration;
    requestUserInfoWithFinishedBlock([this, generation, attempt, finish](bool ok, const QVariant &object) {
        // Whatever follows, this attempt's request is over.
        const auto done = qScopeGuard(finish);
        if (attempt != m_loginAttempt)
            return; // a later log-in replaced this attempt and reports for it
        QString message;
        const bool interrupted = generation != m_loginGeneration;
        if (ok && !interrupted) {
            userDidLogin();
        } else {
            // A failed fetch, or a log-out in between (also one the fetch itself caused): the
            // attempt failed and the page that started it must hear so.
            ok = false;
            // Any failed fetch discards the new tokens, even one without an answer, whereas a
            // restore keeps its tokens on -1. After an interruption the session is cleared
            // already.
            if (!interrupted)
                forceLogout();
            LOG_ERROR(QStringLiteral("user login failed: %1")
                          .arg(interrupted ? QStringLiteral("the session ended while the user record was fetched")
                                           : describeFailure(object)));
            message = ZXLocalizedString(QStringLiteral("user_manager_get_userinfo_error"));
        }
        // Queued behind the record's own notification, so observers see the record first.
        postLater(kNotificationUserLoginStatusChanged, {{QStringLiteral("success"), ok}, {QStringLiteral("message"), message}});
    });
}

// Binding needs both a client id and an access token, and either may come first. An "init" that
// came before the tokens could not bind, so the log-in asks again here; a pair bound already is
// skipped.
void ZXUserManager::userDidLogin()
{
    bindPushToken();
}

void ZXUserManager::userLogout()
{
    // The server is asked while the token is still in the store, and the local log-out does not
    // wait for the answer, so it works offline too. A session kept for the next start shows no
    // token here: no request goes out, but its tokens are still cleared.
    if (!getAccessToken().isEmpty())
        requestUserLogout();
    forceLogout();
    postLater(kNotificationUserLoginStatusChanged);
}

// Clears the session silently; callers post the status change themselves where one is due. Raising
// the generation first makes every record request under way stale, so a late answer cannot bring
// the old user back.
void ZXUserManager::forceLogout()
{
    ++m_loginGeneration;
    m_sessionKept = false;
    m_tokenManager->clearToken();
    removeUserInfo();
}

void ZXUserManager::userLogoff(const QString &reason)
{
    LOG_INFO(QStringLiteral("user logoff reason:%1").arg(reason));
    // After the first log-off there is no token, so further notices about the same session show no
    // second alert.
    if (getAccessToken().isEmpty())
        return;
    const LogoffAlert alert = alertForReason(reason);
    if (alert == LogoffAlert::None)
        return;
    userLogout();
    // Queued behind the status notification from userLogout(), so the windows already show the
    // signed-out state when the alert appears.
    QMetaObject::invokeMethod(
        qApp,
        [alert] {
            UserSettingControlModel &control = UserSettingControlModel::sharedInstance();
            switch (alert) {
            case LogoffAlert::LoggedInElsewhere: control.showLogoffAlert(); break;
            case LogoffAlert::TokenExpired: control.showTokenExpiredAlert(); break;
            case LogoffAlert::PasswordChanged: control.showPasswordChangedAlert(); break;
            case LogoffAlert::None: break;
            }
        },
        Qt::QueuedConnection);
}

void ZXUserManager::requestVisitorLoginWithFinishedBlock(Finished block)
{
    UserCenterService::requestVisitorLoginWithFinished(
        [self = QPointer<ZXUserManager>(this), block](bool ok, const QVariant &object) {
            if (!self)
                return;
            if (ok) {
                self->userLogin(object.toMap(), true);
                // True means that the server answered with tokens, not that the visitor is logged
                // in: the record is fetched separately, and userLogin() reports its outcome,
                // refused tokens included, through the status notification.
                if (block)
                    block(true, object);
                return;
            }
            LOG_ERROR(QStringLiteral("visitor login error:%1").arg(describeFailure(object)));
            if (block)
                block(false, object);
        });
}

// Queries ---------------------------------------------------------------------------------

bool ZXUserManager::hasSession() const
{
    // Both parts are needed: during a log-in the tokens are there before the record, and at start
    // the record may be read from disk while no valid token exists.
    return !getAccessToken().isEmpty() && m_userInfo.has_value();
}

bool ZXUserManager::isUserLogin() const
{
    // hasSession() is tested first because m_userInfo is dereferenced after it. Without a session
    // this and isVisitorLogin() are both false, so one being false does not imply the other.
    return hasSession() && m_userInfo->regType != UserInfoModel::Visitor;
}

bool ZXUserManager::isVisitorLogin() const
{
    return hasSession() && m_userInfo->regType == UserInfoModel::Visitor;
}

QString ZXUserManager::getAccessToken() const
{
    return m_sessionKept ? QString() : m_tokenManager->getAccessToken();
}

QString ZXUserManager::getUserId() const
{
    // Read from the defaults and not from m_userInfo, so it can answer before the record is read,
    // and also while a kept session leaves isUserLogin() false.
    return defaults().stringForKey(kUserDefaultsKeyUserId);
}

// User record -----------------------------------------------------------------------------

QString ZXUserManager::userInfoFilePath() const
{
    const QString folder = m_collaborators.configFolder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(kUserInfoFileName);
}

void ZXUserManager::requestUserInfoWithFinishedBlock(Finished block)
{
    // Compared when the answer comes, so a record fetched for one user is not saved under the
    // next. The block runs on each outcome except when the manager has been destroyed.
    const quint64 generation = m_loginGeneration;
    UserCenterService::requestUserInfo(
        [self = QPointer<ZXUserManager>(this), block, generation](bool ok, const QVariant &object) {
            if (!self)
                return;
            if (!ok) {
                if (block)
                    block(false, object);
                return;
            }
            if (generation != self->m_loginGeneration) {
                // A log-in or log-out came in between: this record belongs to no session now.
                if (block)
                    block(false, ZXRequestService::failure(
                                     -1, ZXLocalizedString(QStringLiteral("user_manager_get_userinfo_error"))));
                return;
            }
            QString why;
            const std::optional<UserInfoModel> model = UserInfoModel::fromReply(object, &why);
            if (!model) {
                LOG_ERROR(QStringLiteral("user info reply refused: %1; the stored record is kept").arg(why));
                if (block)
                    block(false, ZXRequestService::failure(-1, ZXLocalizedString(QStringLiteral("response object is nil"))));
                return;
            }
            // Saved before the block runs, since blocks go on to ask isUserLogin(), which needs
            // m_userInfo. The notification is queued before the block as well, which puts it ahead
            // of anything the block posts.
            self->saveUserInfo(*model);
            postLater(kNotificationUserManagerDidGetUserInfo);
            if (block)
                block(true, object);
        });
}

// Reads the file on the calling thread at each call, and can differ from userInfo(): a kept
// session has its file but no record in memory, and without a folder the record exists in memory
// alone.
std::optional<UserInfoModel> ZXUserManager::getUserInfo() const
{
    const QString path = userInfoFilePath();
    if (path.isEmpty())
        return std::nullopt;
    return UserInfoModel::readFromFile(path);
}

void ZXUserManager::saveUserInfo(const UserInfoModel &model)
{
    // Makes a startup read still under way stale, so the older file content cannot replace this
    // record.
    ++m_recordGeneration;
    m_userInfo = model;
    defaults().setObject(model.qwuid.value_or(QString()), kUserDefaultsKeyUserId);
    defaults().synchronize();
    const QString path = userInfoFilePath();
    if (path.isEmpty())
        LOG_ERROR(QStringLiteral("%1: no configuration folder; the user record is kept in memory only")
                      .arg(QLatin1String(__func__)));
    else
        model.writeToFile(path);
}

void ZXUserManager::removeUserInfo()
{
    ++m_recordGeneration;
    m_userInfo.reset();
    const QString path = userInfoFilePath();
    // QFile::remove() also returns false for a missing file, so existence is tested first to log
    // real failures alone. The record in memory is gone either way.
    if (!path.isEmpty() && QFile::exists(path) && !QFile::remove(path))
        LOG_ERROR(QStringLiteral("%1: cannot remove %2").arg(QLatin1String(__func__), path));
    defaults().removeObjectForKey(kUserDefaultsKeyUserId);
    defaults().synchronize();
}

QString ZXUserManager::getLastLoginUser() const
{
    return defaults().stringForKey(kUserDefaultsKeyLastLoginUser);
}

void ZXUserManager::saveLastLoginUser(const QString &text)
{
    // Null and empty differ here: QString() removes the entry, while an empty text that is not
    // null is stored.
    if (text.isNull())
        defaults().removeObjectForKey(kUserDefaultsKeyLastLoginUser);
    else
        defaults().setObject(text, kUserDefaultsKeyLastLoginUser);
    defaults().synchronize();
}

void ZXUserManager::requestCountryCodes()
{
    UserCenterService::requestCountryCodesWithFinished(
        [self = QPointer<ZXUserManager>(this)](bool ok, const QVariant &object) {
            if (!self)
                return;
            // A failed request, like an answer without a usable code below, leaves the codes
            // stored earlier as they were.
            if (!ok) {
                LOG_ERROR(QStringLiteral("request country codes error:%1").arg(describeFailure(object)));
                return;
            }
            // A large answer is sorted through (and freed) off the main thread.
            auto answer = std::make_shared<QVariant>(object);
            RemoteReply::readAsync<std::optional<QVariantList>>(
                [answer] { return usableCountryCodes(std::exchange(*answer, QVariant())); }, self.data(),
                [self](const std::optional<QVariantList> &codes) {
                    if (!codes) {
                        LOG_ERROR(QStringLiteral("request country codes: the answer holds no usable code; none is kept"));
                        return;
                    }
                    self->saveCountryCodes(*codes);
                    LOG_INFO(QStringLiteral("request country codes success."));
                });
        });
}

QVariant ZXUserManager::getCountryCodes() const
{
    // Filtered again on reading, so the forms get the checked shape even if the defaults hold
    // something else.
    const QVariant stored = defaults().objectForKey(kUserDefaultsKeyCountryCodes);
    const std::optional<QVariantList> usable = usableCountryCodes(stored);
    return usable ? QVariant(*usable) : QVariant();
}

void ZXUserManager::saveCountryCodes(const QVariant &codes)
{
    // Lists that were filtered before pass through unchanged ("86" stays "86", names are already
    // short), so filtering twice does no harm.
    const std::optional<QVariantList> usable = codes.isValid() ? usableCountryCodes(codes) : std::nullopt;
    if (usable)
        defaults().setObject(*usable, kUserDefaultsKeyCountryCodes);
    else
        defaults().removeObjectForKey(kUserDefaultsKeyCountryCodes);
    defaults().synchronize();
}

std::optional<QVariantList> ZXUserManager::usableCountryCodes(const QVariant &codes)
{
    // The type must be exactly QVariantList; a value that could merely be converted to one, such
    // as a QStringList, is refused.
    if (codes.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const auto name = [](const QVariant &value) {
        // A name of another type becomes an empty text and does not cost the entry, since the code
        // alone decides whether it is usable.
        return value.typeId() == QMetaType::QString ? value.toString().left(kMaxCountryNameChars) : QString();
    };
    QVariantList usable;
    for (const QVariant &entry : codes.toList()) {
        // The limit counts entries taken, not entries seen, so unusable ones at the front do not
        // use it up.
        if (usable.size() >= kMaxCountryCodes)
            break;
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap country = entry.toMap();
        const QVariant codeValue = country.value(QStringLiteral("code"));
        QString code;
        if (codeValue.typeId() == QMetaType::QString) {
            code = codeValue.toString();
            // One plus is dropped: "+86" gives "86", while "++86" leaves "+86" and fails the digit
            // test below. A number of 0 or less leaves the code empty and fails there too.
            if (code.startsWith(QLatin1Char('+')))
                code.remove(0, 1);
        } else if (const std::optional<qint64> number = JsonVariant::integerOf(codeValue); number && *number > 0) {
            code = QString::number(*number);
        }
        // Compares with '0' to '9' because QChar::isDigit() also accepts digits of other scripts.
        // "12345678" passes; "123456789" has nine characters and is left out.
        const bool digits = !code.isEmpty() && code.size() <= 8
            && std::all_of(code.cbegin(), code.cend(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
        if (!digits)
            continue;
        // Built anew from three keys, so further fields from the server are not stored. {"code":
        // 86, "name": "X"} becomes code "86", name "X" and an empty country.
        usable.append(QVariantMap{{QStringLiteral("code"), code},
                                  {QStringLiteral("name"), name(country.value(QStringLiteral("name")))},
                                  {QStringLiteral("country"), name(country.value(QStringLiteral("country")))}});
    }
    if (usable.isEmpty())
        return std::nullopt;
    return usable;
}

// Push binding and log-out request ----------------------------------------------------------

void ZXUserManager::bindPushToken()
{
    // One binding at a time, and at most one more after it (with the client id of then):
    // a server repeating its "init" does not start a request for each.
    if (m_bindRunning) {
        m_bindPending = true;
        return;
    }
    const QString clientId = m_pushManager->clientId();
    const QString accessToken = getAccessToken();
    // Nothing is marked as running or pending here: the missing half arrives with an "init" or a
    // log-in, and both call this method again.
    if (clientId.isEmpty() || accessToken.isEmpty())
        return;
    // This connection's id is bound to this session already: nothing to ask.
    if (m_bound && m_bound->first == clientId && m_bound->second == accessToken)
        return;
    m_bindRunning = true;
    // Noted before the request and not in its answer: if the connection closes meanwhile, the
    // observer resets it, and a late success does not mark the old connection's id as bound again.
    m_bound.emplace(clientId, accessToken);
    UserCenterService::requestBindPushToken(clientId, [self = QPointer<ZXUserManager>(this)](bool ok, const QVariant &object) {
        if (ok)
            LOG_INFO(QStringLiteral("Bind push token success."));
        else
            LOG_ERROR(QStringLiteral("Bind push token failed. error:%1").arg(describeFailure(object)));
        if (!self)
            return;
        // Comes before the pending call below, which would otherwise find the failed pair noted as
        // bound and give up.
        if (!ok)
            self->m_bound.reset(); // the next "init" tries again
        self->m_bindRunning = false;
        // After a success with the same id and token, the follow-up call stops at the m_bound
        // test, so a repeated "init" costs no second request.
        if (std::exchange(self->m_bindPending, false))
            self->bindPushToken();
    });
}

void ZXUserManager::requestUserLogout()
{
    // Captures nothing of the manager, so the answer may arrive after the session, or the manager
    // itself, is gone; its result is just logged.
    UserCenterService::requestLogout([](bool ok, const QVariant &object) {
        if (ok)
            LOG_INFO(QStringLiteral("request logout success"));
        else
            LOG_ERROR(QStringLiteral("request logout error:%1").arg(describeFailure(object)));
    });
}
