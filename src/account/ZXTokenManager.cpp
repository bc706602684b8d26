/*
 * Keeps the session's tokens in memory, mirrors them to the keychain while automatic log-in is on,
 * and runs one shared renewal for all callers waiting on it. Construction starts four reads, and
 * the last answer finishes the load unless a log-in or log-out has come first. Later changes set
 * the fields at once and send keychain writes and removals after them, counted so that a quit can
 * wait for the answers. Late answers are held in check by a session counter, which keeps an old
 * session's renewal from being stored, and by guarded pointers, which turn callbacks into nothing
 * once the store is gone.
 */
#include "account/ZXTokenManager.h"

#include "account/ServerUrlManager.h"
#include "platform/core/Log.h"
#include "platform/core/UserDefaults.h"
#include "shell/base/VersionUtil.h"
#include "shell/base/JsonVariant.h"
#include "uikit/ZXLocalization.h"

#include <QCoreApplication>

#include <qt6keychain/keychain.h>

#include <utility>

const QString ZXTokenManager::kAccessTokenKey = QStringLiteral("access_token");
const QString ZXTokenManager::kExpireTimeKey = QStringLiteral("expire_time");
const QString ZXTokenManager::kRefreshTokenKey = QStringLiteral("refresh_token");
const QString ZXTokenManager::kRefreshExpireTimeKey = QStringLiteral("refresh_expire_time");
// Has to stay below the four keys: statics of one source file are initialised from top to bottom,
// and a list placed higher would copy strings that are still empty.
const QStringList ZXTokenManager::kTokenKeys = {kAccessTokenKey, kExpireTimeKey, kRefreshTokenKey,
                                                kRefreshExpireTimeKey};

namespace {

// qtkeychain's jobs over the Secret Service; its queue keeps them in the order started.
class SecretServiceKeychain final : public TokenKeychain
{
public:
    explicit SecretServiceKeychain(const QString &service)
        : m_service(service)
    {
    }

    void read(const QString &key, ReadDone done) override
    {
        auto *job = new QKeychain::ReadPasswordJob(m_service);
        // The value is read inside the finished handler, while the job still exists; afterwards
        // the job deletes itself. For any outcome but Done the value is empty.
        start(job, key, [job, done](Outcome outcome) { done(outcome, outcome == Outcome::Done ? job->textData() : QString()); });
    }
    void write(const QString &key, const QString &value, Done done) override
    {
        auto *job = new QKeychain::WritePasswordJob(m_service);
        job->setTextData(value);
        start(job, key, std::move(done));
    }
    void remove(const QString &key, Done done) override
    {
        start(new QKeychain::DeletePasswordJob(m_service), key, std::move(done));
    }

private:
    static void start(QKeychain::Job *job, const QString &key, Done done)
    {
        job->setKey(key);
        job->setAutoDelete(true);
        // Never a plain-text file in place of the Secret Service.
        job->setInsecureFallback(false);
        // Connected before start() so that the end of the job cannot be missed. A missing entry is
        // kept apart from other errors because it is the normal answer when nobody has signed in,
        // whereas Unavailable ends the use of the keychain for this run.
        QObject::connect(job, &QKeychain::Job::finished, job, [done = std::move(done)](QKeychain::Job *finished) {
            switch (finished->error()) {
            case QKeychain::NoError: return done(Outcome::Done);
            case QKeychain::EntryNotFound: return done(Outcome::NotFound);
            default:
                // The error text names the backend's problem, never a value.
                LOG_WARN(QStringLiteral("the Secret Service refused (%1): %2")
                             .arg(int(finished->error()))
                             .arg(finished->errorString()));
                return done(Outcome::Unavailable);
            }
        });
        job->start();
    }

    QString m_service;
};

// Seventeen significant digits bring a double back unchanged from its text: 1700000000.25 stays
// "1700000000.25", where the default six digits would give "1.7e+09".
QString numberText(double value) { return QString::number(value, 'g', 17); }

QString valueText(const QVariant &value)
{
    if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
        return numberText(value.toDouble());
    return value.toString();
}

bool isTokenText(const QVariant &value)
{
    // The type is tested first because toString() would turn a number such as 12345 into a text
    // that looks acceptable.
    if (value.typeId() != QMetaType::QString)
        return false;
    const qsizetype length = value.toString().size();
    return length > 0 && length <= ZXTokenManager::kMaxTokenChars;
}

bool isTimeValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    case QMetaType::QString: {
        const QString text = value.toString();
        bool ok = false;
        (void)text.toDouble(&ok);
        // The text must be a number as a whole: "1700000000" passes, "12 h" and an empty text do
        // not.
        return ok && text.size() <= 32;
    }
    default:
        return false;
    }
}

