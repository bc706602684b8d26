/*
 * Builds the registration page around an account form and drives a registration attempt.
 * registerAction() clears the old error, locks the input, checks the two fields and hands a
 * parameter map to the view model; a callback then restores the button and either opens the next
 * page or shows the message. Once the input is locked, the ways out are refuseLater() and the two
 * callbacks, and each of them must unlock it again. Going back and going on both run through the
 * enclosing page stack.
 */
#include "account/RegisterViewController.h"

#include "account/AccountPageStack.h"
#include "account/HyperLinkManager.h"
#include "account/LoginAccountView.h"
#include "account/PhoneRegisterVerifyViewController.h"
#include "account/RegisterPageParts.h"
#include "account/RegisterSuccessViewController.h"
#include "account/RegisterViewModel.h"
#include "platform/core/Log.h"
#include "platform/core/LanguageBundle.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/QKTextField.h"
#include "uikit/ZXLocalization.h"

#include <QLabel>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The attached bundle wins over the system one. With neither, the result is a null string, which
// registrationParams() turns into "en".
QString interfaceLanguage()
{
    if (auto bundle = LanguageBundle::attachedBundle())
        return bundle->languageCode();
    return LanguageBundle::systemBundle() ? LanguageBundle::systemBundle()->languageCode() : QString();
}

} // namespace

RegisterViewController::RegisterViewController(QWidget *parent)
    : BaseViewController(parent)
{
    const register_pages::Frame frame = register_pages::setupFramedPage(
        this, QStringLiteral("RegisterViewController"), ZXLocalizedString(QStringLiteral("register_nav_title")), true);
    QVBoxLayout *layout = frame.layout;
    m_backButton = frame.header.backButton;
    m_titleLabel = frame.header.titleLabel;
    connect(m_backButton, &QKButton::clicked, this, &RegisterViewController::popToLoginAction);

    m_form = LoginAccountView::registerView();
    m_form->setParent(this);
    layout->addWidget(m_form, 1);
    // The block's arguments go unused: registerAction() reads the form's fields itself, so a
    // direct call does the same as a press.
    m_form->setLoginBlock([this](const QString &, const QString &, const QString &, bool) { registerAction(); });
    m_form->setProtocolBlock([this] { protocolAction(); });
}

// The model is a child of this page and dies with it, even after the verification page was given
// it. If the model is deleted earlier, the QPointer turns null and the next call builds a new one.
RegisterViewModel *RegisterViewController::viewModel()
{
    if (!m_viewModel)
        m_viewModel = new RegisterViewModel(this);
    return m_viewModel;
}

void RegisterViewController::regionSelectAction() { m_form->regionSelectAction(); }

void RegisterViewController::loginTypeChangeAction() { m_form->loginTypeChangeAction(); }

void RegisterViewController::showPasswordAction() { m_form->showPasswordAction(); }

void RegisterViewController::checkAction() { m_form->updateCommitButtonState(); }

void RegisterViewController::protocolAction()
{
    if (HyperLinkManager::openURLWithUrlString(HyperLinkManager::licenseAgreementUrl()))
        return;
    setErrorMessage(ZXLocalizedString(QStringLiteral("login_forgot_password_open_failed")));
}

void RegisterViewController::popToLoginAction()
{
    if (AccountPageStack *stack = register_pages::enclosingStack(this))
        stack->popPage();
}

void RegisterViewController::setErrorMessage(const QString &message) { m_form->setErrorMessage(message); }

void RegisterViewController::shouldDisableInput(bool disable) { m_form->shouldDisableInput(disable); }

// A leading plus or a space makes the text no phone number: "123456" passes, "12345" and "+123456"
// do not.
bool RegisterViewController::isPhoneNumber(const QString &account)
{
    static const QRegularExpression pattern(QStringLiteral("^\\d{6,}$"));
    return pattern.match(account).hasMatch();
}

// anchoredPattern() makes the whole text match, not just a part of it. The last label takes two to
// four letters: ".info" passes, ".museum" does not.
bool RegisterViewController::isEmailAddress(const QString &account)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,4}")));
    return pattern.match(account).hasMatch();
}

