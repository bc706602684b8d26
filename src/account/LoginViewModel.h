#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantMap>

#include <chrono>
#include <functional>

// The login window's requests: the QR code, the polling of its log-in status, the account
// log-in and the device (visitor) log-in. Main thread only.
//
// How a QR log-in arrives: without a push client id the status is polled every few seconds
// until a token comes; with a connected push channel that has a client id the server sends
// the log-in over that channel and the user manager logs in. Polling stops at a token, when
// the server says the code's key is expired or invalid (1404), and when the model goes.
class LoginViewModel : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultPollInterval{3000};
    static constexpr qint64 kKeyExpiredCode = 1404;

    explicit LoginViewModel(QObject *parent = nullptr);
    ~LoginViewModel() override;

    // The poll interval of models made from now on (tests shorten it).
    static void setDefaultPollInterval(std::chrono::milliseconds interval);
    static std::chrono::milliseconds defaultPollInterval();

    // Success gets the result ({"key", "url", "expire"}), failure the reply's "message".
    void loadWeChatQRCode(std::function<void(const QVariantMap &result)> success,
                          std::function<void(const QString &message)> failure);
    // Stores the key and decides whether to poll for it.
    void setQrCodeKey(const QString &key);
    QString qrCodeKey() const { return m_qrCodeKey; }
    bool shouldPollingStatus() const { return m_shouldPollingStatus; }

    void startPolling();
    void stopPolling();
    void pollingLoginStatus();
    bool isPolling() const { return m_pollingTimer.isActive(); }

    // params: "account", "password", "country" ("+86" or ""), "autologin" (bool).
    // Success gets the token dictionary (the user manager is logging in with it), failure
    // the reply's "message".
    void loginWithParams(const QVariantMap &params, std::function<void(const QVariantMap &tokens)> success,
                         std::function<void(const QString &message)> failure);
    // Success gets the reply (an invalid value when a session already exists), failure the
    // failure dictionary.
    void visitorLoginWithSuccess(std::function<void(const QVariant &reply)> success,
                                 std::function<void(const QVariant &failure)> failure);

private:
    bool m_shouldPollingStatus = false;
    QString m_qrCodeKey;
    QTimer m_pollingTimer;
    quint64 m_pollGeneration = 0; // answers of an older key or poll run are stale
};
