#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

struct HttpResponse;
class ZXOAuthTokenManager;

// The one gateway of the account code to the user-centre API.
//
// Each method sends one request to a full URL (ServerUrlManager) and calls `block` exactly
// once, on the main thread, later (never inside the call), with (ok, object):
//   - ok: object is the payload: the reply's "res" (invalid when absent), except for
//     getOAuthRequestWithURL(), which hands over the whole reply (callers read "res");
//     the encrypted style hands over the decrypted "res" (see ZXEncryptedRequest.h).
//   - not ok: object is a QVariantMap with "code" and "message" ("message" is meant for
//     the user): {"code": -1, "message": <localized transport text>} when no usable answer
//     came (no connection, time-out, refused certificate, HTTP status outside 200-299,
//     another content type); {"code": -1, "message": "response object is nil" (localized)}
//     when the body is not a JSON object; the whole reply as received for any code other
//     than 0 ("code" absent counts as 0), its "message" bounded (kMaxMessageChars); a
//     reply without a "message" text (or an empty one) gets the generic failure text
//     with its code ("account_request_error_code"), whatever the code.
// Bearer styles: code 1200 renews the token and repeats the request once (see
// ZXOAuthHTTPSessionManager); code 1201 posts "NotificationRefreshTokenExpired" with
// {"code", "reason"} ("reason" from the reply's "data", else "unkonwn") and fails with
// {"code": 1201, "message": "Token expired (cannot be refreshed)" (localized)}.
// Signed-query style: the URL gets "?nonce=<uuid>&timestamp=<unix s>&sign=<md5>" (in that
// order) over the signature salt of AccountConfig and the parameters (QueryParameterHelper).
//
// The methods may be called from any thread. The request layer logs nothing.
class ZXRequestService
{
public:
    using Block = std::function<void(bool ok, const QVariant &object)>;

    static const QString kNotificationRefreshTokenExpired; // "NotificationRefreshTokenExpired"

    static void postRequestWithURL(const QString &url, const QVariantMap &paraDic, Block block);
    static void getRequestWithURL(const QString &url, const QVariantMap &paraDic, Block block);
    static void postOAuthRequestWithURL(const QString &url, const QVariantMap &paraDic, Block block);
    static void getOAuthRequestWithURL(const QString &url, const QVariantMap &paraDic, Block block);
    static void postQueryRequestWithURL(const QString &url, const QVariantMap &paraDic, Block block);
    static void getQueryRequestWithURL(const QString &url, const QVariantMap &paraDic, Block block);
    // The encrypted style (declared here, built in ZXEncryptedRequest.cpp).
    static void postEncryptRequestWithURL(const QString &url, const QVariantMap &paraDic, Block block);
    static void getEncryptRequestWithURL(const QString &url, const QVariantMap &paraDic, Block block);

    // Where bearer requests take their token store from: the user manager installs a
    // provider of its own store. Without one (or when it gives null) bearer requests carry
    // no "Authorization" header. Main thread only.
    static void setTokenManagerProvider(std::function<ZXOAuthTokenManager *()> provider);

    // The longest server text a window shows: a failure's "message" from the server is cut
    // to it (an ellipsis ends a cut text) and is always a text (a localized one in place of
    // another type).
    static constexpr qsizetype kMaxMessageChars = 200;
    // `text` cut to `maxChars` characters, the last of them an ellipsis when cut.
    static QString shownText(const QString &text, qsizetype maxChars = kMaxMessageChars);

    // A failure object {"code": code, "message": message}.
    static QVariantMap failure(qint64 code, const QString &message);

    // The reply rules above applied to one answer (exposed for the encrypted style and tests).
    enum class Style { Plain, Bearer, BearerWholeReply, SignedQuery };
    static void unwrap(Style style, const HttpResponse &response, const Block &block);

    // The signed-query URL for `url` and `paraDic` at `timestamp` with `nonce`.
    static QString signedQueryUrl(const QString &url, const QVariantMap &paraDic, const QString &nonce,
                                  const QString &timestamp);

    // Runs `work` on the main thread: now when called there, else queued.
    static void onMainThread(std::function<void()> work);
};
