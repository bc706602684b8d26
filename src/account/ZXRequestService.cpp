/*
 * Turns each account request into one HTTP exchange and each answer into a single (ok, object)
 * call of the caller's block. The request methods pick an HTTP method and a style and pass through
 * a send helper, which does its sending on the main thread; the answer then comes back through
 * unwrap(), where the style decides which reply rules apply. Signed requests are plain ones whose
 * URL is extended first. The only state kept here is the token manager provider, which is asked
 * again for each bearer request, so a newly installed one takes effect with the next request.
 */
#include "account/ZXRequestService.h"

#include "account/AccountConfig.h"
#include "account/QueryParameterHelper.h"
#include "account/ZXHTTPSessionManager.h"
#include "platform/core/NotificationCenter.h"
#include "shell/base/JsonVariant.h"
#include "uikit/ZXLocalization.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include <algorithm>
#include <cmath>

const QString ZXRequestService::kNotificationRefreshTokenExpired = QStringLiteral("NotificationRefreshTokenExpired");

namespace {

// The static is built on the first call, so the setter and sendBearer() share one provider
// whatever the start-up order. It holds an empty function until one is installed, and it has no
// lock because both sides use it on the main thread.
std::function<ZXOAuthTokenManager *()> &tokenManagerProvider()
{
    static std::function<ZXOAuthTokenManager *()> provider;
    return provider;
}

// A reply's "code" as a user may read it: the number, or the text as it came (cut).
QString codeText(const QVariant &code)
{
    if (const std::optional<qint64> number = JsonVariant::integerOf(code))
        return QString::number(*number);
    if (code.typeId() == QMetaType::Double) {
        // The bound keeps the written-out form to about 30 digits. So 2^64 reads
        // "18446744073709551616", while 1.5 stays "1.5" and 1e40 takes the short form "1e+40"
        // below.
        const double number = code.toDouble();
        // A whole number beyond qint64 (2^64, say) in full, not in exponent form.
        if (std::isfinite(number) && std::abs(number) < 1e30 && std::trunc(number) == number)
            return QString::number(number, 'f', 0);
        return QString::number(number);
    }
    // simplified() folds line breaks and runs of spaces, so an odd code cannot break up the
    // sentence it is put into. A code of 30 characters shows 23 of them and an ellipsis; an object
    // or a list has no text and shows "?".
    const QString text = ZXRequestService::shownText(code.toString().simplified(), 24);
    return text.isEmpty() ? QStringLiteral("?") : text;
}

// A failure's "message" is shown to the user as it is: a text, cut to what a window shows.
// A failure without one (or with an empty one) shows the generic failure text with its
// code, so that no failure reaches a page without words.
QVariantMap withShownMessage(QVariantMap reply)
{
    const QString key = QStringLiteral("message");
    const QVariant message = reply.value(key);
    // Trimming serves the test only: a message of nothing but spaces counts as empty, while a real
    // one keeps its spaces.
    if (!message.isValid() || message.isNull()
        || (message.typeId() == QMetaType::QString && message.toString().trimmed().isEmpty())) {
        // Only "message" is replaced. The other keys stay as received, so a caller can still act
        // on "code" or "data".
        reply.insert(key, ZXLocalizedString(QStringLiteral("account_request_error_code"))
                              .arg(codeText(reply.value(QStringLiteral("code")))));
        return reply;
    }
    if (message.typeId() != QMetaType::QString) {
        reply.insert(key, ZXLocalizedString(QStringLiteral("account_request_error_other")));
        return reply;
    }
    const QString text = message.toString();
    if (text.size() > ZXRequestService::kMaxMessageChars)
        reply.insert(key, ZXRequestService::shownText(text));
    return reply;
}

// Rounds to the nearest second rather than down: 1700000000600 ms gives "1700000001", up to half a
// second ahead of the clock.
QString unixSecondsText() { return QString::number(qRound64(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0)); }

using Method = ZXHTTPSessionManager::Method;

void sendPlain(Method method, const QString &url, const QVariantMap &paraDic, ZXRequestService::Style style,
               ZXRequestService::Block block)
{
    ZXRequestService::onMainThread([=] {
        // The empty fourth argument is the authorization text, which plain and signed requests do
        // not have.
        ZXHTTPSessionManager::manager().send(method, url, paraDic, {}, [style, block](const HttpResponse &response) {
            ZXRequestService::unwrap(style, response, block);
        });
    });
}

void sendBearer(Method method, const QString &url, const QVariantMap &paraDic, ZXRequestService::Style style,
                ZXRequestService::Block block)
{
    ZXRequestService::onMainThread([=] {
        auto &client = ZXOAuthHTTPSessionManager::manager();
        const auto &provider = tokenManagerProvider();
        // Set before each request, so the client follows the provider's present store. An empty
        // std::function throws when called, hence the test before asking it.
        client.setTokenManager(provider ? provider() : nullptr);
        const HttpCompletion completion = [style, block](const HttpResponse &response) {
            ZXRequestService::unwrap(style, response, block);
        };
        if (method == Method::Post)
            client.POSTOAuthWithRequestURL(url, paraDic, completion);
        else
            client.GETOAuthWithRequestURL(url, paraDic, completion);
    });
}

void sendSigned(Method method, const QString &url, const QVariantMap &paraDic, ZXRequestService::Block block)
{
    // Signing happens on the calling thread, before any queueing, so the timestamp is that of the
    // call and not of the sending. An empty URL stays empty instead of turning into a bare
    // "?nonce=..." text. The same parameters are signed and sent.
    const QString signedUrl = url.isEmpty() ? url
                                            : ZXRequestService::signedQueryUrl(url, paraDic,
                                                                               QueryParameterHelper::generateNonceStr(),
                                                                               unixSecondsText());
    sendPlain(method, signedUrl, paraDic, ZXRequestService::Style::SignedQuery, std::move(block));
}

} // namespace

