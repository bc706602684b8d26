#pragma once

// What the project's test servers answer so that a person or an end-to-end test can sign in:
// the log-in requests hand out tokens, "/v1/userinfo" describes one user with an avatar on the
// same server, the QR-code request gives a code picture, log-out, push binding, country codes
// and the account page's ticket succeed; the push server greets every client with an "init"
// and answers pings. Paths without a script answer the fallback {"code":0,"res":{}}.

#include "support/online/https_test_server.h"
#include "support/online/wss_test_server.h"

#include <QColor>
#include <QString>

namespace testing_support::online {

struct AccountScript
{
    QString accessToken = QStringLiteral("AT-TEST-1");
    QString refreshToken = QStringLiteral("RT-TEST-1");
    QString qwuid = QStringLiteral("u-test-1");
    QString nickname = QStringLiteral("Test User");
    QString phone = QStringLiteral("13800000000");
    QString clientId = QStringLiteral("client-test-1");
    QString qrKey = QStringLiteral("K-TEST-1");
    int qrExpireSeconds = 300;
    // The avatar's one colour, easy to find on screen.
    QColor avatarColour = QColor(0x20, 0xC0, 0x40);
};

// The token object of a log-in reply.
QByteArray accountTokenJson(const AccountScript &script);
// The "/v1/userinfo" reply for `script`, whose avatar lies at `avatarUrl`.
QByteArray accountUserInfoReply(const AccountScript &script, const QUrl &avatarUrl);

void scriptAccountServers(HttpsTestServer &https, WssTestServer &wss, const AccountScript &script = {});

} // namespace testing_support::online
