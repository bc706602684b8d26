/*
 * Sends HTTP requests for the user centre and reports each outcome as an HttpResponse. Plain and
 * bearer calls meet in send(), which checks the address, builds the request and gathers the body
 * while it arrives; responseOf() then judges the finished reply, and an accepted body is parsed
 * off the main thread before the completion runs. The bearer client adds the access token and,
 * when a reply carries code 1200, has the token manager renew it and sends the request once more.
 * Both clients are process-wide instances that share one timeout setting and one user agent text.
 */
#include "account/ZXHTTPSessionManager.h"

#include "platform/core/ShutdownSequence.h"

#include "account/AccountConfig.h"
#include "platform/core/BuildInfo.h"
#include "shell/base/VersionUtil.h"
#include "shell/base/JsonVariant.h"
#include "shell/base/RemoteReply.h"
#include "shell/base/TlsPolicy.h"
#include "uikit/ZXLocalization.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSysInfo>
#include <QUrl>


#include <atomic>
#include <memory>
#include <utility>

namespace {

// Atomic, so the timeout can be set on one thread while another reads it. send() reads it while
// building a request, so a change leaves requests already under way alone.
std::atomic<qint64> g_timeoutMs{ZXHTTPSessionManager::kDefaultRequestTimeout.count()};

QString localized(const char *key) { return ZXLocalizedString(QString::fromLatin1(key)); }

// Stricter than ASCII: control characters and DEL (0x7f) fail as well, so a text with a line break
// is never passed into a header as it is. An empty text passes.
bool isAscii(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() > 0x7e || c.unicode() < 0x20)
            return false;
    }
    return true;
}

// Latin letters that have no decomposition into a base letter and marks.
QString foldedLetter(QChar c)
{
    switch (c.unicode()) {
    case 0x00df: return QStringLiteral("ss"); // ß
    case 0x00c6: return QStringLiteral("AE");
    case 0x00e6: return QStringLiteral("ae");
    case 0x00d8: return QStringLiteral("O");
    case 0x00f8: return QStringLiteral("o");
    case 0x0110: return QStringLiteral("D");
    case 0x0111: return QStringLiteral("d");
    case 0x0141: return QStringLiteral("L");
    case 0x0142: return QStringLiteral("l");
    case 0x0152: return QStringLiteral("OE");
    case 0x0153: return QStringLiteral("oe");
    case 0x00de: return QStringLiteral("TH");
    case 0x00fe: return QStringLiteral("th");
    case 0x00d0: return QStringLiteral("D");
    case 0x00f0: return QStringLiteral("d");
    case 0x0131: return QStringLiteral("i");
    // Empty means the letter is not in the table, and foldedToAscii() goes on to its next rule.
    default: return {};
    }
}

// Printable ASCII for a header: letters with accents lose them (compatibility
// decomposition, marks dropped: "café" -> "cafe", "ﬁ" -> "fi"), the few Latin letters
// without a decomposition are spelt out ("ß" -> "ss"), control characters are removed, and
// any other character (another script) is written as its UTF-8 bytes in percent form, so
// that a name in any script still leaves a readable and distinct header ("录" -> "%E5%BD%95").
QString foldedToAscii(const QString &text)
{
    QString ascii;
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    for (qsizetype i = 0; i < decomposed.size(); ++i) {
        const QChar c = decomposed.at(i);
        if (c.unicode() >= 0x20 && c.unicode() <= 0x7e) {
            ascii.append(c);
            continue;
        }
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || (c.unicode() >= 0x80 && c.unicode() < 0xa0))
            continue;
        // Other_Format covers invisible characters such as the soft hyphen (U+00AD) and the
        // zero-width joiner (U+200D), which would otherwise show up as percent sequences.
        const QChar::Category category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
            || category == QChar::Mark_Enclosing || category == QChar::Other_Format)
            continue;
        // Asked before the percent form is reached, or "ß" would come out as "%C3%9F".
        if (const QString letter = foldedLetter(c); !letter.isEmpty()) {
            ascii.append(letter);
            continue;
        }
        // Separators that the decomposition leaves alone, such as the line separator U+2028,
        // become a plain space so that the words around them stay apart.
        if (category == QChar::Separator_Space || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph) {
            ascii.append(QLatin1Char(' '));
            continue;
        }
        // A whole character: both halves of a surrogate pair (a lone half becomes U+FFFD).
        const qsizetype length = c.isHighSurrogate() && i + 1 < decomposed.size()
                                         && decomposed.at(i + 1).isLowSurrogate() ? 2 : 1;
        const QByteArray bytes = decomposed.mid(i, length).toUtf8();
        // The loop adds one itself, so a surrogate pair advances by two in all: U+1F600 is written
        // once, as "%F0%9F%98%80".
        i += length - 1;
        for (const char byte : bytes) {
            ascii.append(QLatin1Char('%'));
            // Through uchar first: where char is signed, a byte such as 0xE5 would otherwise turn
            // into a huge unsigned number.
            ascii.append(QString::number(uint(uchar(byte)), 16).toUpper().rightJustified(2, QLatin1Char('0')));
        }
    }
    return ascii;
}

