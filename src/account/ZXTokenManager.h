#pragma once

#include "account/ZXHTTPSessionManager.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <vector>

class UserDefaults;

// Where the token store keeps its four items: the Secret Service through qtkeychain
// (never a plain-text fall-back). Replaceable so tests can watch it.
class TokenKeychain
{
public:
    enum class Outcome { Done, NotFound, Unavailable };
    using ReadDone = std::function<void(Outcome, const QString &value)>;
    using Done = std::function<void(Outcome)>;

    virtual ~TokenKeychain() = default;
    // Each call completes later, on the main thread; calls complete in the order made.
    virtual void read(const QString &key, ReadDone done) = 0;
    virtual void write(const QString &key, const QString &value, Done done) = 0;
    virtual void remove(const QString &key, Done done) = 0;

    // The Secret Service under `service` (the application's identifier by default).
    static std::unique_ptr<TokenKeychain> secretService(const QString &service);
};

// The signed-in user's access and refresh tokens.
//
// Main thread only: every field is read and written there (the bearer client and the
// renewal run there too). With automatic log-in the tokens are kept in the Secret Service
// as four items "access_token", "expire_time", "refresh_token", "refresh_expire_time"
// (texts; the times in decimal); when the Secret Service refuses or is missing they stay
// in memory only and nothing token-like is written anywhere else.
//
// States: empty; held (in memory only); held and persisted (every change is written).
// A store filled at start from stored items that hold both tokens is "held and persisted",
// so a renewal during that run is saved for the next one.
class ZXTokenManager : public ZXOAuthTokenManager
{
    Q_OBJECT
public:
    static const QString kAccessTokenKey;       // "access_token"
    static const QString kExpireTimeKey;        // "expire_time"
    static const QString kRefreshTokenKey;      // "refresh_token"
    static const QString kRefreshExpireTimeKey; // "refresh_expire_time"
    static const QStringList kTokenKeys;        // the four, in that order

    // A store over the Secret Service of the application (service = its identifier) and
    // the standard user defaults (for the migration). Starts loading at once (see load()).
    explicit ZXTokenManager(QObject *parent = nullptr);
    // A store over the given keychain and user defaults (tests). Starts loading at once.
    ZXTokenManager(std::unique_ptr<TokenKeychain> keychain, UserDefaults &defaults, QObject *parent = nullptr);
    ~ZXTokenManager() override;

    // A process-wide store, made on first use. The store in use is the user manager's own.
    static ZXTokenManager &sharedInstance();

    // Start: reads the four items; values that earlier versions left in the user defaults
    // are moved into the Secret Service (an item that already holds a value keeps it) and
    // removed from the user defaults, whatever the keychain says. loaded() follows once.
    // A log-in or clearToken() before the load ends wins over what the load finds.
    bool isLoaded() const { return m_loaded; }

    QString getAuthorizationPrefix() const override { return QStringLiteral("Bearer "); }
    QString getAccessToken() const override { return m_accessToken; }
    QString getRefreshToken() const override { return m_refreshToken; }
    double expireTime() const { return m_expireTime; }
    double refreshTokenExpireTime() const { return m_refreshTokenExpireTime; }
    bool shouldSaveToLocal() const { return m_shouldSaveToLocal; }
    // The renewal address (ServerUrlManager::requestRefreshTokenUrl()).
    static QString getRefreshUrl();

    // The longest token accepted, in characters.
    static constexpr int kMaxTokenChars = 8192;
    // Whether a log-in's dictionary can make a session: "access_token" and "refresh_token"
    // are non-empty texts of at most kMaxTokenChars, and the two times, where present, are
    // numbers or numeric texts. Anything else in the dictionary is not looked at.
    static bool isValidLogin(const QVariantMap &tokens);
    // Whether a renewal's "res" can replace the session's tokens: "access_token" as for a
    // log-in; "refresh_token" and the times only where present, each as for a log-in.
    static bool isValidRenewal(const QVariantMap &tokens);

    // A log-in: the dictionary replaces all four values (a missing key gives none / 0).
    // Callers hand on only what a server sent that isValidLogin() accepts.
    // With `autoLogin` every change is written to the Secret Service from now on (items of
    // keys the dictionary lacks are removed); without it the stored items are removed, so
    // the next start begins signed out.
    void saveTokenWithDic(const QVariantMap &tokens, bool autoLogin);
    // A renewal: the keys present replace their values, the others are kept (a renewal
    // without "refresh_token" keeps the refresh token). Written when persisting.
    void updateTokenWithDic(const QVariantMap &tokens);
    // Signed out: no tokens, nothing persisted, the four items removed.
    void clearToken();
    // Both tokens present and not empty.
    bool isTokenValid() const;

    // Whether the Secret Service answered so far (false after a refusal: memory only).
    bool keychainAvailable() const { return m_keychainAvailable; }
    // Calls `done` once every change asked of the Secret Service so far has been answered
    // (at once when none is under way): a quit waits for it, so that a log-in made just
    // before is kept whole.
    void whenWritten(std::function<void()> done);

    void requestRefreshToken(const QString &oldToken, RefreshFinish finish) override;

signals:
    void loaded();
    // The Secret Service refused or is missing: the tokens are kept for this run only.
    // Emitted once, when that is first found out.
    void keychainUnavailable();

private:
    void load();
    void loadItem(int index);
    void finishLoad();
    void setFields(const QVariantMap &tokens, bool merge);
    void persist(const QVariantMap &tokens);
    void removeStoredItems(const QStringList &keys);
    TokenKeychain::Done keychainDone();
    void noteKeychainOutcome(TokenKeychain::Outcome outcome);
    void finishRenewal(const ZXOAuthTokenManager::RefreshResult &result);

    std::unique_ptr<TokenKeychain> m_keychain;
    UserDefaults &m_defaults;

    bool m_shouldSaveToLocal = false;
    QString m_accessToken;
    double m_expireTime = 0;
    QString m_refreshToken;
    double m_refreshTokenExpireTime = 0;

    bool m_loaded = false;
    bool m_changedWhileLoading = false;
    QVariantMap m_loading; // values found so far while loading
    bool m_keychainAvailable = true;
    int m_changesUnderWay = 0; // writes and removals not answered yet
    std::vector<std::function<void()>> m_whenWritten;

    quint64 m_sessionGeneration = 0; // counts log-ins and log-outs
    bool m_renewing = false;
    std::vector<RefreshFinish> m_waitingForRenewal;
};
