#pragma once

#include "account/UserInfoModel.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class ZXPushManager;
class ZXTokenManager;

// The owner of the signed-in user's session: the token store, the stored user record and
// the push channel. It logs a user in from a token dictionary (whatever produced it),
// restores the session at start, logs out, and ends the session when the server or the
// push channel says it ended elsewhere, showing why.
//
// Persistent state beside the tokens: "userInfo.plist" in the configuration folder (written
// atomically) and the user defaults "kUserDefaultsKeyUserId", "kUserDefaultsKeyLastLoginUser"
// and "kUserDefaultsKeyCountryCodes".
//
// Notifications (object nil): "kNotificationUserManagerDidGetUserToken" (tokens stored,
// before the record is fetched) and "kNotificationUserManagerDidGetUserInfo" (a record was
// fetched and stored), both posted later on the main thread; "kNotificationUserLoginStatusChanged"
// at the end of every log-in attempt with {"success", "message"} (also of a successful
// restore at start, so the title bars show the restored user), and without user info after
// an explicit log-out. Every log-in attempt ends with that notification unless a newer
// attempt replaced it: one that a log-out interrupted (also the log-out its own record
// fetch caused, such as a token the server no longer renews) ends as a failure.
//
// Every push message that leads to a request is coalesced the same way, however many the
// server sends: one request under way and at most one more waiting behind it.
//   "notify.userinfo" for the signed-in user fetches the record again (the one after
//   sees every change notified meanwhile);
//   "init" binds the channel's client id to the session (the one after binds the newest
//   id; an id bound to the session already, on the same connection, is not bound again);
//   "notify.logon" logs the user in with its tokens (the one after takes the newest
//   message; those in between are dropped; tokens of the session in place change nothing);
//   "notify.logoff" ends the session once: after it there is no token left to match.
//
// A user record reply of the wrong shape (not an object, a field of the wrong type) is a
// failure and leaves the stored record as it was.
//
// The stored record is read off the main thread when the manager is made; until it arrives
// (and when the file is missing, unreadable or too large) there is no stored record. A
// record saved or removed meanwhile wins over the one read.
//
// A start without network keeps the stored session: when the record cannot be fetched
// because no answer came (code -1) the stored tokens stay for the next start, and this run
// is signed out (no token is sent, isUserLogin() is false). Only a refusal by the server
// removes them.
//
// Main thread only.
class ZXUserManager : public QObject
{
    Q_OBJECT
public:
    static const QString kNotificationUserLoginStatusChanged;
    static const QString kNotificationUserManagerDidGetUserToken;
    static const QString kNotificationUserManagerDidGetUserInfo;
    static const QString kUserDefaultsKeyUserId;
    static const QString kUserDefaultsKeyLastLoginUser;
    static const QString kUserDefaultsKeyCountryCodes;
    static const QString kUserInfoFileName; // "userInfo.plist"

    using Finished = std::function<void(bool ok, const QVariant &object)>;
    using Callback = std::function<void(bool success)>;

    // What the manager makes for itself; tests give their own.
    struct Collaborators
    {
        std::function<std::unique_ptr<ZXTokenManager>()> tokenManager; // default: over the Secret Service
        std::function<std::unique_ptr<ZXPushManager>()> pushManager;   // default: the push server of the settings
        std::function<QString()> configFolder;                         // default: AppConfig's
    };

    explicit ZXUserManager(QObject *parent = nullptr);
    explicit ZXUserManager(Collaborators collaborators, QObject *parent = nullptr);
    ~ZXUserManager() override;

    // The process's manager, made on first use (after the configuration is loaded).
    static ZXUserManager &sharedInstance();
    static bool hasSharedInstance();
    // Makes `manager` (owned by the caller) the process's manager; null forgets it (tests).
    static void setSharedInstance(ZXUserManager *manager);

    ZXTokenManager &tokenManager() { return *m_tokenManager; }
    ZXPushManager &pushManager() { return *m_pushManager; }
    const std::optional<UserInfoModel> &userInfo() const { return m_userInfo; }