// "Text/HTML; charset=utf-8" gives "text/html". A reply without the header gives an empty string,
// which responseOf() treats separately.
QString mimeTypeOf(const QNetworkReply *reply)
{
    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    return contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
}

// Reached only after responseOf() has ruled out a recorded timeout, an oversized answer, an
// insecure redirect and a bad HTTP status. A cancelled operation is worded as a timeout because Qt
// reports an expired transfer timeout that way.
QString transportErrorText(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return localized("account_request_error_timeout");
    case QNetworkReply::SslHandshakeFailedError:
        return localized("account_request_error_tls");
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return localized("account_request_error_connection");
    default:
        return localized("account_request_error_other");
    }
}

} // namespace

// jsonRead says that the body was parsed already, even if it held no object, so the calling thread
// does not parse it again. Without it each call parses the body anew and keeps nothing.
std::optional<QVariantMap> HttpResponse::json() const
{
    return jsonRead ? jsonObject : ZXHTTPSessionManager::transformData(body);
}

// For endings without any network reply: only the error text is set, the other fields keep their
// defaults.
HttpResponse HttpResponse::failure(const QString &errorText)
{
    HttpResponse response;
    response.errorText = errorText;
    return response;
}

ZXHTTPSessionManager::ZXHTTPSessionManager(QObject *parent)
    : QObject(parent)
    , m_network(new QNetworkAccessManager(this))
{
}

ZXHTTPSessionManager &ZXHTTPSessionManager::manager()
{
    // Made on first use, when the application object must exist to be the parent. The pointer is
    // null once the process-end step has run and the initialiser does not run twice, so manager()
    // must not be called after that stage.
    static ZXHTTPSessionManager *instance = [] {
        // Ends while the application is still whole: a network object that ends after it
        // closes its encrypted connections without the application object.
        atProcessEnd(QStringLiteral("the web client"), ProcessEndStage::AfterQueuesEnd,
                     [] { delete std::exchange(instance, nullptr); });
        return new ZXHTTPSessionManager(qApp);
    }();
    return *instance;
}

std::optional<QVariantMap> ZXHTTPSessionManager::transformData(const QByteArray &body)
{
    return RemoteReply::parse(body).object();
}

std::chrono::milliseconds ZXHTTPSessionManager::requestTimeout() { return std::chrono::milliseconds(g_timeoutMs.load()); }

void ZXHTTPSessionManager::setRequestTimeout(std::chrono::milliseconds timeout) { g_timeoutMs = timeout.count(); }

// Text that is already printable ASCII is used unchanged; otherwise the whole line is folded, so a
// name "café" appears as "cafe". The result has to be ASCII because send() converts it with
// toLatin1().
QString ZXHTTPSessionManager::userAgentFor(const QString &name, const QString &version, const QString &os)
{
    const QString agent = QStringLiteral("Tolvane/%1/%2 (Linux; %3)").arg(name, version, os);
    return isAscii(agent) ? agent : foldedToAscii(agent);
}

QString ZXHTTPSessionManager::userAgent()
{
    // Built once and kept for the process. A first call made before the application object exists
    // would fix the bundle identifier as the name for good.
    static const QString agent = [] {
        QString name = QCoreApplication::instance() ? QFileInfo(QCoreApplication::applicationFilePath()).fileName()
                                                    : QString();
        if (name.isEmpty())
            name = VersionUtil::bundleIdentifier();
        QString version = QString::fromUtf8(BuildInfo::kShortVersion);
        if (version.isEmpty())
            version = QString::fromUtf8(BuildInfo::kBuildNumber);
        const QString os = QSysInfo::prettyProductName() + QStringLiteral(", kernel ") + QSysInfo::kernelVersion();
        return userAgentFor(name, version, os);
    }();
    return agent;
}

