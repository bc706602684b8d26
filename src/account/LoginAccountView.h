#pragma once

#include "uikit/BaseView.h"

#include <QPointer>

#include <functional>

class QLabel;
class QKButton;
#include "uikit/QKMenu.h"
class QKTextField;
class QVCheckButton;
class QVCommitButton;
class QVPlainButton;

// The account tab's panel of the login window: a phone number (with a calling code chosen
// from the country list) or an e-mail address, a password, the automatic-log-in box and the
// log-in button. It hands the four values to its owner and shows the owner's messages; it
// does no network work and no format checks. Register and forgotten password go to the
// owner too.
//
// Keys: Return in the account field and Tab in the account field go to the password; Tab
// in the password goes back to the account; Return in the password logs in when the
// button is enabled. Every Return and Tab in these fields is taken here.
//
// The registration page uses the same form (Purpose::Register): there the automatic-log-in
// box and the two links give way to the licence-agreement box and its link, the commit
// button registers and is enabled only while the agreement box is ticked too, and a mode
// switch keeps the typed account.
class LoginAccountView : public BaseView
{
    Q_OBJECT
public:
    enum class Purpose { LogIn, Register };

    // account, password, country ("" for an e-mail account), automatic log-in.
    using LoginBlock = std::function<void(const QString &account, const QString &password, const QString &country,
                                          bool autoLogin)>;

    // The calling code the country field shows until one is chosen or remembered.
    static const QString kDefaultCountry; // "+86"

    explicit LoginAccountView(QWidget *parent = nullptr, Purpose purpose = Purpose::LogIn);
    static LoginAccountView *view();
    // The form of the registration page.
    static LoginAccountView *registerView();

    // The pieces the account pages share: the framed input box (`lines` lines of the form's
    // line height, a thin line between them) and the look of an input field on it.
    static QWidget *makeInputBox(int lines, QWidget *parent);
    static void styleInputField(QKTextField *field);
    static constexpr int kInputLineHeight = 44;

    Purpose purpose() const { return m_purpose; }

    // Fills the form from the remembered account ("<country>,<account>" or "<account>";
    // a null text leaves the form as built) and sets the automatic-log-in box.
    void setupViewsWithLastLoginUser(const QString &lastLoginUser, bool autoLogin);
    // Shows the error label with the text (empty for a null text).
    void setErrorMessage(const QString &message);
    // Disables (true) or enables the account, the password and the log-in button.
    void shouldDisableInput(bool disable);

    void setLoginBlock(LoginBlock block) { m_loginBlock = std::move(block); }
    void setRegisterBlock(std::function<void()> block) { m_registerBlock = std::move(block); }
    void setForgotPasswordBlock(std::function<void()> block) { m_forgotPasswordBlock = std::move(block); }
    // The licence-agreement link of the registration form.
    void setProtocolBlock(std::function<void()> block) { m_protocolBlock = std::move(block); }

    // Actions of the controls.
    void regionSelectAction();
    void loginTypeChangeAction();
    void showPasswordAction();
    void loginAction();
    void registerAction();
    void forgotPasswordAction();
    void protocolAction();
    // Enables the commit button exactly when the account and the password hold text (and,
    // on the registration form, the agreement box is ticked).
    void updateCommitButtonState();

    bool isEmailLogin() const { return m_isEmailLogin; }
    bool showPassword() const { return m_showPassword; }
    QWidget *inputView() const { return m_inputView; }
    QWidget *regionView() const { return m_regionView; }
    QKTextField *regionTextField() const { return m_regionTextField; }
    QKButton *regionSelectButton() const { return m_regionSelectButton; }
    QKTextField *accountTextField() const { return m_accountTextField; }
    QKButton *loginTypeButton() const { return m_loginTypeButton; }
    QKTextField *passwordTextField() const { return m_passwordTextField; }
    QKButton *showPasswordButton() const { return m_showPasswordButton; }
    QVCheckButton *autoLoginCheckBox() const { return m_autoLoginCheckBox; }
    QVCommitButton *loginButton() const { return m_loginButton; }
    // The same button, named for the registration form.
    QVCommitButton *commitButton() const { return m_loginButton; }
    QVCheckButton *protocolCheckBox() const { return m_protocolCheckBox; }
    QVPlainButton *protocolButton() const { return m_protocolButton; }
    QLabel *errorInfoLabel() const { return m_errorInfoLabel; }
    QVPlainButton *registerButton() const { return m_registerButton; }
    QVPlainButton *forgotPasswordButton() const { return m_forgotPasswordButton; }
    // The left indent of the account field in its line (74 in phone mode, 10 in e-mail mode).
    int accountTextFieldLeading() const { return m_accountLeading; }
    // The country list while it is open (or until it is gone).
    QKMenu *regionMenu() const { return m_regionMenu; }
    // The name of the image the mode button and the eye show.
    QString loginTypeImageName() const { return m_loginTypeImageName; }
    QString showPasswordImageName() const { return m_showPasswordImageName; }

    // The country list's item titles for the country codes of the user manager
    // ([{"code", "country", "name"}]) in an interface of `language`.
    static QStringList countryMenuTitles(const QVariant &countryCodes, const QString &language);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setupRegionView();
    void textDidChange();
    void layoutAccountLine();

    Purpose m_purpose = Purpose::LogIn;
    bool m_isEmailLogin = false;
    bool m_showPassword = false;
    QWidget *m_inputView = nullptr;
    QWidget *m_accountBgView = nullptr;
    QWidget *m_regionView = nullptr;
    QKTextField *m_regionTextField = nullptr;
    QKButton *m_regionSelectButton = nullptr;
    QKTextField *m_accountTextField = nullptr;
    QKButton *m_loginTypeButton = nullptr;
    QWidget *m_passwordBgView = nullptr;
    QKTextField *m_passwordTextField = nullptr;
    QKButton *m_showPasswordButton = nullptr;
    QVCheckButton *m_autoLoginCheckBox = nullptr;
    QVCommitButton *m_loginButton = nullptr;
    QLabel *m_errorInfoLabel = nullptr;
    QVPlainButton *m_registerButton = nullptr;
    QVPlainButton *m_forgotPasswordButton = nullptr;
    QVCheckButton *m_protocolCheckBox = nullptr;
    QVPlainButton *m_protocolButton = nullptr;
    int m_accountLeading = 74;
    QString m_loginTypeImageName;
    QString m_showPasswordImageName;
    QPointer<QKMenu> m_regionMenu;
    LoginBlock m_loginBlock;
    std::function<void()> m_registerBlock;
    std::function<void()> m_forgotPasswordBlock;
    std::function<void()> m_protocolBlock;
};
