#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;
class ZXOAuthTokenManager;

// What one HTTP exchange of the user-centre clients gave.
struct HttpResponse
{
    // The exchange succeeded: an answer with status 200-299 and an accepted content type
    // ("text/html", "text/plain", "application/json", parameters allowed).
    bool ok = false;
    // The answer's body (also on an unaccepted status or type; the request layer does not read it then).
    QByteArray body;
    // When !ok: what went wrong, as a localized text for the user.
    QString errorText;
    int httpStatus = 0; // 0 when no answer arrived
    // The body read as JSON, filled by the client off the main thread before the
    // completion runs; `jsonRead` is false in an answer made by hand.
    bool jsonRead = false;
    std::optional<QVariantMap> jsonObject;

    // The body as a JSON object; nothing when it is not JSON, its top level is no object,
    // it is nested too deep or longer than the reply limit (RemoteReply).
    std::optional<QVariantMap> json() const;

    static HttpResponse failure(const QString &errorText);
};

using HttpCompletion = std::function<void(const HttpResponse &)>;

// The HTTP client for user-centre requests without a user token.
//
// One QNetworkAccessManager on the main thread; every request carries a full URL, the
// user agent of userAgent(), a transfer time-out (20 s of silence unless a test sets
// another) and the total deadline of RemoteReply (a request that has not finished by then
// fails with the time-out text), and is
// secured by TlsPolicy (tests trust their throwaway authority through its setting). An
// answer longer than RemoteReply::maxBytes() is cut off and fails with its own text; an
// accepted body is read as JSON on a worker thread before the completion runs.
// POST sends the parameters as a JSON object ({} when empty); GET appends them to the
// URL's query, percent-encoded, in key order, after "&" when the URL already has a query.
// Completions run on the main thread, exactly once per request. Must be used on the main
// thread (the request layer moves calls there).
class ZXHTTPSessionManager : public QObject
{
    Q_OBJECT
public:
    enum class Method { Get, Post };

    // The shared plain client, made on first use.
    static ZXHTTPSessionManager &manager();

    void POSTWithRequestURL(const QString &url, const QVariantMap &parameters, HttpCompletion completion);
    void GETWithRequestURL(const QString &url, const QVariantMap &parameters, HttpCompletion completion);

    // The body parsed as a JSON object (see HttpResponse::json()).
    static std::optional<QVariantMap> transformData(const QByteArray &body);

    // "Tolvane/<name>/<version> (Linux; <os>)" of this process, in ASCII.
    static QString userAgent();
    // The same for given parts, in printable ASCII: accents are dropped ("café" -> "cafe"),
    // control characters removed, and characters of other scripts written as their UTF-8
    // bytes in percent form ("录屏" -> "%E5%BD%95%E5%B1%8F").
    static QString userAgentFor(const QString &name, const QString &version, const QString &os);

    // The time-out of every request (default 20 s); tests shorten it.
    static std::chrono::milliseconds requestTimeout();
    static void setRequestTimeout(std::chrono::milliseconds timeout);
    static constexpr std::chrono::milliseconds kDefaultRequestTimeout{20000};

    // The URL with `parameters` as further query items (what GET sends).
    static QString urlWithQuery(const QString &url, const QVariantMap &parameters);

    // Sends one request. `authorization`, when not empty, goes into the "Authorization"
    // header. No request follows a redirect to another origin (every one carries a
    // credential somewhere): it fails with its own text instead.
    void send(Method method, const QString &url, const QVariantMap &parameters, const QString &authorization,
              HttpCompletion completion);

protected:
    explicit ZXHTTPSessionManager(QObject *parent = nullptr);

private:
    // `body` is what the reply delivered.
    static HttpResponse responseOf(QNetworkReply *reply, QByteArray body);

    QNetworkAccessManager *m_network = nullptr;
};

// What a bearer client needs of the token store: the header text and the renewal.
// Lives on the main thread, like the clients.
class ZXOAuthTokenManager : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString getAuthorizationPrefix() const = 0;
    virtual QString getAccessToken() const = 0;
    virtual QString getRefreshToken() const = 0;

    // How a renewal ended.
    struct RefreshResult
    {
        bool transportFailed = false;      // no usable answer (the caller keeps what it had)
        std::optional<QVariantMap> reply; // the renewal's reply; nothing when it was not JSON
    };
    using RefreshFinish = std::function<void(const RefreshResult &)>;

    // Renews the access token that the server rejected (`oldToken`). Single flight: while a
    // renewal runs, later calls wait for its result; a call whose old token was already
    // replaced finishes at once with {"code": 0, "message": "token refreshed", "res": ""}.
    // `finish` runs on the main thread, later (never inside this call).
    virtual void requestRefreshToken(const QString &oldToken, RefreshFinish finish) = 0;
};

// The HTTP client for requests on behalf of the signed-in user: as the plain client, plus
// "Authorization: <prefix><access token>" from its token manager (none without a token or
// a token manager), no redirect to another origin, and the renewal on code 1200: the
// token manager renews the token (shared by every request that meets 1200 meanwhile),
// then the request is repeated once with the new token, and what that repetition gives
// goes to the caller as it comes (a second 1200 included). A renewal that fails at
// transport level hands on the first 1200 reply; a renewal answered with another code
// hands on that answer instead.
class ZXOAuthHTTPSessionManager : public ZXHTTPSessionManager
{
    Q_OBJECT
public:
    static ZXOAuthHTTPSessionManager &manager();

    ZXOAuthTokenManager *tokenManager() const { return m_tokenManager; }
    void setTokenManager(ZXOAuthTokenManager *tokenManager) { m_tokenManager = tokenManager; }

    void POSTOAuthWithRequestURL(const QString &url, const QVariantMap &parameters, HttpCompletion completion);
    void GETOAuthWithRequestURL(const QString &url, const QVariantMap &parameters, HttpCompletion completion);

private:
    explicit ZXOAuthHTTPSessionManager(QObject *parent = nullptr);

    void sendBearer(Method method, const QString &url, const QVariantMap &parameters, HttpCompletion completion);
    void handleFirstAnswer(Method method, const QString &url, const QVariantMap &parameters, const QString &sentToken,
                           const HttpResponse &response, const HttpCompletion &completion);

    QPointer<ZXOAuthTokenManager> m_tokenManager;
};
