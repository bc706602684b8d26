#pragma once

#include <QString>

// The one table of the account services' addresses. Every user-centre address is the
// user-centre base, then "/v1", then the endpoint's path, with nothing between them; the
// push server's address is its own base. Each call builds a new text from the settings
// (AccountConfig). A base that may not carry the traffic (not https / wss; plain text to
// anything but an allowed loopback address) gives an empty text, logged once per call, so
// that no request is ever sent in the clear.
class ServerUrlManager
{
public:
    static QString pushServerUrl();
    static QString requestVisitorLoginUrl();
    static QString requestLoginUrl();
    static QString requestWeChatQRCodeUrl();
    static QString requestLoginStatusUrl();
    static QString requestLogoutUrl();
    static QString requestBindTokenUrl();
    static QString requestUserInfoUrl();
    static QString requestVerifyImageUrl();
    static QString requestVerifySMSUrl();
    static QString requestRegisterEmailUrl();
    static QString requestRegisterPhoneUrl();
    static QString requestSMSLoginUrl();
    static QString requestUserTicketUrl();
    static QString requestRefreshTokenUrl();
    static QString requestIndexConfigUrl();
    static QString requestSaveFeedbackUrl();
    static QString requestCountryCodesUrl();

private:
    static QString userCenterUrl(const QString &path, const char *caller);
};
