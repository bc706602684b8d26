// The registration pages in the login window against the test user centre and the keyring,
// on the test display: the checks made before any request, e-mail and phone registration,
// the server's refusals, the SMS verification page with its countdown and resend, the
// success page with a log-in that fails after the registration, and screenshots of the three
// pages in both languages.

#include "../online/user_centre_server.h"
#include "../session/interface_language.h"
#include "../session/main_window_stand_in.h"
#include "../session/user_centre_fixture.h"
#include "support/screenshots.h"
#include "uikit/event_marks.h"

#include "account/AccountPageStack.h"
#include "account/LoginAccountView.h"
#include "account/LoginControlModel.h"
#include "account/LoginViewController.h"
#include "account/PhoneRegisterVerifyViewController.h"
#include "account/RegisterSuccessViewController.h"
#include "account/RegisterViewController.h"
#include "platform/core/LanguageBundle.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/QKTextField.h"
#include "uikit/ZXLocalization.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWindow>

using namespace account_test;

namespace {

using namespace std::chrono_literals;

// The expected title is built from the localized pattern at the moment of the call, so it follows
// the language in force then. Call it while the test's language scope is still alive, or it will
// be compared with a title in another language.
QString resendLater(int seconds)
{
    return qk::formatLocalized(tr("register_regist_verifycode_resend_later"), {seconds});
}

// Compares the three channels one by one and ignores alpha; a single channel out of range is
// enough to fail. With the default tolerance of 10 the page background 31313E and the input box
// 22222D stay distinct: they differ by 15, 15 and 17.
bool near(const QColor &a, const QColor &b, int tolerance = 10)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Looks through the visible top-level windows for a page stack. A null result is how the tests
// recognise that the login window has closed, so they poll this after each dismissal before
// opening another window.
AccountPageStack *openStack()
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        // findChild searches descendants only and never returns the window itself, which is why
        // the cast below handles a stack that is its own top-level window.
        if (auto *stack = top->findChild<AccountPageStack *>(); stack && stack->isVisible())
            return stack;
        if (auto *stack = qobject_cast<AccountPageStack *>(top))
            return stack;
    }
    return nullptr;
}

// Gives null both when no login window is open and when the page on top is of another type. Tests
// can therefore poll it during a page change, and must check the result before using it.
template<typename Page>
Page *topPage()
{
    AccountPageStack *stack = openStack();
    return stack ? qobject_cast<Page *>(stack->topPage()) : nullptr;
}

// Each test drives the real login window: openRegistration leads to the registration page,
// registerPhone from there to the verification page, and openVerification does both. The desk
// answers on the test server and its fields steer those answers. The helpers return null when a
// page does not come up, so callers assert on the result first.
class RegisterWindowTest : public UserCentreTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so everything this class adds lives
        // inside it.
        UserCentreTest::SetUp();
        UserDefaults::standardUserDefaults().setObject(kSalt, AccountConfig::kSignatureSaltKey);
        desk.serve(userCentre);
        // The QR tab asks for a code when the window opens; no code is needed here.
        userCentre.setReply(QStringLiteral("/v1/login/wechat-qr"), Reply::json("{\"code\":1500,\"message\":\"off\"}"));
        // Countdowns that never step by themselves unless a test asks for real steps.
        PhoneRegisterVerifyViewController::setCountdownInterval(1h);
        mainWindow = showMainWindowStandIn();
        // A fatal failure here keeps GoogleTest from running the test body, but TearDown still
        // runs and may then find mainWindow null; resetting an empty unique_ptr does nothing.
        ASSERT_NE(mainWindow, nullptr);
    }
    void TearDown() override
    {
        // Several tests end with the login window still open and leave closing it to this line.
        // The wait lets the window go before the main window is destroyed below; its result is not
        // checked, so the rest of the clean-up runs even after a time-out.
        LoginControlModel::sharedInstance().dismissAlertItem();
        waitFor([] { return openStack() == nullptr; });
        // The interval is static and outlives the fixture. Left at one hour, or at the few
        // milliseconds some tests set, it would break RegisterTimingDefaults when that test runs
        // later in the same process.
        PhoneRegisterVerifyViewController::setCountdownInterval(PhoneRegisterVerifyViewController::kDefaultCountdownInterval);
        UserDefaults::standardUserDefaults().removeObjectForKey(AccountConfig::kSignatureSaltKey);
        QKKitSettings::reset();
        mainWindow.reset();
        UserCentreTest::TearDown();
    }

    // Opens the login window on its account tab and follows its register link.
    RegisterViewController *openRegistration()
    {
        // Counting starts again with each opening, so a test that opens several windows reads the
        // calls of the latest one only.
        callbackCalls = 0;
        // The callback holds a pointer to the fixture, so the login window must not outlive the
        // test; TearDown dismisses it while the fixture still exists.
        LoginControlModel::sharedInstance().showAccountLoginWithCallback(
            [this](bool, const QVariant &) { ++callbackCalls; });
        // windowHandle() is null until the native window has been created, hence the check before
        // isExposed(). Waiting for exposure means that later mouse events and screen grabs meet a
        // window that is really on the display.
        EXPECT_TRUE(waitFor([] {
            AccountPageStack *stack = openStack();
            auto *login = stack ? qobject_cast<LoginViewController *>(stack->topPage()) : nullptr;
            return login && login->accountView() && login->window()->windowHandle()
                && login->window()->windowHandle()->isExposed();
        }));
        auto *login = topPage<LoginViewController>();
        if (!login)
            return nullptr;
        login->accountView()->registerButton()->click();
        EXPECT_TRUE(waitFor([] { return topPage<RegisterViewController>() != nullptr; }));
        RegisterViewController *page = topPage<RegisterViewController>();
        // A page can be on top of the stack before it is visible, so the two states are waited for
        // separately.
        if (page) {
            EXPECT_TRUE(waitFor([page] { return page->isVisible(); }));
        }
        return page;
    }

    // Sets all three inputs that decide whether the register button is enabled. The box is touched
    // only when its state differs from the one asked for, so the result does not depend on how an
    // earlier case left it.
    static void fill(RegisterViewController *page, const QString &account, const QString &password, bool agree = true)
    {
        LoginAccountView *form = page->form();
        form->accountTextField()->setText(account);
        form->passwordTextField()->setText(password);
        if (form->protocolCheckBox()->isSelected() != agree)
            form->protocolCheckBox()->setSelected(agree);
    }

    // Both endpoints are added up. A zero therefore also rules out a request to the wrong
    // endpoint, and a one means that exactly one of the two was called, once.
    int registrationRequests() const
    {
        return userCentre.requestCount(QStringLiteral("/v1/register/email"))
            + userCentre.requestCount(QStringLiteral("/v1/register/phone"));
    }

    // Registers a phone on the page and waits for the verification page.
    PhoneRegisterVerifyViewController *registerPhone(RegisterViewController *page, const QString &phone)
    {
        // The password has ten characters, inside the accepted range of 8 to 20, so only the phone
        // number decides how the registration goes.
        fill(page, phone, QStringLiteral("password-1"));
        page->form()->commitButton()->click();
        EXPECT_TRUE(waitFor([] { return topPage<PhoneRegisterVerifyViewController>() != nullptr; }));
        PhoneRegisterVerifyViewController *verify = topPage<PhoneRegisterVerifyViewController>();
        if (verify) {
            EXPECT_TRUE(waitFor([verify] { return verify->isVisible(); }));
        }
        return verify;
    }

    // Opens the registration and registers `phone`: the verification page.
    PhoneRegisterVerifyViewController *openVerification(const QString &phone)
    {
        RegisterViewController *page = openRegistration();
        return page ? registerPhone(page, phone) : nullptr;
    }

    RegistrationDesk desk;
    std::unique_ptr<QWidget> mainWindow;
    // Calls of the callback given when the login window was opened. The tests of a completed
    // registration expect it to stay at zero.
    int callbackCalls = 0;
};

