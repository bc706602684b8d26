#pragma once

#include <QString>
#include <QUrl>

// Where the account code talks to and what it must know: every address, identifier and
// salt of the online account services, read from the application's settings (the standard
// user defaults) at each use, with our deployment's values as defaults. Tests point them
// at servers on 127.0.0.1.
//
// Secret values (the request-signature salt) have no default here: the deployment supplies
// them, and they never reach a log line.
struct AccountConfig
{
    // Settings keys.
    static const QString kUserCenterBaseKey;     // "https://host[:port]", no trailing slash
    static const QString kPushServerBaseKey;     // "wss://host:port"
    static const QString kWebsiteBaseKey;        // the maker's web site
    static const QString kAccountCenterBaseKey;  // the account centre's pages
    static const QString kHomePagePathKey;
    static const QString kHelpPagePathKey;
    static const QString kProductKeyKey;
    static const QString kSignatureSaltKey;
    static const QString kAllowLoopbackPlainTextKey; // tests only: http/ws to 127.0.0.1 or ::1
    static const QString kUploadUrlKeyPrefix;    // + site name ("Douyin", "Bilibili", ...)
    // The user centre's identifiers of this application and the maker's web site, the client
    // type of feedback, and the secrets of the device log-in and of the encrypted style.
    static const QString kAppIdKey;                // default "56785206"
    static const QString kQrMpIdKey;               // the web site's three-letter code
    static const QString kClientTypeKey;           // default "mac_app" (the value the user centre knows)
    static const QString kVisitorSignSuffixKey;    // secret, no default
    static const QString kEncryptionSecretKey;     // secret, no default
    static const QString kEncryptionAppIdKey;      // default "414825"

    QString userCenterBase;
    QString pushServerBase;
    QString websiteBase;
    QString accountCenterBase;
    QString homePagePath;
    QString helpPagePath;
    QString productKey;
    QString signatureSalt;
    bool allowLoopbackPlainText = false;
    QString appId;
    QString qrMpId;
    QString clientType;
    QString visitorSignSuffix;
    QString encryptionSecret;
    QString encryptionAppId;

    // The settings as they are now.
    static AccountConfig current();

    enum class Channel { UserCenter, PushServer };
    // `base` when it may carry the channel's traffic: https (user centre) or wss (push),
    // with a host; plain http/ws only to a loopback address and only when allowed
    // (TlsPolicy::checkedUrl), and no query, fragment or user.
    // Otherwise an invalid URL, and `why` says what is wrong.
    static QUrl checkedBase(const QString &base, Channel channel, bool allowLoopbackPlainText, QString *why = nullptr);
};