bool timesValid(const QVariantMap &tokens)
{
    for (const QString &key : {ZXTokenManager::kExpireTimeKey, ZXTokenManager::kRefreshExpireTimeKey}) {
        // A time that is absent is fine, but one that is present and null fails, because
        // contains() is true for it.
        if (tokens.contains(key) && !isTimeValue(tokens.value(key)))
            return false;
    }
    return true;
}

} // namespace

bool ZXTokenManager::isValidLogin(const QVariantMap &tokens)
{
    // A missing key gives an invalid value, which isTokenText() refuses, so no separate test for
    // presence is needed.
    return isTokenText(tokens.value(kAccessTokenKey)) && isTokenText(tokens.value(kRefreshTokenKey)) && timesValid(tokens);
}

bool ZXTokenManager::isValidRenewal(const QVariantMap &tokens)
{
    // A refresh token may be absent but not empty: the merge in updateTokenWithDic() would put the
    // empty text over the one still held, and the session could not be renewed again.
    return isTokenText(tokens.value(kAccessTokenKey))
        && (!tokens.contains(kRefreshTokenKey) || isTokenText(tokens.value(kRefreshTokenKey))) && timesValid(tokens);
}

std::unique_ptr<TokenKeychain> TokenKeychain::secretService(const QString &service)
{
    return std::make_unique<SecretServiceKeychain>(service);
}

ZXTokenManager::ZXTokenManager(QObject *parent)
    : ZXTokenManager(TokenKeychain::secretService(VersionUtil::bundleIdentifier()), UserDefaults::standardUserDefaults(),
                     parent)
{
}

ZXTokenManager::ZXTokenManager(std::unique_ptr<TokenKeychain> keychain, UserDefaults &defaults, QObject *parent)
    : ZXOAuthTokenManager(parent)
    , m_keychain(std::move(keychain))
    , m_defaults(defaults)
{
    // The keychain answers later, so a caller still has time to connect to loaded() after
    // construction.
    load();
}

ZXTokenManager::~ZXTokenManager() = default;

ZXTokenManager &ZXTokenManager::sharedInstance()
{
    // The application object becomes the parent and deletes the store with itself, so the first
    // call belongs after its creation and no call after its end.
    static ZXTokenManager *instance = new ZXTokenManager(QCoreApplication::instance());
    return *instance;
}

QString ZXTokenManager::getRefreshUrl() { return ServerUrlManager::requestRefreshTokenUrl(); }

void ZXTokenManager::load()
{
    // The keychain answers later; this object may be gone by then.
    QPointer<ZXTokenManager> self(this);
    // Shared by the four callbacks, which outlive this function. It starts at 4 and drops with
    // each answer, found or not, so finishLoad() runs once, after the last one.
    auto remaining = std::make_shared<int>(int(kTokenKeys.size()));
    for (const QString &key : kTokenKeys) {
        m_keychain->read(key, [self, key, remaining](TokenKeychain::Outcome outcome, const QString &value) {
            if (!self)
                return;
            // Noted before finishLoad() can run, which relies on knowing by then whether the
            // keychain can be written to.
            self->noteKeychainOutcome(outcome);
            // An empty stored text counts as missing, so a value left in the user defaults can
            // still take its place.
            if (outcome == TokenKeychain::Outcome::Done && !value.isEmpty())
                self->m_loading.insert(key, value);
            if (--*remaining == 0)
                self->finishLoad();
        });
    }
}

void ZXTokenManager::finishLoad()
{
    // Values of earlier versions in the user defaults move into the keychain once; the
    // user defaults keep none of them, whatever the keychain says.
    for (const QString &key : kTokenKeys) {
        if (!m_defaults.containsKey(key))
            continue;
        const QString value = m_defaults.stringForKey(key);
        m_defaults.removeObjectForKey(key);
        // A value already read from the keychain wins over the one in the user defaults, which has
        // been removed just above in either case.
        if (value.isEmpty() || m_loading.contains(key))
            continue;
        m_loading.insert(key, value);
        // Nothing is written after a log-in or log-out during the load. clearToken(), for example,
        // has by then asked for the items to be removed, and a write here would bring the old
        // session back at the next start.
        if (m_keychainAvailable && !m_changedWhileLoading)
            m_keychain->write(key, value, keychainDone());
    }
    if (!m_changedWhileLoading) {
        // Fields come first, since isTokenValid() below reads them. With only an access token
        // found, the store is filled but does not persist.
        setFields(m_loading, false);
        // Complete stored items came from an automatic log-in: keep persisting its renewals.
        m_shouldSaveToLocal = isTokenValid();
    }
    m_loading.clear();
    // Set before the signal, so that a slot asking isLoaded() gets true.
    m_loaded = true;
    emit loaded();
}