// A plain TEST without the fixture, because the fixture's set-up replaces the countdown interval
// with one hour and would hide the default.
TEST(RegisterTimingDefaults, AreThoseOfTheRegistrationPages)
{
    EXPECT_EQ(PhoneRegisterVerifyViewController::kCountdownSeconds, 60);
    EXPECT_EQ(PhoneRegisterVerifyViewController::kDefaultCountdownInterval, 1000ms);
    EXPECT_EQ(PhoneRegisterVerifyViewController::countdownInterval(), 1000ms);
    EXPECT_EQ(RegisterViewController::kErrorDelay, 200ms);
}

TEST_F(RegisterWindowTest, TheRegisterLinkOpensTheLocalizedPageAndBackReturns)
{
    startManager();
    struct Case
    {
        const char *lang;
        const char *title;
    } cases[] = {{"en", "Sign up"}, {"zh-Hans", "注册"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lang);
        // The scope is entered before the page is opened, so the page is built in this language,
        // and it lasts until the window has closed at the end of the round. The expected titles
        // are literals, so a missing translation cannot match itself.
        LanguageScope language(QString::fromLatin1(c.lang));
        RegisterViewController *page = openRegistration();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->titleLabel()->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(page->title(), QString::fromUtf8(c.title));
        // The registration page is pushed on top of the login page, which stays below: two pages
        // now, one after going back.
        EXPECT_EQ(openStack()->count(), 2);
        EXPECT_EQ(page->form()->commitButton()->title(), tr("register_action_regist"));
        EXPECT_TRUE(page->form()->autoLoginCheckBox()->isHidden());
        EXPECT_TRUE(page->form()->forgotPasswordButton()->isHidden());
        EXPECT_FALSE(page->form()->protocolCheckBox()->isHidden());

        // A mode switch keeps the typed account; the password eye and the mode look work
        // as on the log-in form.
        page->form()->accountTextField()->setText(QStringLiteral("someone"));
        // The form opens in phone mode, so the first switch leads to e-mail, where the region row
        // is hidden, and the second leads back.
        page->loginTypeChangeAction();
        EXPECT_TRUE(page->form()->isEmailLogin());
        EXPECT_TRUE(page->form()->regionView()->isHidden());
        EXPECT_EQ(page->form()->accountTextField()->text(), QStringLiteral("someone"));
        page->loginTypeChangeAction();
        EXPECT_FALSE(page->form()->isEmailLogin());
        EXPECT_EQ(page->form()->accountTextField()->text(), QStringLiteral("someone"));

        page->backButton()->click();
        ASSERT_TRUE(waitFor([] { return topPage<LoginViewController>() != nullptr; }));
        EXPECT_EQ(openStack()->count(), 1);
        EXPECT_TRUE(topPage<LoginViewController>()->isVisible());
        // The old window must be gone before the next round. Otherwise openStack could return the
        // closing window and the waits in openRegistration would look at the wrong pages.
        LoginControlModel::sharedInstance().dismissAlertItem();
        ASSERT_TRUE(waitFor([] { return openStack() == nullptr; }));
    }
}

