/*
 * Asks for the code sent by text message to a phone number, and finishes the registration by
 * logging in with it. The first showing fills in the tip text and starts a countdown, during which
 * the resend button is disabled and shows the seconds left. A successful resend starts the
 * countdown again. The commit button and the Return key both lead to registerAction, which locks
 * the input while the request runs and pushes the success page if it is accepted.
 */
#include "account/PhoneRegisterVerifyViewController.h"

#include "account/AccountPageStack.h"
#include "account/LoginAccountView.h"
#include "account/RegisterPageParts.h"
#include "account/RegisterSuccessViewController.h"
#include "account/RegisterViewModel.h"
#include "platform/core/Log.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/QKTextField.h"
#include "uikit/ZXLocalization.h"

#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Shared by all pages and kept inside a function so that it is initialised at first use. Returned
// by reference because setCountdownInterval assigns through it.
std::chrono::milliseconds &countdownStep()
{
    static std::chrono::milliseconds step = PhoneRegisterVerifyViewController::kDefaultCountdownInterval;
    return step;
}

// Fixed so that the code field beside the button keeps its width while the countdown changes the
// title.
constexpr int kResendWidth = 120;

} // namespace

// Builds and connects the widgets. The phone number and country code are not read here but at the
// first showing, so they can be set after construction.
PhoneRegisterVerifyViewController::PhoneRegisterVerifyViewController(QWidget *parent)
    : BaseViewController(parent)
{
    const register_pages::Frame frame =
        register_pages::setupFramedPage(this, QStringLiteral("PhoneRegisterVerifyViewController"),
                                        ZXLocalizedString(QStringLiteral("register_nav_title")), true);
    QVBoxLayout *layout = frame.layout;
    m_backButton = frame.header.backButton;
    m_titleLabel = frame.header.titleLabel;
    // The frame supplies the back button, but what it does is decided here.
    connect(m_backButton, &QKButton::clicked, this, &PhoneRegisterVerifyViewController::popToLoginAction);

    auto *body = new QWidget(this);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(30, 16, 30, 12);
    bodyLayout->setSpacing(12);
    layout->addWidget(body, 1);

    m_tipInfoLabel = new QLabel(body);
    m_tipInfoLabel->setObjectName(QStringLiteral("tipInfoLabel"));
    m_tipInfoLabel->setWordWrap(true);
    QPalette tipPalette = m_tipInfoLabel->palette();
    QColor tipColour(Qt::white);
    tipColour.setAlphaF(0.85f);
    tipPalette.setColor(QPalette::WindowText, tipColour);
    m_tipInfoLabel->setPalette(tipPalette);
    QFont tipFont = m_tipInfoLabel->font();
    tipFont.setPixelSize(13);
    m_tipInfoLabel->setFont(tipFont);
    bodyLayout->addWidget(m_tipInfoLabel);

    m_inputView = LoginAccountView::makeInputBox(1, body);
    m_inputView->setObjectName(QStringLiteral("inputView"));
    auto *inputLayout = new QHBoxLayout(m_inputView);
    inputLayout->setContentsMargins(10, 0, 6, 0);
    inputLayout->setSpacing(6);
    m_verifyCodeTextField = new QKTextField(m_inputView);
    m_verifyCodeTextField->setObjectName(QStringLiteral("verifyCodeTextField"));
    LoginAccountView::styleInputField(m_verifyCodeTextField);
    m_verifyCodeTextField->setPlaceholderString(ZXLocalizedString(QStringLiteral("register_verifycode_placeholder")));
    m_verifyCodeTextField->setFixedHeight(LoginAccountView::kInputLineHeight);
    m_sendVerifyCodeButton = new QVPlainButton(m_inputView);
    m_sendVerifyCodeButton->setObjectName(QStringLiteral("sendVerifyCodeButton"));
    // Neither button takes the focus, so a click leaves the cursor in the code field.
    m_sendVerifyCodeButton->setFocusPolicy(Qt::NoFocus);
    m_sendVerifyCodeButton->setFixedWidth(kResendWidth);
    m_sendVerifyCodeButton->setTitle(ZXLocalizedString(QStringLiteral("register_regist_verifycode_resend")));
    // Repeats the enabled check in the handler, so no new code is requested during the countdown
    // even if a click signal gets through.
    connect(m_sendVerifyCodeButton, &QKButton::clicked, this, [this] {
        if (m_sendVerifyCodeButton->isEnabled())
            changeVerifyCodeAction();
    });
    inputLayout->addWidget(m_verifyCodeTextField, 1);
    inputLayout->addWidget(m_sendVerifyCodeButton);
    bodyLayout->addWidget(m_inputView);

    m_errorInfoLabel = register_pages::makeErrorLabel(body);
    bodyLayout->addWidget(m_errorInfoLabel);

    m_commitButton = new QVCommitButton(body);
    m_commitButton->setObjectName(QStringLiteral("commitButton"));
    m_commitButton->setTitle(ZXLocalizedString(QStringLiteral("register_regist_verifycode_commit")));
    m_commitButton->setFixedHeight(36);
    m_commitButton->setFocusPolicy(Qt::NoFocus);
    // The same guard as for resending. The Return key does not pass through here and so ignores
    // the state of the button.
    connect(m_commitButton, &QKButton::clicked, this, [this] {
        if (m_commitButton->isEnabled())
            registerAction();
    });
    bodyLayout->addWidget(m_commitButton);
    bodyLayout->addStretch(1);

    // Lets eventFilter see the key presses of the field before the field handles them.
    m_verifyCodeTextField->installEventFilter(this);
    connect(m_verifyCodeTextField, &QLineEdit::textChanged, this,
            &PhoneRegisterVerifyViewController::updateCommitButtonState);

    // Only prepared here; the countdown starts in viewDidLoad, so time before the page is shown
    // does not count.
    m_countdownTimer.setInterval(countdownStep());
    connect(&m_countdownTimer, &QTimer::timeout, this, &PhoneRegisterVerifyViewController::countdownTick);
    // No text change has happened yet, so the initial state must be set by hand: an empty field,
    // hence a disabled button.
    updateCommitButtonState();
}

