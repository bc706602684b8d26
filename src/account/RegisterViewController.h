#pragma once

#include "uikit/BaseViewController.h"

#include <QPointer>
#include <QVariantMap>

#include <chrono>

class LoginAccountView;
class QKButton;
class QLabel;
#include "account/RegisterViewModel.h"

// The registration page of the login window: a phone number (with its calling code) or an
// e-mail address, a password, and the licence-agreement box, on the account form of the
// log-in page. The account text decides the kind of registration: six or more digits are a
// phone number (registered with the country field's code, whatever the mode), an address
// an e-mail registration; anything else, and a password of other than 8 to 20 characters,
// is refused here, shortly after the press and without a request.
//
// A phone registration goes on to the SMS verification page; an e-mail registration logs
// in and ends on the success page. Back returns to the log-in page.
class RegisterViewController : public BaseViewController
{
    Q_OBJECT
public:
    // How long after the press a refused account or password shows its message.
    static constexpr std::chrono::milliseconds kErrorDelay{200};

    explicit RegisterViewController(QWidget *parent = nullptr);

    // Built on first use; handed on to the verification page.
    RegisterViewModel *viewModel();

    // Actions of the controls.
    void regionSelectAction();
    void loginTypeChangeAction();
    void showPasswordAction();
    void checkAction();
    void protocolAction();
    void registerAction();
    void popToLoginAction();

    // Shows the error label with the text (empty for a null text).
    void setErrorMessage(const QString &message);
    void shouldDisableInput(bool disable);
    // {"withPhone": bool, "account", and "country" for a phone}: opens the next page.
    void registerSuccess(const QVariantMap &result);

    // The account checks: six or more digits; an e-mail address.
    static bool isPhoneNumber(const QString &account);
    static bool isEmailAddress(const QString &account);
    // The registration parameters for an account, a password and a country field text.
    static QVariantMap registrationParams(const QString &account, const QString &password, const QString &country,
                                          const QString &language);

    LoginAccountView *form() const { return m_form; }
    QKButton *backButton() const { return m_backButton; }
    QLabel *titleLabel() const { return m_titleLabel; }

private:
    void refuseLater(const QString &key);

    LoginAccountView *m_form = nullptr;
    QKButton *m_backButton = nullptr;
    QLabel *m_titleLabel = nullptr;
    QPointer<RegisterViewModel> m_viewModel;
};