TEST_F(RegisterWindowTest, TheAgreementBoxGatesTheRegisterButton)
{
    startManager();
    RegisterViewController *page = openRegistration();
    ASSERT_NE(page, nullptr);
    QVCommitButton *button = page->form()->commitButton();
    // Account and password are both acceptable here, so the unticked box is the only thing that
    // can keep the button disabled.
    fill(page, QStringLiteral("new@example.test"), QStringLiteral("password-1"), false);
    EXPECT_FALSE(button->isEnabled());
    button->click();
    QTest::keyClick(page->form()->passwordTextField(), Qt::Key_Return); // Return obeys the button too
    // A count of zero proves nothing while a request may still be on its way. This waits until
    // anything sent so far would have reached the server, and only then is the count read.
    ASSERT_TRUE(userCentrePassed());
    EXPECT_EQ(registrationRequests(), 0);

    QVCheckButton *box = page->form()->protocolCheckBox();
    QTest::mouseMove(box);
    ASSERT_TRUE(waitFor([&] { return box->isHover(); }));
    QTest::mouseClick(box, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return box->isSelected(); }));
    EXPECT_TRUE(button->isEnabled());
    QTest::mouseClick(box, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !page->form()->protocolCheckBox()->isSelected(); }));
    EXPECT_FALSE(button->isEnabled());

    // Ticked, but an empty field still keeps the button off.
    page->form()->protocolCheckBox()->setSelected(true);
    page->form()->passwordTextField()->clear();
    EXPECT_FALSE(button->isEnabled());
}

TEST_F(RegisterWindowTest, AccountsAndPasswordsAreCheckedBeforeAnyRequest)
{
    startManager();
    // Every registration that reaches the server is refused with a text of its own, so the
    // page stays where it is.
    for (const char *endpoint : {"/v1/register/email", "/v1/register/phone"})
        userCentre.setReply(QString::fromLatin1(endpoint), Reply::json("{\"code\":1500,\"message\":\"closed today\"}"));
    // The table sits on the edges of the rules: lengths 7 and 21 are refused while 8 and 20 pass,
    // and five digits are refused while six pass. A domain without a dot, a space among the digits
    // and plain letters are refused as accounts.
    struct Case
    {
        const char *account;
        int passwordLength;
        const char *shownKey; // null: the request goes out and the server's text shows
    } cases[] = {
        {"a@example.test", 7, "register_regist_error_password"},
        {"a@example.test", 8, nullptr},
        {"a@example.test", 20, nullptr},
        {"a@example.test", 21, "register_regist_error_password"},
        {"12345", 8, "register_regist_error_account"},
        {"123456", 8, nullptr},
        {"abc", 8, "register_regist_error_account"},
        {"a@example", 8, "register_regist_error_account"},
        {"12345 6", 8, "register_regist_error_account"},
        {"12345", 7, "register_regist_error_account"}, // the account is judged first
    };
    RegisterViewController *page = openRegistration();
    ASSERT_NE(page, nullptr);
    LoginAccountView *form = page->form();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.account) + " / " + std::to_string(c.passwordLength));
        // The page is reused for all cases, so the recorded requests are cleared each time; the
        // expected count of one below is for this case alone.
        userCentre.clearRequests();
        fill(page, QString::fromLatin1(c.account), QString(c.passwordLength, QLatin1Char('p')));
        form->commitButton()->click();
        // The form locks while an attempt is handled, even one refused without a request. Both
        // phases are waited for because the error label still holds the previous case's text: two
        // neighbouring cases expect "closed today", and the second would otherwise pass on the
        // first one's message.
        ASSERT_TRUE(waitFor([&] { return !form->accountTextField()->isEnabled(); }));
        ASSERT_TRUE(waitFor([&] { return form->accountTextField()->isEnabled(); }));
        EXPECT_FALSE(form->errorInfoLabel()->isHidden());
        EXPECT_TRUE(form->passwordTextField()->isEnabled());
        EXPECT_EQ(form->commitButton()->title(), tr("register_action_regist"));
        if (c.shownKey) {
            EXPECT_EQ(form->errorInfoLabel()->text(), tr(c.shownKey));
            ASSERT_TRUE(userCentrePassed());
            EXPECT_EQ(registrationRequests(), 0);
        } else {
            EXPECT_EQ(form->errorInfoLabel()->text(), QStringLiteral("closed today"));
            EXPECT_EQ(registrationRequests(), 1);
        }
    }
}

TEST_F(RegisterWindowTest, AnEMailRegistrationLogsInKeepsTheTokensAndEndsOnTheSuccessPage)
{
    // The interface language also travels in the request: zh-Hans is expected as "zh" in the body
    // below.
    LanguageScope language(QStringLiteral("zh-Hans"));
    ZXUserManager &user = startManager();
    RegisterViewController *page = openRegistration();
    ASSERT_NE(page, nullptr);
    fill(page, QStringLiteral("new@example.test"), QStringLiteral("password-1"));
    QTest::keyClick(page->form()->passwordTextField(), Qt::Key_Return); // as the enabled button does
    // The success page appears once the registration is accepted; the log-in that follows is a
    // separate step. That is why the signed-in state is waited for on its own further down, and
    // the stored token after that.
    ASSERT_TRUE(waitFor([] { return topPage<RegisterSuccessViewController>() != nullptr; }));

    const QList<Request> sent = requestsTo(QStringLiteral("/register/email"));
    ASSERT_EQ(sent.size(), 1);
    const QVariantMap body = RegistrationDesk::bodyOf(sent.first());
    EXPECT_EQ(body.value("email").toString(), QStringLiteral("new@example.test"));
    // The form has no nickname input here; the e-mail address is sent in its place.
    EXPECT_EQ(body.value("nickname").toString(), QStringLiteral("new@example.test"));
    EXPECT_EQ(body.value("password").toString(), QStringLiteral("password-1"));
    EXPECT_EQ(body.value("lang").toString(), QStringLiteral("zh"));
    EXPECT_EQ(requestsTo(QStringLiteral("/register/phone")).size(), 0);

    ASSERT_TRUE(waitFor([&] { return user.isUserLogin(); }, 10s));
    EXPECT_EQ(user.getAccessToken(), QStringLiteral("AT-REG-1"));
    EXPECT_EQ(user.getLastLoginUser(), QStringLiteral("new@example.test"));
    // The token in memory and the one in the keyring are checked separately, as the stored one may
    // arrive a little later.
    EXPECT_TRUE(waitFor([&] { return storedAccessToken() == QStringLiteral("AT-REG-1"); }));

    // The window stays on the success page until its button closes it; the opener of the
    // login window hears nothing of this log-in.
    auto *success = topPage<RegisterSuccessViewController>();
    EXPECT_EQ(success->titleLabel()->text(), tr("register_regist_nav_title"));
    ASSERT_TRUE(eventLoopPassed()); // what the log-in's end queued has run
    EXPECT_TRUE(success->errorInfoLabel()->isHidden());
    EXPECT_NE(openStack(), nullptr);
    success->commitButton()->click();
    ASSERT_TRUE(waitFor([] { return openStack() == nullptr; }));
    EXPECT_EQ(callbackCalls, 0);
}

