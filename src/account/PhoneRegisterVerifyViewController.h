#pragma once

#include "uikit/BaseViewController.h"

#include <QPointer>
#include <QTimer>
#include <QVariantMap>

#include <chrono>

class QKButton;
class QKTextField;
class QLabel;
class QVCommitButton;
class QVPlainButton;
#include "account/RegisterViewModel.h"

// The page after a phone registration: it says where the code went, takes the SMS code and
// logs the user in with phone number and code. The resend button counts down from 60 (one
// step a second) from the opening and from each successful resend, and is usable again when
// the count has run out. The page runs one countdown at most: a new one replaces the last.
//
// Return in the code field logs in whatever the button shows. A refused log-in shows the
// server's message and asks for a new verification image; the code stays in the field.
class PhoneRegisterVerifyViewController : public BaseViewController
{
    Q_OBJECT
public:
    static constexpr int kCountdownSeconds = 60;
    static constexpr std::chrono::milliseconds kDefaultCountdownInterval{1000};

    explicit PhoneRegisterVerifyViewController(QWidget *parent = nullptr);

    // The step of the countdowns of pages made from now on (tests shorten it).
    static void setCountdownInterval(std::chrono::milliseconds interval);
    static std::chrono::milliseconds countdownInterval();

    void setPhoneNumber(const QString &phone) { m_phoneNumber = phone; }
    QString phoneNumber() const { return m_phoneNumber; }
    // The calling code as typed on the registration page ("+86", or empty).
    void setCountryCode(const QString &country) { m_countryCode = country; }
    QString countryCode() const { return m_countryCode; }
    void setViewModel(RegisterViewModel *model) { m_viewModel = model; }
    // The registration page's model, or one of this page's own when there is none.
    RegisterViewModel *viewModel();

    // Shows the sent-code tip and starts the countdown (once; showing the page does it too).
    void viewDidLoad();

    // Actions of the controls.
    void changeVerifyCodeAction();
    void registerAction();
    void popToLoginAction();

    void updateCommitButtonState();
    void setErrorMessage(const QString &message);
    void shouldDisableInput(bool disable);
    // Starts the countdown at 60, ending the one that runs.
    void codeTimeCountdown();
    // One step of the countdown (the timer's; tests may step it themselves).
    void countdownTick();
    void registerSuccess(const QVariantMap &result);

    bool isCountingDown() const { return m_countdownTimer.isActive(); }
    // The number the next step shows.
    int countdownRemaining() const { return m_counter; }

    QLabel *tipInfoLabel() const { return m_tipInfoLabel; }
    QWidget *inputView() const { return m_inputView; }
    QKTextField *verifyCodeTextField() const { return m_verifyCodeTextField; }
    QVPlainButton *sendVerifyCodeButton() const { return m_sendVerifyCodeButton; }
    QVCommitButton *commitButton() const { return m_commitButton; }
    QLabel *errorInfoLabel() const { return m_errorInfoLabel; }
    QKButton *backButton() const { return m_backButton; }
    QLabel *titleLabel() const { return m_titleLabel; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLabel *m_tipInfoLabel = nullptr;
    QWidget *m_inputView = nullptr;
    QKTextField *m_verifyCodeTextField = nullptr;
    QVPlainButton *m_sendVerifyCodeButton = nullptr;
    QVCommitButton *m_commitButton = nullptr;
    QLabel *m_errorInfoLabel = nullptr;
    QKButton *m_backButton = nullptr;
    QLabel *m_titleLabel = nullptr;
    QPointer<RegisterViewModel> m_viewModel;
    QString m_phoneNumber;
    QString m_countryCode;
    QTimer m_countdownTimer;
    int m_counter = kCountdownSeconds;
    bool m_loaded = false;
};