void ZXRequestService::onMainThread(std::function<void()> work)
{
    // Without an application object there is no main thread to find, and the work runs at once on
    // the calling thread. Queued work waits until the main event loop runs, so blocking that loop
    // for an answer would hang.
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        work();
    else
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

void ZXRequestService::setTokenManagerProvider(std::function<ZXOAuthTokenManager *()> provider)
{
    tokenManagerProvider() = std::move(provider);
}

QString ZXRequestService::shownText(const QString &text, qsizetype maxChars)
{
    if (text.size() <= maxChars)
        return text;
    // Leaves room for the ellipsis: with a limit of 200, a text of 250 becomes 199 characters and
    // the ellipsis. The limit counts UTF-16 units, and a limit of 0 still gives the ellipsis alone
    // for a text that is not empty.
    qsizetype cut = std::max<qsizetype>(0, maxChars - 1);
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut; // never half a character
    return text.left(cut) + QChar(0x2026);
}

QVariantMap ZXRequestService::failure(qint64 code, const QString &message)
{
    return {{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
}

void ZXRequestService::unwrap(Style style, const HttpResponse &response, const Block &block)
{
    if (!block)
        return;
    if (!response.ok)
        return block(false, failure(-1, response.errorText));
    const std::optional<QVariantMap> reply = response.json();
    if (!reply)
        return block(false, failure(-1, ZXLocalizedString(QStringLiteral("response object is nil"))));

    // An absent code becomes 0, a success. One that is present but unreadable, such as "abc",
    // leaves the optional empty; that equals neither 1201 nor 0 and so ends as an ordinary
    // failure.
    const QVariant codeValue = reply->value(QStringLiteral("code"));
    // A "code" that is present but not a whole number is no success either.
    const std::optional<qint64> code = codeValue.isValid() ? JsonVariant::integerOf(codeValue) : qint64(0);
    const bool bearer = style == Style::Bearer || style == Style::BearerWholeReply;
    // Must come before the general failure branch, which would pass on the server's own message
    // instead. For plain and signed requests 1201 is a failure like any other code.
    if (bearer && code == 1201) {
        const QVariant data = reply->value(QStringLiteral("data"));
        const QString reason = data.typeId() == QMetaType::QVariantMap
                                   ? data.toMap().value(QStringLiteral("reason")).toString()
                                   : QStringLiteral("unkonwn");
        // Posted before the block is called, with the code as the server sent it rather than the
        // parsed number.
        NotificationCenter::defaultCenter().post(kNotificationRefreshTokenExpired, nullptr,
                                                 {{QStringLiteral("code"), codeValue}, {QStringLiteral("reason"), reason}});
        return block(false, QVariantMap{{QStringLiteral("code"), codeValue},
                                        {QStringLiteral("message"),
                                         ZXLocalizedString(QStringLiteral("Token expired (cannot be refreshed)"))}});
    }
    if (code != 0)
        return block(false, withShownMessage(*reply));
    if (style == Style::BearerWholeReply)
        return block(true, *reply);
    block(true, reply->value(QStringLiteral("res")));
}

// `url` must not have a query yet, since "?" is always added. The four-argument arg() fills all
// places in one pass, so a "%2F" inside the URL is not taken for a place marker. Values go in
// unescaped and have to be fit for a URL already.
QString ZXRequestService::signedQueryUrl(const QString &url, const QVariantMap &paraDic, const QString &nonce,
                                         const QString &timestamp)
{
    const QString sign = QueryParameterHelper::createMD5SignForSalt(AccountConfig::current().signatureSalt, nullptr,
                                                                    paraDic, nonce, timestamp);
    return QStringLiteral("%1?nonce=%2&timestamp=%3&sign=%4").arg(url, nonce, timestamp, sign);
}

void ZXRequestService::postRequestWithURL(const QString &url, const QVariantMap &paraDic, Block block)
{
    sendPlain(Method::Post, url, paraDic, Style::Plain, std::move(block));
}

void ZXRequestService::getRequestWithURL(const QString &url, const QVariantMap &paraDic, Block block)
{
    sendPlain(Method::Get, url, paraDic, Style::Plain, std::move(block));
}

void ZXRequestService::postOAuthRequestWithURL(const QString &url, const QVariantMap &paraDic, Block block)
{
    sendBearer(Method::Post, url, paraDic, Style::Bearer, std::move(block));
}

// Unlike the bearer POST, this hands over the whole reply, so moving a call from one to the other
// changes what its block has to read.
void ZXRequestService::getOAuthRequestWithURL(const QString &url, const QVariantMap &paraDic, Block block)
{
    sendBearer(Method::Get, url, paraDic, Style::BearerWholeReply, std::move(block));
}

void ZXRequestService::postQueryRequestWithURL(const QString &url, const QVariantMap &paraDic, Block block)
{
    sendSigned(Method::Post, url, paraDic, std::move(block));
}

void ZXRequestService::getQueryRequestWithURL(const QString &url, const QVariantMap &paraDic, Block block)
{
    sendSigned(Method::Get, url, paraDic, std::move(block));
}