TEST_F(RegisterWindowTest, APhoneRegistrationGoesOnToVerificationWithThePhoneAndItsCountry)
{
    startManager();
    struct Case
    {
        bool emailMode; // digits typed in e-mail mode still register a phone
        const char *phone;
        const char *country;
    } cases[] = {{false, "13800000001", "+86"}, {true, "13800000002", "+86"}, {false, "2025550101", "+1"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.phone);
        userCentre.clearRequests();
        RegisterViewController *page = openRegistration();
        ASSERT_NE(page, nullptr);
        // The country is set before the mode switch. In the second case the region row is then
        // hidden, yet the country must still reach both the request and the verification page.
        page->form()->regionTextField()->setText(QString::fromLatin1(c.country));
        if (c.emailMode)
            page->loginTypeChangeAction();
        PhoneRegisterVerifyViewController *verify = registerPhone(page, QString::fromLatin1(c.phone));
        ASSERT_NE(verify, nullptr);
        EXPECT_EQ(verify->phoneNumber(), QString::fromLatin1(c.phone));
        EXPECT_EQ(verify->countryCode(), QString::fromLatin1(c.country));
        EXPECT_EQ(verify->tipInfoLabel()->text(),
                  qk::formatLocalized(tr("register_regist_verifycode_sended"),
                                      {QString::fromLatin1(c.country), QString::fromLatin1(c.phone)}));
        EXPECT_TRUE(verify->tipInfoLabel()->text().contains(QString::fromLatin1(c.country)));

        const QList<Request> sent = requestsTo(QStringLiteral("/register/phone"));
        ASSERT_EQ(sent.size(), 1);
        const QVariantMap body = RegistrationDesk::bodyOf(sent.first());
        EXPECT_EQ(body.value("phone").toString(), QString::fromLatin1(c.phone));
        // The page keeps the country code with its plus sign while the request carries digits
        // only, so "+86" is compared as "86".
        EXPECT_EQ(body.value("country_code").toString(), QString::fromLatin1(c.country).mid(1));
        EXPECT_EQ(requestsTo(QStringLiteral("/register/email")).size(), 0);
        // Opening the page sends no code request of its own; it counts down at once.
        EXPECT_EQ(requestsTo(QStringLiteral("/verify/sms")).size(), 0);
        EXPECT_FALSE(verify->sendVerifyCodeButton()->isEnabled());
        // The fixture's one-hour interval means no tick can have happened yet, so the full sixty
        // is certain however long the page took to appear.
        EXPECT_EQ(verify->sendVerifyCodeButton()->title(), resendLater(60));

        // Back returns to the registration page with what was typed.
        verify->backButton()->click();
        // Comparing with the earlier pointer shows that the same page has come back, kept under
        // the verification page, and not a new one filled in again.
        ASSERT_TRUE(waitFor([page] { return topPage<RegisterViewController>() == page; }));
        EXPECT_EQ(page->form()->accountTextField()->text(), QString::fromLatin1(c.phone));
        LoginControlModel::sharedInstance().dismissAlertItem();
        ASSERT_TRUE(waitFor([] { return openStack() == nullptr; }));
    }
}

