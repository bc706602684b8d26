#pragma once

#include <QString>
#include <QUrl>

#include <functional>

// The addresses of the web pages the application opens, and the opening itself.
// The maker's pages carry the installation identity ("_mid"), the account centre's pages
// also the product key ("p"); values are percent-encoded and every link has exactly one
// "?". Bases and paths come from AccountConfig; each call builds a new link.
class HyperLinkManager
{
public:
    // Opens an http or https address in the default browser (through the kit's URL hook);
    // anything else opens nothing and is logged. False when nothing was opened.
    static bool openURLWithUrlString(const QString &urlString);
    // Starts the program of that name (found on the PATH, no shell); false when there is none.
    static bool launchApplication(const QString &applicationName);

    // `pageAddress` with "_mid" = the installation identity added to its query.
    static QString urlWithQEXMid(const QString &pageAddress);
    // `link` with one more query item, encoded.
    static QString appendingQueryItem(const QString &link, const QString &key, const QString &value);

    static QString homePageUrl();
    static QString weChatUrl();
    static QString weiBoUrl();
    static QString licenseAgreementUrl();
    static QString contactUsUrl();
    static QString helpUrl();
    static QString privacyUrl();
    static QString driverInstallTutorialUrl();
    static QString editUserInfoUrl();
    static QString editPasswordUrl();
    static QString forgotPasswordUrl();
    static QString videoUploadDouyinUrl();
    static QString videoUploadBilibiliUrl();
    static QString videoUploadQQUrl();
    static QString videoUploadYoukuUrl();
    static QString videoUploadToutiaoUrl();
    static QString videoUploadYoutubeUrl();

    // Where the installation identity comes from; by default the hashed machine identity
    // kept in the configuration folder. Tests install their own.
    using IdentityProvider = std::function<QString()>;
    static void setMachineIdentityProvider(IdentityProvider provider);
    static QString machineIdentity();

private:
    static QString websitePage(const QString &path);
    static QString accountCenterPage(const QString &path);
    static QString uploadPage(const QString &site, const QString &fallback);
};