void ZXTokenManager::noteKeychainOutcome(TokenKeychain::Outcome outcome)
{
    // The switch goes one way: after the first refusal persist() and removeStoredItems() do
    // nothing for the rest of the run. Four refused reads therefore give one warning and one
    // signal. NotFound is an ordinary answer and leaves the keychain in use.
    if (outcome != TokenKeychain::Outcome::Unavailable || !m_keychainAvailable)
        return;
    m_keychainAvailable = false;
    LOG_WARN(QStringLiteral("no Secret Service: the session is kept for this run only"));
    emit keychainUnavailable();
}

void ZXTokenManager::setFields(const QVariantMap &tokens, bool merge)
{
    // With `merge`, a key that is absent leaves its field alone: {"access_token": "B"} changes one
    // field. Without it the same dictionary also blanks the refresh token and sets both times to
    // 0.
    const auto text = [&](const QString &key, QString &field) {
        if (!merge || tokens.contains(key))
            field = tokens.value(key).toString();
    };
    const auto number = [&](const QString &key, double &field) {
        if (!merge || tokens.contains(key))
            field = tokens.value(key).toDouble();
    };
    text(kAccessTokenKey, m_accessToken);
    number(kExpireTimeKey, m_expireTime);
    text(kRefreshTokenKey, m_refreshToken);
    number(kRefreshExpireTimeKey, m_refreshTokenExpireTime);
}

void ZXTokenManager::persist(const QVariantMap &tokens)
{
    if (!m_shouldSaveToLocal || !m_keychainAvailable)
        return;
    // Goes by the known keys rather than the dictionary's own, so other entries of a server reply
    // are not stored.
    for (const QString &key : kTokenKeys) {
        if (tokens.contains(key))
            m_keychain->write(key, valueText(tokens.value(key)), keychainDone());
    }
}

TokenKeychain::Done ZXTokenManager::keychainDone()
{
    // Counts as soon as the callback is made, so each one must be handed to exactly one keychain
    // call; an unused one would keep whenWritten() waiting for good.
    ++m_changesUnderWay;
    QPointer<ZXTokenManager> self(this);
    return [self](TokenKeychain::Outcome outcome) {
        if (!self)
            return;
        self->noteKeychainOutcome(outcome);
        if (--self->m_changesUnderWay == 0) {
            // The list is emptied before the callbacks run, so one that calls whenWritten() again
            // does not alter the list being walked. After a log-in that writes four items, the
            // waiting callbacks run at the fourth answer.
            for (const std::function<void()> &done : std::exchange(self->m_whenWritten, {}))
                done();
        }
    };
}

void ZXTokenManager::whenWritten(std::function<void()> done)
{
    // Only writes and removals count, not the reads of the load. A change made while a callback
    // waits prolongs the wait, because the count has to reach 0.
    if (m_changesUnderWay == 0)
        done();
    else
        m_whenWritten.push_back(std::move(done));
}

void ZXTokenManager::removeStoredItems(const QStringList &keys)
{
    if (!m_keychainAvailable)
        return;
    for (const QString &key : keys)
        m_keychain->remove(key, keychainDone());
}

void ZXTokenManager::saveTokenWithDic(const QVariantMap &tokens, bool autoLogin)
{
    // True only while the load is running; it tells finishLoad() to drop what it finds.
    m_changedWhileLoading = !m_loaded;
    // Makes a renewal still under way for the earlier session outdated, so its tokens cannot
    // replace the new ones.
    ++m_sessionGeneration;
    // Must be set before persist(), which writes nothing while it is false.
    m_shouldSaveToLocal = autoLogin;
    setFields(tokens, false);
    if (!autoLogin) {
        removeStoredItems(kTokenKeys);
        return;
    }
    // A log-in replaces the whole stored session: items the reply lacks go.
    persist(tokens);
    // A reply with only the two tokens writes those and removes both times; otherwise the next
    // start would pair the new tokens with old expiry times.
    QStringList absent;
    for (const QString &key : kTokenKeys) {
        if (!tokens.contains(key))
            absent.append(key);
    }
    removeStoredItems(absent);
}