// Parameters follow the map's key order, with keys and values percent-encoded: "p?a=1" with b = "x
// y" becomes "p?a=1&b=x%20y". Values go through toString(), so only those with a text form carry
// their content.
QString ZXHTTPSessionManager::urlWithQuery(const QString &url, const QVariantMap &parameters)
{
    if (parameters.isEmpty())
        return url;
    QStringList items;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
        items.append(QString::fromLatin1(QUrl::toPercentEncoding(it.key()) + '=' +
                                         QUrl::toPercentEncoding(it.value().toString())));
    }
    return url + (url.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) + items.join(QLatin1Char('&'));
}

void ZXHTTPSessionManager::POSTWithRequestURL(const QString &url, const QVariantMap &parameters, HttpCompletion completion)
{
    send(Method::Post, url, parameters, {}, std::move(completion));
}

void ZXHTTPSessionManager::GETWithRequestURL(const QString &url, const QVariantMap &parameters, HttpCompletion completion)
{
    send(Method::Get, url, parameters, {}, std::move(completion));
}

// Must be called on the thread of the network manager. GET parameters become part of the query,
// POST parameters the JSON body. The completion runs later, not inside this call, and may be
// empty.
void ZXHTTPSessionManager::send(Method method, const QString &url, const QVariantMap &parameters,
                                const QString &authorization, HttpCompletion completion)
{
    // Strict parsing makes a malformed address invalid instead of silently repairing it, so it is
    // refused below.
    const QUrl target(method == Method::Get ? urlWithQuery(url, parameters) : url, QUrl::StrictMode);
    // https only; plain http solely to a loopback address when the test setting allows it.
    const QUrl origin = target.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // The check sees the address without path, query and fragment, because what it decides is
    // which scheme and host may be contacted. The setting is read for each request.
    const bool usable = !url.isEmpty() && target.isValid() &&
                        AccountConfig::checkedBase(origin.toString(), AccountConfig::Channel::UserCenter,
                                                   AccountConfig::current().allowLoopbackPlainText)
                            .isValid();
    if (!usable) {
        // No request can go out; the caller still hears of it once, later.
        const auto refuse = [completion] {
            if (completion)
                completion(HttpResponse::failure(localized("account_request_error_address")));
        };
        QMetaObject::invokeMethod(this, refuse, Qt::QueuedConnection);
        return;
    }

    QNetworkRequest request(target);
    request.setRawHeader("User-Agent", userAgent().toLatin1());
    request.setRawHeader("Accept", "application/json, text/plain, text/html");
    // Qt counts this as time without any bytes transferred, so a long download that keeps moving
    // is not cut off by it.
    request.setTransferTimeout(int(requestTimeout().count()));
    request.setSslConfiguration(TlsPolicy::configuration());
    // Comes before the redirect policy and the Authorization header, so those two have the last
    // word over whatever is prepared here.
    RemoteReply::prepare(request);
    // Every user-centre request carries a credential: a bearer token in its header, a
    // password, code or refresh token in its body, a signature or key in its query. None of
    // them goes to another origin: a redirect there fails the request.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    if (!authorization.isEmpty())
        request.setRawHeader("Authorization", authorization.toUtf8());

    QNetworkReply *reply = nullptr;
    if (method == Method::Post) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        reply = m_network->post(request, JsonVariant::write(QVariant(parameters)));
    } else {
        reply = m_network->get(request);
    }
    // The limit and the handlers below are attached before control returns to the event loop, so
    // they are in place when the first bytes are delivered.
    RemoteReply::limit(reply);
    // The body is taken piece by piece as it arrives: one read of a large answer at the end
    // copies (and faults in) megabytes on the main thread at once.
    auto body = std::make_shared<QByteArray>();
    // Both handlers share the body buffer. Once the answer is too large its further pieces are not
    // collected; responseOf() reports the size instead.
    connect(reply, &QNetworkReply::readyRead, this, [reply, body] {
        if (RemoteReply::tooLarge(reply))
            return;
        // On the first piece the announced length is reserved, which spares repeated reallocation.
        // It is used only from 1 up to the size limit, so a false announcement cannot claim more
        // memory than an allowed answer would.
        if (body->isEmpty()) {
            bool known = false;
            const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if (known && announced > 0 && announced <= RemoteReply::maxBytes())
                body->reserve(announced);
        }
        body->append(RemoteReply::readAvailable(reply));
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, completion = std::move(completion)] {
        // Deferred, because a reply must not be deleted inside a handler of its own signal.
        reply->deleteLater();
        // Picks up bytes that no readyRead handler has taken yet.
        if (reply->bytesAvailable() > 0)
            body->append(RemoteReply::readAvailable(reply));
        HttpResponse response = responseOf(reply, std::move(*body));
        // A failure skips the background parse. jsonRead is then not set here, so a caller that
        // wants the error body's JSON gets it parsed when it calls json().
        if (!response.ok) {
            if (completion)
                completion(response);
            return;
        }
        // The body is read off the main thread; the completion still runs on it.
        const QByteArray body = response.body;
        // The body goes in through its own handle because response is moved into the functor
        // within the same call, and the order in which arguments are evaluated is not fixed.
        // QByteArray shares its data, so no bytes are copied for it.
        RemoteReply::parseAsync(body, this, [response = std::move(response), completion](const RemoteReply::Parsed &parsed) mutable {
            // Set even if no object was found, so json() answers with that result instead of
            // parsing again.
            response.jsonRead = true;
            response.jsonObject = parsed.object();
            if (completion)
                completion(response);
        });
    });
}