// Exactly one of "phone" and "email" is set, because the presence of "phone" is what later tells
// the two kinds apart, here and in the view model. The language is narrowed by prefix: "zh-Hans"
// gives "zh", while "fr" or a null text gives "en".
QVariantMap RegisterViewController::registrationParams(const QString &account, const QString &password,
                                                       const QString &country, const QString &language)
{
    QVariantMap params{{QStringLiteral("name"), account}, {QStringLiteral("password"), password}};
    if (isPhoneNumber(account)) {
        params.insert(QStringLiteral("phone"), account);
        params.insert(QStringLiteral("country"), country.isNull() ? QString(QLatin1String("")) : country);
    } else {
        params.insert(QStringLiteral("email"), account);
        params.insert(QStringLiteral("lang"),
                      language.startsWith(QStringLiteral("zh")) ? QStringLiteral("zh") : QStringLiteral("en"));
    }
    return params;
}

void RegisterViewController::refuseLater(const QString &key)
{
    // The page is the timer's context, so a page destroyed within the delay gets no call. The
    // input stays locked until the message shows.
    QTimer::singleShot(kErrorDelay, this, [this, key] {
        setErrorMessage(ZXLocalizedString(key));
        shouldDisableInput(false);
    });
}

void RegisterViewController::registerAction()
{
    setErrorMessage(QString());
    shouldDisableInput(true);

    const QString account = m_form->accountTextField()->text();
    if (!isPhoneNumber(account) && !isEmailAddress(account)) {
        refuseLater(QStringLiteral("register_regist_error_account"));
        return;
    }
    const QString password = m_form->passwordTextField()->text();
    // Both bounds are allowed: lengths 8 and 20 pass, 7 and 21 do not. length() counts UTF-16
    // units.
    if (password.length() < 8 || password.length() > 20) {
        refuseLater(QStringLiteral("register_regist_error_password"));
        return;
    }
    m_form->commitButton()->setTitle(ZXLocalizedString(QStringLiteral("register_action_regist_committing")));

    const QString country = m_form->regionTextField()->text();
    const QVariantMap params = registrationParams(account, password, country, interfaceLanguage());
    const bool withPhone = params.contains(QStringLiteral("phone"));
    QPointer<RegisterViewController> self(this);
    viewModel()->registerWithParams(
        params,
        [self, withPhone, account, params](const QVariant &) {
            if (!self)
                return;
            self->m_form->commitButton()->setTitle(ZXLocalizedString(QStringLiteral("register_action_regist")));
            QVariantMap result{{QStringLiteral("withPhone"), withPhone}, {QStringLiteral("account"), account}};
            if (withPhone)
                result.insert(QStringLiteral("country"), params.value(QStringLiteral("country")));
            // The next page is pushed while this form is still locked; unlocking afterwards leaves
            // it usable if the user comes back.
            self->registerSuccess(result);
            self->shouldDisableInput(false);
        },
        [self](qint64, const QString &message) {
            if (!self)
                return;
            self->m_form->commitButton()->setTitle(ZXLocalizedString(QStringLiteral("register_action_regist")));
            self->setErrorMessage(message);
            self->shouldDisableInput(false);
        });
}

// The next page is created without a parent, so it has to end up either in the stack or deleted
// here. For an e-mail registration the view model has already called logIn() by now, and the
// success page reports on that log-in.
void RegisterViewController::registerSuccess(const QVariantMap &result)
{
    QWidget *next = nullptr;
    if (result.value(QStringLiteral("withPhone")).toBool()) {
        auto *verify = new PhoneRegisterVerifyViewController();
        verify->setPhoneNumber(result.value(QStringLiteral("account")).toString());
        verify->setCountryCode(result.value(QStringLiteral("country")).toString());
        verify->setViewModel(viewModel());
        next = verify;
    } else {
        next = new RegisterSuccessViewController();
    }
    if (AccountPageStack *stack = register_pages::enclosingStack(this)) {
        stack->pushPage(next);
        return;
    }
    delete next;
    LOG_WARN(QStringLiteral("%1: the registration page is not in a page stack").arg(QLatin1String(__func__)));
}
