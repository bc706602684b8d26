#pragma once

#include "account/UserInfoModel.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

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
// at the end of every log-in attempt with {"success", "message"}, and without user info after
// an explicit log-out.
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
        std::function<QString()> configFolder;                         // default: ConfigManager's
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
    void requestCountryCodes();
    QVariant getCountryCodes() const;
    // An invalid value removes them.
    void saveCountryCodes(const QVariant &codes);

    // Push binding and log-out request.
    void bindPushToken();
    void requestUserLogout();

    QString userInfoFilePath() const;

private:
    void observe();
    void finishAutoLogin(const Callback &callback);
    bool hasSession() const;
    static void postLater(const QString &name, const QVariantMap &userInfo = {});

    Collaborators m_collaborators;
    std::unique_ptr<ZXTokenManager> m_tokenManager;
    std::unique_ptr<ZXPushManager> m_pushManager;
    std::optional<UserInfoModel> m_userInfo;
    bool m_sessionKept = false;
    quint64 m_loginGeneration = 0; // a newer log-in or log-out makes older answers stale
};