TEST_F(RegisterWindowTest, ServerRefusalsShowTheLocalizedTexts)
{
    startManager();
    {
        // The desk's records are shared with the code that answers requests, so they are changed
        // under its mutex, held just for the inserts. A taken phone is recorded as country and
        // number joined by a comma, without the plus sign.
        std::lock_guard lock(desk.mutex);
        desk.emails.insert(QStringLiteral("taken@example.test"));
        desk.phones.insert(QStringLiteral("86,13900000000"));
    }
    struct Case
    {
        const char *lang;
        const char *account;
        const char *shownKey; // a localized key
    } cases[] = {
        {"en", "taken@example.test", "The mailbox is registered"},
        {"zh-Hans", "taken@example.test", "The mailbox is registered"},
        {"en", "13900000000", "Your phone is already registered"},
        {"zh-Hans", "13900000000", "Your phone is already registered"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + c.account);
        LanguageScope language(QString::fromLatin1(c.lang));
        RegisterViewController *page = openRegistration();
        ASSERT_NE(page, nullptr);
        fill(page, QString::fromLatin1(c.account), QStringLiteral("password-1"));
        page->form()->commitButton()->click();
        ASSERT_TRUE(waitFor([&] { return page->form()->errorInfoLabel()->text() == tr(c.shownKey); }));
        // The keys are themselves English sentences. If a translation were missing and the key
        // came back unchanged, the wait above would compare the key with itself and pass; this
        // line catches that, in English as well.
        EXPECT_NE(tr(c.shownKey), QString::fromLatin1(c.shownKey));
        EXPECT_TRUE(page->form()->accountTextField()->isEnabled());
        EXPECT_EQ(page->form()->commitButton()->title(), tr("register_action_regist"));
        EXPECT_EQ(topPage<RegisterViewController>(), page);
        LoginControlModel::sharedInstance().dismissAlertItem();
        ASSERT_TRUE(waitFor([] { return openStack() == nullptr; }));
    }

    // A code the client does not know shows the server's own text.
    userCentre.setReply(QStringLiteral("/v1/register/phone"), Reply::json("{\"code\":1777,\"message\":\"try later\"}"));
    // A new page is needed because the loop has closed its last window. The number is not among
    // the desk's taken phones, so the text shown comes from the reply set just above.
    RegisterViewController *page = openRegistration();
    ASSERT_NE(page, nullptr);
    fill(page, QStringLiteral("13700000000"), QStringLiteral("password-1"));
    page->form()->commitButton()->click();
    ASSERT_TRUE(waitFor([&] { return page->form()->errorInfoLabel()->text() == QStringLiteral("try later"); }));
}

TEST_F(RegisterWindowTest, TheCountdownShowsSixtyToOneThenOffersAResend)
{
    startManager();
    PhoneRegisterVerifyViewController *verify = openVerification(QStringLiteral("13800000010"));
    ASSERT_NE(verify, nullptr);
    QVPlainButton *resend = verify->sendVerifyCodeButton();
    // The test makes the ticks itself, as the timer is set to one hour. The title is read before
    // each tick: the first tick turns 60 into 59, and the sixtieth, made while 1 is showing, ends
    // the countdown instead of showing 0.
    for (int shown = 60; shown >= 1; --shown) {
        SCOPED_TRACE(shown);
        EXPECT_FALSE(resend->isEnabled());
        ASSERT_EQ(resend->title(), resendLater(shown));
        verify->countdownTick();
    }
    EXPECT_TRUE(resend->isEnabled());
    EXPECT_EQ(resend->title(), tr("register_regist_verifycode_resend"));
    EXPECT_FALSE(verify->isCountingDown());

    // The real timer takes the same road to the end.
    PhoneRegisterVerifyViewController::setCountdownInterval(2ms);
    // The new interval is set before the countdown starts. Sixty ticks of 2 ms need roughly 120
    // ms, far below the ten seconds allowed.
    verify->codeTimeCountdown();
    // No event loop runs between the start and this line, so the timer cannot have fired and 60 is
    // still showing.
    EXPECT_EQ(resend->title(), resendLater(60));
    ASSERT_TRUE(waitFor([&] { return resend->isEnabled(); }, 10s));
    EXPECT_EQ(resend->title(), tr("register_regist_verifycode_resend"));
    EXPECT_FALSE(verify->isCountingDown());
}