void ZXTokenManager::updateTokenWithDic(const QVariantMap &tokens)
{
    // A renewal continues the same session, so the session counter and the choice to persist stay
    // as they are.
    setFields(tokens, true);
    persist(tokens);
}

void ZXTokenManager::clearToken()
{
    m_changedWhileLoading = !m_loaded;
    ++m_sessionGeneration;
    m_shouldSaveToLocal = false;
    setFields({}, false);
    removeStoredItems(kTokenKeys);
}

bool ZXTokenManager::isTokenValid() const { return !m_accessToken.isEmpty() && !m_refreshToken.isEmpty(); }

void ZXTokenManager::requestRefreshToken(const QString &oldToken, RefreshFinish finish)
{
    // Say two requests were rejected with token A and the first has already brought B. The second
    // arrives with A, finds B, and is answered with code 0 without asking the server.
    if (!m_accessToken.isEmpty() && !m_refreshToken.isEmpty() && m_accessToken != oldToken) {
        // Another renewal (or a log-in) has replaced the rejected token already.
        const RefreshResult renewed{false, QVariantMap{{QStringLiteral("code"), 0},
                                                       {QStringLiteral("message"), QStringLiteral("token refreshed")},
                                                       {QStringLiteral("res"), QString()}}};
        // Queued, so `finish` does not run inside this call. With the store as context, it is
        // dropped if the store goes first.
        QMetaObject::invokeMethod(this, [finish = std::move(finish), renewed] { finish(renewed); }, Qt::QueuedConnection);
        return;
    }
    // Added before the test below, so that the caller who starts the renewal and those who join it
    // are answered from the same list.
    m_waitingForRenewal.push_back(std::move(finish));
    if (m_renewing)
        return; // shares the renewal under way
    m_renewing = true;

    // Without an access token the text stays empty rather than being the prefix alone.
    const QString authorization = m_accessToken.isEmpty() ? QString() : getAuthorizationPrefix() + m_accessToken;
    const QVariantMap body{{QStringLiteral("refresh_token"), m_refreshToken}};
    // Remembers the session this renewal belongs to. If it differs when the answer comes, the
    // tokens are not stored, but the waiting callers still get the reply.
    const quint64 generation = m_sessionGeneration;
    QPointer<ZXTokenManager> self(this);
    ZXHTTPSessionManager::manager().send(
        ZXHTTPSessionManager::Method::Post, getRefreshUrl(), body, authorization,
        [self, generation](const HttpResponse &response) {
            if (!self)
                return;
            RefreshResult result;
            result.transportFailed = !response.ok;
            if (response.ok) {
                result.reply = response.json();
                // A code that cannot be read as a whole number becomes -1 and so counts as not
                // renewed.
                const bool renewed =
                    result.reply && JsonVariant::integerOf(result.reply->value(QStringLiteral("code"))).value_or(-1) == 0;
                // A log-in or log-out while the renewal ran wins over the old session's renewal.
                if (renewed && generation == self->m_sessionGeneration) {
                    const QVariant res = result.reply->value(QStringLiteral("res"));
                    if (res.typeId() == QMetaType::QVariantMap && isValidRenewal(res.toMap())) {
                        self->updateTokenWithDic(res.toMap());
                    } else {
                        // "Renewed" without usable tokens: a failure the caller shows; the
                        // stored session stays as it was.
                        LOG_WARN(QStringLiteral("token renewal: the reply holds no valid tokens; the session is kept"));
                        // The reply is replaced because its code 0 would tell the waiting callers
                        // that the renewal had worked.
                        result.reply = QVariantMap{
                            {QStringLiteral("code"), -1},
                            {QStringLiteral("message"), ZXLocalizedString(QStringLiteral("response object is nil"))}};
                    }
                }
            }
            // Reached after transport failures and refusals too; otherwise m_renewing would stay
            // set and later callers would wait without an answer.
            self->finishRenewal(result);
        });
}

void ZXTokenManager::finishRenewal(const RefreshResult &result)
{
    // The flag is cleared and the list taken over before any callback runs. A callback may then
    // ask for another renewal, which starts afresh and does not touch the list being walked.
    m_renewing = false;
    std::vector<RefreshFinish> waiting;
    waiting.swap(m_waitingForRenewal);
    for (const RefreshFinish &finish : waiting)
        finish(result);
}