// The order of the checks decides which text the caller sees: the more specific cause is asked
// before the general network error. The first three failures return without a body, the later ones
// keep it.
HttpResponse ZXHTTPSessionManager::responseOf(QNetworkReply *reply, QByteArray body)
{
    HttpResponse response;
    response.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An aborted transfer also shows up as a network error, so the recorded timeout and the size
    // limit are asked before error() is.
    if (RemoteReply::timedOut(reply)) {
        response.errorText = localized("account_request_error_timeout");
        return response;
    }
    if (RemoteReply::tooLarge(reply)) {
        // The limit is shown in whole mebibytes, rounded down but at least 1: 2.5 MiB reads as 2,
        // and 512 KiB as 1.
        response.errorText =
            localized("account_request_error_too_large").arg(qMax<qint64>(1, RemoteReply::maxBytes() / (1024 * 1024)));
        return response;
    }
    if (reply->error() == QNetworkReply::InsecureRedirectError) {
        response.errorText = localized("account_request_error_redirect");
        return response;
    }
    // From here on the body stays in the response even if it fails, so the caller can read what
    // the server said about an error.
    response.body = std::move(body);
    // Qt also reports a status such as 404 as a network error; checking the status first lets the
    // text name the number. Status 0 means that no HTTP answer came, which is left to the
    // transport check.
    if (response.httpStatus != 0 && (response.httpStatus < 200 || response.httpStatus > 299)) {
        response.errorText = localized("account_request_error_http_status").arg(response.httpStatus);
        return response;
    }
    // Still needed after a good status: a connection lost halfway through the body can have status
    // 200 and an error.
    if (reply->error() != QNetworkReply::NoError) {
        response.errorText = transportErrorText(reply->error());
        return response;
    }
    const QString mimeType = mimeTypeOf(reply);
    // The type only filters out answers such as images. Whether an accepted body really is JSON is
    // found out by the parse.
    static const QStringList accepted = {QStringLiteral("text/html"), QStringLiteral("text/plain"),
                                         QStringLiteral("application/json")};
    // No type at all is acceptable only for an empty body (nothing to misread).
    if (!(mimeType.isEmpty() && response.body.isEmpty()) && !accepted.contains(mimeType)) {
        response.errorText = localized("account_request_error_content_type").arg(mimeType);
        return response;
    }
    // Means that transport, status and type were acceptable. The body may still be no JSON, or
    // carry an error code of its own.
    response.ok = true;
    return response;
}

// Bearer client

ZXOAuthHTTPSessionManager::ZXOAuthHTTPSessionManager(QObject *parent)
    : ZXHTTPSessionManager(parent)
{
}