TEST_F(RegisterWindowTest, AResendRestartsAtSixtyWithOneCountdownOnly)
{
    startManager();
    PhoneRegisterVerifyViewController *verify = openVerification(QStringLiteral("13800000020"));
    ASSERT_NE(verify, nullptr);
    QVPlainButton *resend = verify->sendVerifyCodeButton();
    // Runs the countdown that began with the page to its end by hand; the resend button cannot be
    // pressed before that.
    while (verify->isCountingDown())
        verify->countdownTick();
    ASSERT_TRUE(resend->isEnabled());

    // A refused resend shows the message and leaves the button usable.
    {
        std::lock_guard lock(desk.mutex);
        // This refused request is the first SMS attempt, which makes the two quick presses below
        // the second and third. Only the third is delayed, by 100 ms, or about five ticks of 20
        // ms, so its answer arrives when the first countdown has reached roughly 55.
        desk.refuseSms = true;
    }
    resend->click();
    ASSERT_TRUE(waitFor([&] { return verify->errorInfoLabel()->text() == QStringLiteral("sms busy"); }));
    EXPECT_TRUE(resend->isEnabled());
    EXPECT_FALSE(verify->isCountingDown());

    // Two quick presses: both codes are sent, the second answer comes while the countdown
    // of the first runs; the countdown restarts with each answer, and only one runs.
    {
        std::lock_guard lock(desk.mutex);
        desk.refuseSms = false;
        desk.smsDelayFromAttempt = 3;
        desk.smsDelay = 100ms;
    }
    // Some text is put in the code field so that its clearing by the resend can be seen; an empty
    // field would prove nothing.
    verify->verifyCodeTextField()->setText(QStringLiteral("123"));
    PhoneRegisterVerifyViewController::setCountdownInterval(20ms);
    struct Sample
    {
        bool enabled;
        QString title;
    };
    QList<Sample> samples;
    // Declared after the list it fills, so it is destroyed first: if an assertion leaves the test
    // early, the timer is gone before the samples its handler refers to. Sampling every
    // millisecond is dense enough to catch each number of a 20 ms countdown.
    QTimer sampler;
    sampler.setInterval(1ms);
    QObject::connect(&sampler, &QTimer::timeout, [&] { samples.append({resend->isEnabled(), resend->title()}); });
    // The numbers shown, each once in a row.
    const auto shownNumbers = [&] {
        QList<int> shown;
        for (const Sample &sample : samples) {
            // Finds the number by comparing the title with all sixty possible ones. Titles without
            // a number, such as the resend text, match none and are skipped.
            for (int n = 60; n >= 1; --n) {
                if (sample.title == resendLater(n)) {
                    // Repeats are folded together: samples showing 60, 60, 59, 59, 60 become 60,
                    // 59, 60.
                    if (shown.isEmpty() || shown.last() != n)
                        shown.append(n);
                    break;
                }
            }
        }
        return shown;
    };
    // Counts the places where the number goes up. One restart, as in 60, 59, 58, 60, 59, gives 1.
    // Two countdowns writing in turn, as in 60, 59, 58, 60, 57, 59, would give 2 or more.
    const auto restarts = [](const QList<int> &shown) {
        int count = 0;
        for (int i = 1; i < shown.size(); ++i)
            count += shown[i] > shown[i - 1] ? 1 : 0;
        return count;
    };
    sampler.start();
    resend->click();
    // Both presses come before the event loop runs again, so the first answer cannot have disabled
    // the button in between.
    resend->click();
    EXPECT_TRUE(verify->verifyCodeTextField()->text().isEmpty());
    ASSERT_TRUE(userCentre.waitForRequests(3, 5s, QStringLiteral("/v1/verify/sms")));
    // Until the first answer arrives the button is enabled and nothing is counting, so those two
    // conditions alone would end the wait at once. Requiring a restart ensures that both answers
    // have taken effect.
    ASSERT_TRUE(waitFor([&] { return restarts(shownNumbers()) >= 1 && !verify->isCountingDown() && resend->isEnabled(); },
                        10s));
    // A second countdown would go on changing the title: watched until a mark on the main
    // thread's timers due after seven of its 20 ms ticks.
    ASSERT_TRUE(test_marks::runTimersDueWithin(7 * 20ms));
    sampler.stop();

    const QList<int> shown = shownNumbers();
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.first(), 60);
    EXPECT_EQ(shown.last(), 1);
    EXPECT_EQ(restarts(shown), 1) << "two countdowns ran at once";
    for (const Sample &sample : samples) {
        if (sample.title != tr("register_regist_verifycode_resend")) {
            EXPECT_FALSE(sample.enabled) << sample.title.toStdString();
        }
    }
    // Once usable again, the button stayed so: no second countdown took it back.
    int firstUsable = -1;
    // The first samples may show the button enabled because no answer had come yet. The search is
    // therefore for the change from disabled to enabled, which marks the end of the countdown.
    for (int i = 1; i < samples.size(); ++i) {
        if (samples[i].enabled && !samples[i - 1].enabled) {
            firstUsable = i;
            break;
        }
    }
    ASSERT_GE(firstUsable, 0);
    for (int i = firstUsable; i < samples.size(); ++i)
        ASSERT_TRUE(samples[i].enabled) << "disabled again at sample " << i;
    // The resend must carry the number this page was opened for.
    EXPECT_EQ(RegistrationDesk::bodyOf(requestsTo(QStringLiteral("/verify/sms")).last()).value("phone").toString(),
              QStringLiteral("13800000020"));
}

TEST_F(RegisterWindowTest, AnSMSLogInKeepsTheTokensRemembersThePhoneAndTheSuccessButtonCloses)
{
    ZXUserManager &user = startManager();
    RegisterViewController *page = openRegistration();
    ASSERT_NE(page, nullptr);
    PhoneRegisterVerifyViewController *verify = registerPhone(page, QStringLiteral("13800000030"));
    ASSERT_NE(verify, nullptr);
    QKTextField *code = verify->verifyCodeTextField();
    EXPECT_FALSE(verify->commitButton()->isEnabled());

    // A wrong code: the server's text, one new verification image, the code stays.
    code->setText(QStringLiteral("000000"));
    EXPECT_TRUE(verify->commitButton()->isEnabled());
    verify->commitButton()->click();
    // The message and the unlocked field are awaited together, so the checks below and the next
    // attempt start only after the first one has finished.
    ASSERT_TRUE(waitFor([&] {
        return verify->errorInfoLabel()->text() == tr("Your verification code is incorrect") && code->isEnabled();
    }));
    EXPECT_FALSE(verify->errorInfoLabel()->isHidden());
    ASSERT_TRUE(userCentre.waitForRequests(1, 5s, QStringLiteral("/v1/verify/image")));
    ASSERT_TRUE(userCentrePassed()); // a second picture asked for would have reached the server
    EXPECT_EQ(requestsTo(QStringLiteral("/verify/image")).size(), 1);
    EXPECT_EQ(code->text(), QStringLiteral("000000"));
    EXPECT_TRUE(verify->commitButton()->isEnabled());
    EXPECT_FALSE(user.isUserLogin());

    // Typing does not hide the message.
    code->setText(desk.lastCode(QStringLiteral("86"), QStringLiteral("13800000030")));
    EXPECT_FALSE(verify->errorInfoLabel()->isHidden());
    verify->commitButton()->click();
    ASSERT_TRUE(waitFor([] { return topPage<RegisterSuccessViewController>() != nullptr; }));
    // The wrong code was sent to the same endpoint, so the last request is the one that succeeded.
    const QVariantMap body = RegistrationDesk::bodyOf(requestsTo(QStringLiteral("/login/phone")).last());
    // The SMS code travels in the password field of the phone log-in.
    EXPECT_EQ(body.value("password").toString(), code->text());
    EXPECT_EQ(body.value("country_code").toString(), QStringLiteral("86"));
    ASSERT_TRUE(waitFor([&] { return user.isUserLogin(); }, 10s));
    // The remembered user keeps the country with its plus sign, a comma and the number, unlike the
    // request, which sends the bare digits 86.
    EXPECT_EQ(user.getLastLoginUser(), QStringLiteral("+86,13800000030"));
    EXPECT_TRUE(user.getAccessToken().startsWith(QStringLiteral("AT-REG-")));
    const QString access = user.getAccessToken();
    EXPECT_TRUE(waitFor([&] { return storedAccessToken() == access; }));

    ASSERT_TRUE(eventLoopPassed()); // what the log-in's end queued has run
    ASSERT_NE(openStack(), nullptr); // the window waits for the success button
    topPage<RegisterSuccessViewController>()->commitButton()->click();
    ASSERT_TRUE(waitFor([] { return openStack() == nullptr; }));
    EXPECT_EQ(callbackCalls, 0);
}