// Takes effect at the next start of a countdown, also on pages that already exist, because
// codeTimeCountdown reads the value again. A running countdown keeps its pace.
void PhoneRegisterVerifyViewController::setCountdownInterval(std::chrono::milliseconds interval)
{
    countdownStep() = interval;
}

std::chrono::milliseconds PhoneRegisterVerifyViewController::countdownInterval() { return countdownStep(); }

// Created at first use and parented to the page, which deletes it.
RegisterViewModel *PhoneRegisterVerifyViewController::viewModel()
{
    if (!m_viewModel)
        m_viewModel = new RegisterViewModel(this);
    return m_viewModel;
}

void PhoneRegisterVerifyViewController::showEvent(QShowEvent *event)
{
    BaseViewController::showEvent(event);
    // Runs at every showing but takes effect once, so returning from a pushed page does not
    // restart the countdown.
    viewDidLoad();
}

void PhoneRegisterVerifyViewController::viewDidLoad()
{
    if (m_loaded)
        return;
    m_loaded = true;
    // The code went out with the registration: the page only tells where, and counts down.
    codeTimeCountdown();
    // The order of the values matters: the country code fills the first place in the localized
    // text and the number the second.
    m_tipInfoLabel->setText(qk::formatLocalized(ZXLocalizedString(QStringLiteral("register_regist_verifycode_sended")),
                                                {m_countryCode, m_phoneNumber}));
}

// Checks only that something was typed. Length and content are left to the server.
void PhoneRegisterVerifyViewController::updateCommitButtonState()
{
    m_commitButton->setEnabled(!m_verifyCodeTextField->text().isEmpty());
}

// An empty message clears the text. The label itself stays shown in either case.
void PhoneRegisterVerifyViewController::setErrorMessage(const QString &message)
{
    m_errorInfoLabel->setText(message.isNull() ? QString() : message);
    m_errorInfoLabel->show();
}

void PhoneRegisterVerifyViewController::shouldDisableInput(bool disable)
{
    // Done before disabling: Qt moves the focus on to another widget when the focused one is
    // disabled, and clearing it first prevents that.
    if (QWidget *focused = window() ? window()->focusWidget() : nullptr)
        focused->clearFocus();
    // The resend button is not touched here; its state belongs to the countdown.
    m_verifyCodeTextField->setEnabled(!disable);
    m_commitButton->setEnabled(!disable);
}