ZXOAuthHTTPSessionManager &ZXOAuthHTTPSessionManager::manager()
{
    // A separate object with its own QNetworkAccessManager, so it shares neither connections nor
    // cookies with the plain client. The rule about calls after the process-end stage holds here
    // too.
    static ZXOAuthHTTPSessionManager *instance = [] {
        // Ends while the application is still whole (see ZXHTTPSessionManager::manager()).
        atProcessEnd(QStringLiteral("the signed-in web client"), ProcessEndStage::AfterQueuesEnd,
                     [] { delete std::exchange(instance, nullptr); });
        return new ZXOAuthHTTPSessionManager(qApp);
    }();
    return *instance;
}

void ZXOAuthHTTPSessionManager::POSTOAuthWithRequestURL(const QString &url, const QVariantMap &parameters,
                                                        HttpCompletion completion)
{
    sendBearer(Method::Post, url, parameters, std::move(completion));
}

void ZXOAuthHTTPSessionManager::GETOAuthWithRequestURL(const QString &url, const QVariantMap &parameters,
                                                       HttpCompletion completion)
{
    sendBearer(Method::Get, url, parameters, std::move(completion));
}

// The token is kept with the request, so that the token manager can later be told which one was
// refused, even if it holds another by then.
void ZXOAuthHTTPSessionManager::sendBearer(Method method, const QString &url, const QVariantMap &parameters,
                                           HttpCompletion completion)
{
    const QString token = m_tokenManager ? m_tokenManager->getAccessToken() : QString();
    // A non-empty token implies that there is a token manager, so the prefix can be asked for
    // without another check. An empty one sends the request without an Authorization header.
    const QString authorization = token.isEmpty() ? QString() : m_tokenManager->getAuthorizationPrefix() + token;
    send(method, url, parameters, authorization,
         [this, method, url, parameters, token, completion = std::move(completion)](const HttpResponse &response) {
             handleFirstAnswer(method, url, parameters, token, response, completion);
         });
}

// Only an accepted response whose JSON has code 1200 leads to a renewal. An HTTP 401, for example,
// has ok unset and goes to the caller as it is.
void ZXOAuthHTTPSessionManager::handleFirstAnswer(Method method, const QString &url, const QVariantMap &parameters,
                                                  const QString &sentToken, const HttpResponse &response,
                                                  const HttpCompletion &completion)
{
    const auto handOn = [&completion](const HttpResponse &result) {
        if (completion)
            completion(result);
    };
    if (!response.ok)
        return handOn(response);
    const std::optional<QVariantMap> reply = response.json();
    // A missing or unreadable code counts as 0 and is handed on like any other answer.
    if (!reply || JsonVariant::integerOf(reply->value(QStringLiteral("code"))).value_or(0) != 1200 || !m_tokenManager)
        return handOn(response);

    // Guarded, because the token manager may be destroyed while the renewal is under way.
    QPointer<ZXOAuthTokenManager> tokenManager = m_tokenManager;
    tokenManager->requestRefreshToken(sentToken, [this, method, url, parameters, response, completion,
                                                  tokenManager](const ZXOAuthTokenManager::RefreshResult &result) {
        const auto finish = [&completion](const HttpResponse &final) {
            if (completion)
                completion(final);
        };
        // Without a renewal answer, or without the token manager, the caller gets the first
        // response with its code 1200.
        if (result.transportFailed || !tokenManager)
            return finish(response);
        // The renewal was refused: its reply replaces the body and the parsed object, while ok and
        // the HTTP status stay those of the first response. Both must be replaced, since json()
        // would otherwise still return the object with code 1200.
        if (result.reply && JsonVariant::integerOf(result.reply->value(QStringLiteral("code"))).value_or(0) != 0) {
            HttpResponse renewalAnswer = response;
            renewalAnswer.body = JsonVariant::write(QVariant(*result.reply));
            renewalAnswer.jsonRead = true;
            renewalAnswer.jsonObject = result.reply;
            return finish(renewalAnswer);
        }
        // Renewed (now or by another request meanwhile): once more with the current token.
        const QString token = tokenManager->getAccessToken();
        // Goes to send() and not to sendBearer(), so a second 1200 reaches the caller instead of
        // starting another renewal, and the request cannot loop.
        send(method, url, parameters, token.isEmpty() ? QString() : tokenManager->getAuthorizationPrefix() + token,
             completion);
    });
}