// The registration's log-in fails when the user record cannot be fetched (a refusal, or no
// answer at all): the success page says so, in the language in force, and nobody is signed in.
TEST_F(RegisterWindowTest, ALogInThatFailsAfterTheRegistrationShowsOnTheSuccessPage)
{
    ZXUserManager &user = startManager();
    enum class Failure { Refused, NoAnswer };
    struct Case
    {
        const char *lang;
        bool withPhone;
        Failure failure;
        const char *account;
    } cases[] = {
        {"en", false, Failure::Refused, "refused@example.test"},
        {"zh-Hans", false, Failure::NoAnswer, "unanswered@example.test"},
        {"en", true, Failure::NoAnswer, "13800000060"},
        {"zh-Hans", true, Failure::Refused, "13800000061"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.lang) + " " + c.account);
        LanguageScope language(QString::fromLatin1(c.lang));
        Reply userInfo = Reply::json("{\"code\":1002,\"message\":\"no such record\"}");
        if (c.failure == Failure::NoAnswer) {
            userInfo = Reply::json(userRecordReply(QStringLiteral("u-100")));
            // The reply itself is well formed but is withheld from the first thousand requests, so
            // repeated attempts within this case go unanswered too.
            userInfo.dropFirst = 1000;
        }
        userCentre.setReply(QStringLiteral("/v1/userinfo"), userInfo);
        // A new recorder for each case, created before the window opens, so the count of one below
        // belongs to this registration's log-in alone.
        NotificationRecorder ended({ZXUserManager::kNotificationUserLoginStatusChanged});

        RegisterViewController *page = openRegistration();
        ASSERT_NE(page, nullptr);
        const QString account = QString::fromLatin1(c.account);
        if (c.withPhone) {
            PhoneRegisterVerifyViewController *verify = registerPhone(page, account);
            ASSERT_NE(verify, nullptr);
            verify->verifyCodeTextField()->setText(desk.lastCode(QStringLiteral("86"), account));
            verify->commitButton()->click();
        } else {
            fill(page, account, QStringLiteral("password-1"));
            page->form()->commitButton()->click();
        }
        ASSERT_TRUE(waitFor([] { return topPage<RegisterSuccessViewController>() != nullptr; }));
        RegisterSuccessViewController *success = topPage<RegisterSuccessViewController>();
        // The success page is already showing at this point, and the failure arrives afterwards.
        // The long limit leaves room for the cases in which the client has to give up waiting for
        // an answer.
        ASSERT_TRUE(waitFor([&] { return ended.count(ZXUserManager::kNotificationUserLoginStatusChanged) == 1; }, 30s));
        EXPECT_FALSE(ended.entries().first().userInfo.value(QStringLiteral("success")).toBool());

        const QString expected = tr("user_manager_get_userinfo_error");
        // Rules out an untranslated key, which would otherwise equal the label's text and let the
        // next check pass.
        EXPECT_NE(expected, QStringLiteral("user_manager_get_userinfo_error"));
        EXPECT_EQ(success->errorInfoLabel()->text(), expected);
        EXPECT_TRUE(success->errorInfoLabel()->isVisible());
        EXPECT_FALSE(user.isUserLogin());
        EXPECT_TRUE(user.getAccessToken().isEmpty());

        // On screen: red text in the label's place.
        EXPECT_TRUE(shownOnDisplay(success));
        const QImage image =
            testing_support::grabScreen(QRect(success->mapToGlobal(QPoint(0, 0)), success->size()));
        testing_support::keepScreenshot(
            image, QStringLiteral("register-success-failed-%1-%2").arg(QLatin1String(c.lang), QLatin1String(c.withPhone ? "phone" : "email")));
        // The image was grabbed from the page's own rectangle, so a position mapped into the page
        // is also a position in the image.
        const QRect area(success->errorInfoLabel()->mapTo(success, QPoint(0, 0)), success->errorInfoLabel()->size());
        // The wide tolerance of 60 also accepts the blended pixels at the edges of the letters.
        // The page background is still far off, since its red is 49 against 255.
        int red = 0;
        for (int x = area.left(); x <= area.right(); ++x)
            for (int y = area.top(); y <= area.bottom(); ++y)
                red += near(image.pixelColor(x, y), QColor(0xFF, 0x5A, 0x5A), 60) ? 1 : 0;
        EXPECT_GT(red, 10);

        success->commitButton()->click();
        ASSERT_TRUE(waitFor([] { return openStack() == nullptr; }));
    }
}