    // Session.
    void setupManager();
    void userAutoLoginWithCallback(Callback callback);
    // Tokens that ZXTokenManager::isValidLogin() refuses change nothing: the attempt ends
    // at once as a failure, and what was stored stays.
    void userLogin(const QVariantMap &tokens, bool autoLogin);
    void userDidLogin();
    void userLogout();
    void forceLogout();
    void userLogoff(const QString &reason);
    // On failure `block` gets the failure dictionary ({"code", "message", ...}).
    void requestVisitorLoginWithFinishedBlock(Finished block);

    // Queries.
    bool isUserLogin() const;
    bool isVisitorLogin() const;
    QString getAccessToken() const;
    QString getUserId() const;
    // The last restore found no answer and kept the stored session for the next start.
    bool isStoredSessionKept() const { return m_sessionKept; }

    // User record.
    void requestUserInfoWithFinishedBlock(Finished block);
    std::optional<UserInfoModel> getUserInfo() const;
    void saveUserInfo(const UserInfoModel &model);
    void removeUserInfo();
    QString getLastLoginUser() const;
    // A null text removes it.
    void saveLastLoginUser(const QString &text);
    // Asks the server for the country codes and keeps what usableCountryCodes() takes of
    // its answer (read off the main thread); an answer with nothing usable is not kept.
    void requestCountryCodes();
    // The stored codes when they are usable, else an invalid value.
    QVariant getCountryCodes() const;
    // Stores what usableCountryCodes() takes of `codes`; an invalid value, or one without a
    // usable entry, removes them.
    void saveCountryCodes(const QVariant &codes);
    // What the forms use of a country-code list: at most kMaxCountryCodes entries
    // {"code", "name", "country"}, all texts, "code" 1-8 digits (a leading "+" dropped,
    // numbers taken as their digits), the names cut to kMaxCountryNameChars. Entries of
    // another shape are left out; nothing when the value is no list or no entry is usable.
    static std::optional<QVariantList> usableCountryCodes(const QVariant &codes);
    static constexpr int kMaxCountryCodes = 300;
    static constexpr int kMaxCountryNameChars = 64;

    // Push binding and log-out request.
    void bindPushToken();
    void requestUserLogout();

    QString userInfoFilePath() const;
    // Whether the stored record was read (or found missing or refused) since the start.
    bool isStoredRecordRead() const { return m_storedRecordRead; }

signals:
    // The stored record was read off the main thread (whatever it held).
    void storedRecordRead();

private:
    void readStoredRecord();
    void observe();
    // The push channel said the record changed: fetch it, coalescing notices.
    void refreshUserInfoForPush();
    // The push channel's log-on, coalescing messages.
    void logInForPush(const QVariantMap &message);
    // userLogin() with `finished` called once the attempt is over (also when a newer
    // attempt replaced it, or at once when the tokens are refused).
    void logIn(const QVariantMap &tokens, bool autoLogin, std::function<void()> finished);
    void finishAutoLogin(const Callback &callback);
    bool hasSession() const;
    static void postLater(const QString &name, const QVariantMap &userInfo = {});

    Collaborators m_collaborators;
    std::unique_ptr<ZXTokenManager> m_tokenManager;
    std::unique_ptr<ZXPushManager> m_pushManager;
    std::optional<UserInfoModel> m_userInfo;
    bool m_sessionKept = false;
    quint64 m_loginGeneration = 0; // a newer log-in or log-out makes older answers stale
    quint64 m_loginAttempt = 0;    // a newer log-in attempt takes over the report of an older one
    quint64 m_recordGeneration = 0; // a record saved or removed makes the stored one read stale
    bool m_storedRecordRead = false;
    bool m_pushRefreshRunning = false; // a fetch for a push notice is under way
    bool m_pushRefreshPending = false; // and another notice came meanwhile
    bool m_pushLogonRunning = false;   // a log-in from a push message is under way
    std::optional<QVariantMap> m_pushLogonPending; // the newest log-on that came meanwhile
    bool m_bindRunning = false;        // a binding of the push client id is under way
    bool m_bindPending = false;        // and another was asked for meanwhile
    // The client id and access token of the binding under way or made (until the
    // connection closes or the binding fails).
    std::optional<std::pair<QString, QString>> m_bound;
};