// Starts the countdown from the full number of seconds, both at the first showing and after a
// successful resend.
void PhoneRegisterVerifyViewController::codeTimeCountdown()
{
    // One countdown per page: a new one takes the place of the running one.
    m_countdownTimer.stop();
    m_counter = kCountdownSeconds;
    m_countdownTimer.setInterval(countdownStep());
    m_countdownTimer.start();
    // Without this call the resend button would stay enabled, with its old title, for the first
    // whole interval.
    countdownTick(); // the first step at once
}

// Shows the number, then lowers it. Starting from 3, the call at the start shows 3 and the next
// two ticks show 2 and 1; the third tick finds 0, stops the timer and enables the button. The wait
// is thus three full intervals.
void PhoneRegisterVerifyViewController::countdownTick()
{
    if (m_counter >= 1) {
        m_sendVerifyCodeButton->setEnabled(false);
        m_sendVerifyCodeButton->setTitle(
            qk::formatLocalized(ZXLocalizedString(QStringLiteral("register_regist_verifycode_resend_later")), {m_counter}));
        --m_counter;
        return;
    }
    m_countdownTimer.stop();
    m_sendVerifyCodeButton->setEnabled(true);
    m_sendVerifyCodeButton->setTitle(ZXLocalizedString(QStringLiteral("register_regist_verifycode_resend")));
}

// Asks for another code. Only success restarts the countdown; after a failure the button is still
// enabled and the user can try again at once.
void PhoneRegisterVerifyViewController::changeVerifyCodeAction()
{
    // The text typed so far belongs to the earlier code. Clearing it also disables the commit
    // button through textChanged.
    m_verifyCodeTextField->clear();
    QPointer<PhoneRegisterVerifyViewController> self(this);
    viewModel()->loadSMSCodeWithParams(
        {{QStringLiteral("phone"), m_phoneNumber}, {QStringLiteral("country"), m_countryCode}},
        [self](const QVariant &) {
            if (self)
                self->codeTimeCountdown();
        },
        [self](const QString &message) {
            if (self)
                self->setErrorMessage(message);
        });
}

// Sends the code as a log-in. The old error is cleared first, so a message seen afterwards belongs
// to this attempt.
void PhoneRegisterVerifyViewController::registerAction()
{
    setErrorMessage(QString());
    shouldDisableInput(true);
    QPointer<PhoneRegisterVerifyViewController> self(this);
    const QString phone = m_phoneNumber;
    viewModel()->loginWithSMSWithParams(
        {{QStringLiteral("phone"), m_phoneNumber},
         {QStringLiteral("country"), m_countryCode},
         {QStringLiteral("code"), m_verifyCodeTextField->text()}},
        [self, phone](const QVariant &) {
            if (!self)
                return;
            self->registerSuccess({{QStringLiteral("withPhone"), true}, {QStringLiteral("account"), phone}});
            // Success unlocks the input as well; otherwise the page would still be locked if it
            // were shown again.
            self->shouldDisableInput(false);
        },
        [self](qint64, const QString &message) {
            if (!self)
                return;
            // The text typed is kept, so a mistyped code can be corrected once the input is
            // unlocked.
            self->setErrorMessage(message);
            self->viewModel()->loadVerifyImage({}, {});
            self->shouldDisableInput(false);
        });
}

// Goes on to the success page. Outside a page stack there is nowhere to push it, so this page
// stays and a warning is logged.
void PhoneRegisterVerifyViewController::registerSuccess(const QVariantMap &)
{
    if (AccountPageStack *stack = register_pages::enclosingStack(this)) {
        stack->pushPage(new RegisterSuccessViewController());
        return;
    }
    LOG_WARN(QStringLiteral("%1: the verification page is not in a page stack").arg(QLatin1String(__func__)));
}

// Takes off one page and so shows whichever lies beneath. Outside a page stack it does nothing.
void PhoneRegisterVerifyViewController::popToLoginAction()
{
    if (AccountPageStack *stack = register_pages::enclosingStack(this))
        stack->popPage();
}

// Handles both the main Return key and the Enter key of the number pad, and leaves every other
// event to the base class.
bool PhoneRegisterVerifyViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_verifyCodeTextField && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Return cannot send a second request while one is running, because registerAction
            // disables the field and a disabled widget gets no key events.
            registerAction(); // whatever the button shows: the server judges an empty code
            // True means handled: the field does not see the key and does not emit returnPressed.
            return true;
        }
    }
    return BaseViewController::eventFilter(watched, event);
}