// The Return key in this field does not depend on the commit button, which is disabled while the
// code is empty. On the registration page Return does obey its button, so the two pages must not
// be given one common rule.
TEST_F(RegisterWindowTest, ReturnInAnEmptyCodeFieldStillAsksTheServer)
{
    startManager();
    PhoneRegisterVerifyViewController *verify = openVerification(QStringLiteral("13800000040"));
    ASSERT_NE(verify, nullptr);
    verify->activateWindow();
    verify->verifyCodeTextField()->setFocus();
    EXPECT_FALSE(verify->commitButton()->isEnabled());
    QTest::keyClick(verify->verifyCodeTextField(), Qt::Key_Return);
    ASSERT_TRUE(userCentre.waitForRequests(1, 5s, QStringLiteral("/v1/login/phone")));
    ASSERT_TRUE(waitFor([&] { return verify->errorInfoLabel()->text() == tr("Your verification code is incorrect"); }));
    // The empty code is sent as it is, and the refusal comes from the server.
    EXPECT_EQ(RegistrationDesk::bodyOf(requestsTo(QStringLiteral("/login/phone")).first()).value("password").toString(),
              QString());
}

TEST_F(RegisterWindowTest, ScreenshotsOfThePagesInBothLanguages)
{
    startManager();
    const QColor background(0x31, 0x31, 0x3E);
    const QColor inputBox(0x22, 0x22, 0x2D);
    // Gives each language a number of its own, 13800000050 and then 13800000051. The desk refuses
    // phones it already knows, so a reused number could stop the second round at the registration
    // page.
    int phone = 0;
    for (const char *lang : {"en", "zh-Hans"}) {
        LanguageScope language(QString::fromLatin1(lang));
        RegisterViewController *page = openRegistration();
        ASSERT_NE(page, nullptr);

        // Grabs one page, keeps the picture and checks a few points of it. It returns nothing
        // because ASSERT_NE needs a void function, and a failure there leaves only this lambda:
        // the test goes on with the next page.
        const auto shoot = [&](QWidget *shown, const QString &name, QWidget *box, QWidget *commit) {
            SCOPED_TRACE(name.toStdString());
            EXPECT_TRUE(shownOnDisplay(shown)) << "still animating";
            const QImage image = testing_support::grabScreen(QRect(shown->mapToGlobal(QPoint(0, 0)), shown->size()));
            testing_support::keepScreenshot(image, name);
            // Takes a point in the widget's own coordinates and reads the pixel at the matching
            // place in the page's image.
            const auto probe = [&](QWidget *widget, QPoint at) { return image.pixelColor(widget->mapTo(shown, at)); };
            EXPECT_TRUE(near(image.pixelColor(4, image.height() - 4), background))
                << image.pixelColor(4, image.height() - 4).name().toStdString();
            EXPECT_TRUE(near(image.pixelColor(image.width() - 4, 4), background));
            if (box) {
                EXPECT_TRUE(near(probe(box, QPoint(box->width() / 2, 3)), inputBox))
                    << probe(box, QPoint(box->width() / 2, 3)).name().toStdString();
            }
            // The button only has to differ from the background, so the tolerance is narrowed to
            // 4: a difference of 5 in one channel is enough.
            EXPECT_FALSE(near(probe(commit, QPoint(6, commit->height() / 2)), background, 4));
            // The title is drawn: light pixels on its line.
            auto *title = shown->findChild<QLabel *>(QStringLiteral("titleLabel"));
            ASSERT_NE(title, nullptr);
            // Every second pixel in both directions is sampled. The background has a lightness of
            // about 55, well under the limit of 160, so what is counted must be the lettering.
            int light = 0;
            for (int x = 0; x < title->width(); x += 2)
                for (int y = 0; y < title->height(); y += 2)
                    light += probe(title, QPoint(x, y)).lightness() > 160 ? 1 : 0;
            EXPECT_GT(light, 5);
        };

        fill(page, QStringLiteral("138000000%1").arg(50 + phone++), QStringLiteral("password-1"));
        // The agreement line fits: the box's text and the link side by side, neither cut.
        QVCheckButton *box = page->form()->protocolCheckBox();
        QVPlainButton *link = page->form()->protocolButton();
        EXPECT_LE(box->geometry().right(), link->geometry().left());
        EXPECT_LE(link->geometry().right(), page->form()->inputView()->geometry().right());
        EXPECT_GE(link->width(), link->fontMetrics().horizontalAdvance(link->title()));
        EXPECT_GE(box->width(), box->fontMetrics().horizontalAdvance(box->title()) + 16);
        shoot(page, QStringLiteral("register-page-%1").arg(QLatin1String(lang)), page->form()->inputView(),
              page->form()->commitButton());

        page->form()->commitButton()->click();
        ASSERT_TRUE(waitFor([] { return topPage<PhoneRegisterVerifyViewController>() != nullptr; }));
        PhoneRegisterVerifyViewController *verify = topPage<PhoneRegisterVerifyViewController>();
        shoot(verify, QStringLiteral("register-verify-%1").arg(QLatin1String(lang)), verify->inputView(),
              verify->commitButton());
        EXPECT_EQ(verify->sendVerifyCodeButton()->title(), resendLater(60));

        // The registration page is still on the stack under this one, so the number can be read
        // back from its form to look up the code the desk issued.
        verify->verifyCodeTextField()->setText(
            desk.lastCode(QStringLiteral("86"), page->form()->accountTextField()->text()));
        verify->commitButton()->click();
        ASSERT_TRUE(waitFor([] { return topPage<RegisterSuccessViewController>() != nullptr; }));
        RegisterSuccessViewController *success = topPage<RegisterSuccessViewController>();
        // No input box is passed for the success page, so that probe is skipped.
        shoot(success, QStringLiteral("register-success-%1").arg(QLatin1String(lang)), nullptr,
              success->commitButton());
        success->commitButton()->click();
        ASSERT_TRUE(waitFor([] { return openStack() == nullptr; }));
        // The round ended with the user signed in; logging out lets the next language start from
        // the same signed-out state.
        manager->userLogout();
    }
}

} // namespace
