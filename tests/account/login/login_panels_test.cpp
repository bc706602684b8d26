// The login window's two panels on their own: the account form (remembered account, button
// state, Return and Tab, mode switch, password eye, country list in both languages) and the
// QR panel (its display states, expiry, the logo drawn into the loaded code).

#include "../session/interface_language.h"
#include "../session/user_centre_fixture.h"

#include "account/AccountPageStack.h"
#include "account/LoginAccountView.h"
#include "account/LoginQRCodeView.h"
#include "account/LoginViewController.h"
#include "account/ZXRequestService.h"
#include "account/RemoteImageLoader.h"
#include "platform/core/LanguageBundle.h"
#include "uikit/QKDialogWindowController.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKMenu.h"
#include "uikit/QKSegmentedControl.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/QKTextField.h"
#include "uikit/ZXLocalization.h"
#include "uikit/event_marks.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using namespace account_test;

namespace {

using namespace std::chrono_literals;

// Account form ---------------------------------------------------------------------------------

struct LoginCall
{
    // What the form handed to the login block in one call, kept so that a test can look at the
    // arguments afterwards.
    QString account, password, country;
    bool autoLogin = false;
};

// Gives each test a fresh form whose login block records its arguments in calls instead of logging
// in. The form stays hidden after SetUp; tests that depend on keyboard focus call showActive
// first.
class AccountFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // view() returns a raw pointer, and the unique_ptr takes ownership, so the form is deleted
        // with the fixture.
        form.reset(LoginAccountView::view());
        form->resize(340, 300);
        form->setLoginBlock([this](const QString &a, const QString &p, const QString &c, bool autoLogin) {
            calls.append({a, p, c, autoLogin});
        });
    }
    void showActive()
    {
        form->show();
        // Qt gives keyboard focus to a widget in the active window, so hasFocus() would stay false
        // in the tests if the window were merely shown.
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    std::unique_ptr<LoginAccountView> form;
    QList<LoginCall> calls;
};

// One remembered text with its auto-login flag, followed by the state the form must take from
// them.
struct RememberedCase
{
    const char *name;
    QString text; // a null text: nothing remembered
    bool autoLogin;
    bool emailMode;
    QString country;
    QString account;
};

TEST_F(AccountFormTest, TheRememberedAccountFillsTheFormInItsMode)
{
    const RememberedCase cases[] = {
        {"nothing", QString(), false, false, QStringLiteral("+86"), QString()},
        {"e-mail", QStringLiteral("a@b.cn"), true, true, QStringLiteral("+86"), QStringLiteral("a@b.cn")},
        {"phone", QStringLiteral("+86,13800000000"), false, false, QStringLiteral("+86"), QStringLiteral("13800000000")},
        {"two commas", QStringLiteral("+1,x,y"), true, false, QStringLiteral("+1"), QStringLiteral("y")},
    };
    for (const RememberedCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new view for each row, because a country code or mode set by one row would otherwise
        // still be there in the next.
        std::unique_ptr<LoginAccountView> view(LoginAccountView::view());
        view->setupViewsWithLastLoginUser(c.text, c.autoLogin);
        EXPECT_EQ(view->isEmailLogin(), c.emailMode);
        EXPECT_EQ(view->regionTextField()->text(), c.country);
        EXPECT_EQ(view->accountTextField()->text(), c.account);
        EXPECT_EQ(view->autoLoginCheckBox()->isSelected(), c.autoLogin);
        EXPECT_EQ(view->regionView()->isHidden(), c.emailMode);
        // In phone mode the account field starts at 74 to leave room for the country part; in
        // e-mail mode that part is hidden and the field moves left to 10.
        EXPECT_EQ(view->accountTextFieldLeading(), c.emailMode ? 10 : 74);
        EXPECT_EQ(view->loginTypeImageName(), c.emailMode ? QStringLiteral("login_icon_email") : QStringLiteral("login_icon_phone"));
        EXPECT_EQ(view->accountTextField()->placeholderString(),
                  tr(c.emailMode ? "login_accout_placeholder_email" : "login_accout_placeholder_phone"));
        // The remembered text holds no password, so this field must stay empty whatever the row.
        EXPECT_TRUE(view->passwordTextField()->text().isEmpty());
        EXPECT_TRUE(view->errorInfoLabel()->isHidden());
    }
}

// Walks through the combinations of empty and filled fields, then checks how the error label
// reacts to typing and to an empty message.
TEST_F(AccountFormTest, TheLogInButtonIsEnabledExactlyWithAccountAndPassword)
{
    struct Case
    {
        // A single space counts as an account in the last row: the button looks at whether the
        // text is empty and does not trim it.
        const char *account;
        const char *password;
        bool enabled;
    } cases[] = {{"", "", false}, {"138", "", false}, {"", "pw", false}, {"138", "pw", true}, {" ", "x", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.account) + "/" + c.password);
        // setText is enough to update the button, so the state follows text set by code as well as
        // typed text.
        form->accountTextField()->setText(QString::fromLatin1(c.account));
        form->passwordTextField()->setText(QString::fromLatin1(c.password));
        EXPECT_EQ(form->loginButton()->isEnabled(), c.enabled);
    }
    // A keystroke hides an error that is shown.
    form->setErrorMessage(QStringLiteral("bad"));
    EXPECT_FALSE(form->errorInfoLabel()->isHidden());
    EXPECT_EQ(form->errorInfoLabel()->text(), QStringLiteral("bad"));
    // Real key events are sent here, since the rule under test is that typing hides the error.
    QTest::keyClicks(form->passwordTextField(), QStringLiteral("z"));
    EXPECT_TRUE(form->errorInfoLabel()->isHidden());
    form->setErrorMessage(QString());
    // A null message does not hide the label: it is shown again with empty text. Code that wants
    // it hidden cannot do that through setErrorMessage.
    EXPECT_FALSE(form->errorInfoLabel()->isHidden());
    EXPECT_TRUE(form->errorInfoLabel()->text().isEmpty());
}

TEST_F(AccountFormTest, ReturnAndTabFollowTheirTable)
{
    showActive();
    struct Case
    {
        const char *name;
        bool inPassword;
        Qt::Key key;
        bool accountFilled;
        // Names the field that must hold the focus once the key has been handled.
        const char *focusAfter; // "account", "password"
        // How many times the login block must have run for this one key press.
        int logins;
    } cases[] = {
        {"Return in account", false, Qt::Key_Return, true, "password", 0},
        {"Tab in account", false, Qt::Key_Tab, true, "password", 0},
        {"Tab in password", true, Qt::Key_Tab, true, "account", 0},
        {"Return in password, button enabled", true, Qt::Key_Return, true, "password", 1},
        {"Enter in password, button enabled", true, Qt::Key_Enter, true, "password", 1},
        {"Return in password, account empty", true, Qt::Key_Return, false, "password", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The form is shared by all rows, so the recorded calls are emptied and both texts set
        // again before each key.
        calls.clear();
        form->accountTextField()->setText(c.accountFilled ? QStringLiteral("13800000000") : QString());
        form->passwordTextField()->setText(QStringLiteral("secret"));
        QKTextField *field = c.inPassword ? form->passwordTextField() : form->accountTextField();
        field->setFocus();
        // Focus can arrive through the event loop, so the test waits for it. A key sent too early
        // would not exercise the field's handling of Return and Tab.
        ASSERT_TRUE(waitFor([&] { return field->hasFocus(); }));
        QTest::keyClick(field, c.key);
        // Wrapping the name in a QByteArray compares the characters; comparing the two const char
        // pointers would compare addresses.
        QKTextField *expected =
            QByteArray(c.focusAfter) == "account" ? form->accountTextField() : form->passwordTextField();
        EXPECT_TRUE(expected->hasFocus());
        EXPECT_EQ(calls.size(), c.logins);
        // The key was taken: nothing was typed into the field.
        EXPECT_EQ(form->passwordTextField()->text(), QStringLiteral("secret"));
    }
    // The last row left the account empty, so it is filled again before the arguments of a login
    // are examined.
    form->accountTextField()->setText(QStringLiteral("13800000000"));
    form->passwordTextField()->setFocus();
    calls.clear();
    QTest::keyClick(form->passwordTextField(), Qt::Key_Return);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls.first().account, QStringLiteral("13800000000"));
    EXPECT_EQ(calls.first().password, QStringLiteral("secret"));
    // Nothing was remembered and no country was chosen, so this is the code a new form starts
    // with.
    EXPECT_EQ(calls.first().country, QStringLiteral("+86"));
}

TEST_F(AccountFormTest, SwitchingTheModeEmptiesTheAccountAndKeepsThePassword)
{
    // Starts from a code other than the default +86. If switching modes reset the country, the +44
    // expected further down would show it.
    form->setupViewsWithLastLoginUser(QStringLiteral("+44,7700900000"), false);
    form->passwordTextField()->setText(QStringLiteral("pw"));
    // Confirms that the button starts out enabled, so that finding it disabled after the switch
    // means something.
    ASSERT_TRUE(form->loginButton()->isEnabled());

    form->loginTypeChangeAction();
    EXPECT_TRUE(form->isEmailLogin());
    EXPECT_TRUE(form->accountTextField()->text().isEmpty());
    EXPECT_EQ(form->passwordTextField()->text(), QStringLiteral("pw"));
    // The password is still there, but the emptied account alone is enough to disable the button.
    EXPECT_FALSE(form->loginButton()->isEnabled());
    EXPECT_TRUE(form->regionView()->isHidden());
    EXPECT_EQ(form->accountTextFieldLeading(), 10);
    EXPECT_EQ(form->accountTextField()->placeholderString(), tr("login_accout_placeholder_email"));

    // An e-mail log-in sends no country.
    form->accountTextField()->setText(QStringLiteral("a@b.cn"));
    form->autoLoginCheckBox()->setSelected(true);
    form->loginAction();
    ASSERT_EQ(calls.size(), 1);
    // The country field still holds +44 at this point, as the switch back shows, yet it is left
    // out of the call. QString compares null and empty as equal, so either would pass.
    EXPECT_EQ(calls.first().country, QString());
    EXPECT_TRUE(calls.first().autoLogin);

    form->loginTypeChangeAction();
    EXPECT_FALSE(form->isEmailLogin());
    EXPECT_TRUE(form->accountTextField()->text().isEmpty());
    EXPECT_EQ(form->regionTextField()->text(), QStringLiteral("+44")); // the chosen code stays
    EXPECT_EQ(form->accountTextFieldLeading(), 74);
    form->accountTextField()->setText(QStringLiteral("7700900000"));
    form->loginAction();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls.last().country, QStringLiteral("+44"));
}

// Follows the echo mode, the displayed text and the icon name through two presses of the eye, and
// checks that the password itself is unchanged.
TEST_F(AccountFormTest, TheEyeShowsTheTypedPasswordInClear)
{
    showActive();
    QKTextField *password = form->passwordTextField();
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form->showPasswordImageName(), QStringLiteral("login_eyes_close"));
    password->setFocus();
    QTest::keyClicks(password, QStringLiteral("s3cret"));
    // displayText() is what the field draws and text() is what it holds. In Password mode the
    // first shows mask characters, which is the difference this test relies on.
    EXPECT_NE(password->displayText(), QStringLiteral("s3cret"));
    form->showPasswordAction();
    EXPECT_TRUE(form->showPassword());
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(password->displayText(), QStringLiteral("s3cret"));
    EXPECT_EQ(form->showPasswordImageName(), QStringLiteral("login_eyes_open"));
    form->showPasswordAction();
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(password->text(), QStringLiteral("s3cret"));
}

// While the input is disabled the two text fields and the login button are locked; the country
// button, the mode button and the check box keep working.
TEST_F(AccountFormTest, DisablingTheInputLeavesCountryModeAndCheckBoxUsable)
{
    showActive();
    form->accountTextField()->setText(QStringLiteral("138"));
    form->passwordTextField()->setText(QStringLiteral("pw"));
    form->accountTextField()->setFocus();
    // The focus has to be in the field first, otherwise the later check that it was given up would
    // pass without proving anything.
    ASSERT_TRUE(waitFor([&] { return form->accountTextField()->hasFocus(); }));
    form->shouldDisableInput(true);
    EXPECT_FALSE(form->accountTextField()->hasFocus());
    EXPECT_FALSE(form->accountTextField()->isEnabled());
    EXPECT_FALSE(form->passwordTextField()->isEnabled());
    // Both fields are filled, so the button would be enabled by its usual rule; disabling the
    // input overrides that.
    EXPECT_FALSE(form->loginButton()->isEnabled());
    EXPECT_TRUE(form->regionSelectButton()->isEnabled());
    EXPECT_TRUE(form->loginTypeButton()->isEnabled());
    EXPECT_TRUE(form->autoLoginCheckBox()->isEnabled());
    form->shouldDisableInput(false);
    EXPECT_TRUE(form->accountTextField()->isEnabled());
    EXPECT_TRUE(form->passwordTextField()->isEnabled());
    // Enabling the input again brings the button back because both texts are still present.
    EXPECT_TRUE(form->loginButton()->isEnabled());
}

TEST(AccountFormCountryTitles, TitlesFollowTheInterfaceLanguage)
{
    // A code entry carries the Chinese name under "country" and the English one under "name"; the
    // code itself has no plus sign.
    const QVariantList codes{
        QVariantMap{{QStringLiteral("code"), QStringLiteral("86")}, {QStringLiteral("country"), QStringLiteral("中国")},
                    {QStringLiteral("name"), QStringLiteral("China")}},
        QVariantMap{{QStringLiteral("code"), QStringLiteral("1")}, {QStringLiteral("country"), QStringLiteral("美国")},
                    {QStringLiteral("name"), QStringLiteral("United States")}}};
    // A title is a plus sign, the code, a space and the name in the chosen language: code 86 gives
    // "+86 China" for en and "+86 中国" for zh-Hans. The order of the entries is kept.
    EXPECT_EQ(LoginAccountView::countryMenuTitles(codes, QStringLiteral("en")),
              QStringList({QStringLiteral("+86 China"), QStringLiteral("+1 United States")}));
    EXPECT_EQ(LoginAccountView::countryMenuTitles(codes, QStringLiteral("zh-Hans")),
              QStringList({QStringLiteral("+86 中国"), QStringLiteral("+1 美国")}));
    EXPECT_TRUE(LoginAccountView::countryMenuTitles(QVariantList(), QStringLiteral("en")).isEmpty());
    // An invalid QVariant, which holds no list at all, gives no titles, just as an empty list
    // does.
    EXPECT_TRUE(LoginAccountView::countryMenuTitles(QVariant(), QStringLiteral("zh-Hans")).isEmpty());
}

// The country list as the user manager keeps it, opened from the form.
class CountryMenuTest : public UserCentreTest
{
};

// Saves codes in the user manager, opens the menu from a form in both languages and picks a row.
// It then repeats the opening with an empty list.
TEST_F(CountryMenuTest, TheCountryListShowsTheCodesInBothLanguagesAndFillsTheField)
{
    // The manager has to be running before the codes are saved, because the form reads its list
    // from there.
    ZXUserManager &user = startManager();
    user.saveCountryCodes(QVariantList{
        QVariantMap{{QStringLiteral("code"), QStringLiteral("86")}, {QStringLiteral("country"), QStringLiteral("中国")},
                    {QStringLiteral("name"), QStringLiteral("China")}},
        QVariantMap{{QStringLiteral("code"), QStringLiteral("44")}, {QStringLiteral("country"), QStringLiteral("英国")},
                    {QStringLiteral("name"), QStringLiteral("United Kingdom")}}});
    for (const char *lang : {"en", "zh-Hans"}) {
        SCOPED_TRACE(lang);
        // Declared before the form, so it outlives it: locals are destroyed in reverse order and
        // the form is gone before the language scope ends.
        LanguageScope language(QString::fromLatin1(lang));
        std::unique_ptr<LoginAccountView> form(LoginAccountView::view());
        form->resize(340, 300);
        form->show();
        form->regionSelectAction();
        // A QPointer turns null if the menu is deleted, so the test does not hold a dangling
        // pointer while events run.
        QPointer<QKMenu> menu = form->regionMenu();
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->preferredWidth(), 140);
        EXPECT_EQ(menu->preferredHeight(), 172);
        EXPECT_TRUE(menu->hasCheckMark());
        EXPECT_EQ(menu->backgroundColor(), QColor(QStringLiteral("#31313E")));
        QStringList titles;
        for (const QKMenuItemPtr &item : menu->items())
            titles << item->title;
        const bool zh = QByteArray(lang) == "zh-Hans";
        EXPECT_EQ(titles, QStringList({zh ? QStringLiteral("+86 中国") : QStringLiteral("+86 China"),
                                       zh ? QStringLiteral("+44 英国") : QStringLiteral("+44 United Kingdom")}));
        // The form is new in each pass and its field says +86, which matches the first entry, so
        // that row must carry the mark.
        EXPECT_TRUE(menu->items().first()->selected); // the code in the field
        ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }));
        // Rows count from zero, so index 1 is the +44 entry. The field may be filled after the
        // call returns, hence the wait that follows.
        menu->selectRowAtIndex(1);
        ASSERT_TRUE(waitFor([&] { return form->regionTextField()->text() == QStringLiteral("+44"); }));
    }

    // An empty list opens an empty menu.
    user.saveCountryCodes(QVariantList());
    // A new form starts at +86 again. With no entries to choose from, opening the menu must leave
    // that text alone.
    std::unique_ptr<LoginAccountView> form(LoginAccountView::view());
    form->show();
    form->regionSelectAction();
    ASSERT_TRUE(form->regionMenu());
    EXPECT_TRUE(form->regionMenu()->items().isEmpty());
    EXPECT_EQ(form->regionTextField()->text(), QStringLiteral("+86"));
}

// QR panel --------------------------------------------------------------------------------------

struct PanelLook
{
    // The expected state of the QR panel, in the order the rows below fill it. For example,
    // {false, true, false, false, true, {}, {}, false, {}} means no picture, an indicator that is
    // there but still, no overlay, a tip line with empty texts, and no logging-in line.
    bool image;
    bool indicator;
    bool spinning;
    bool overlay;
    bool tipLine;
    // The tip's text and button title are compared even when the tip line is hidden, so a row must
    // name the texts left over from the state before.
    QString tipText;
    QString tipButton;
    bool loginLine;
    // Compared just in rows where overlay is true; the others leave it empty.
    QString overlayImage;
};

// Compares the panel's parts with one row. It asks isHidden() rather than isVisible(), because
// these panels are not shown in a window and isVisible() would be false for parts that are meant
// to appear.
void expectLook(LoginQRCodeView &panel, const PanelLook &look)
{
    EXPECT_EQ(!panel.qrCodeImageView()->isHidden(), look.image);
    EXPECT_EQ(!panel.qrCodeIndicator()->isHidden(), look.indicator);
    EXPECT_EQ(panel.qrCodeIndicator()->isAnimating(), look.spinning);
    EXPECT_EQ(!panel.qrCodeExpiredTipView()->isHidden(), look.overlay);
    EXPECT_EQ(!panel.qrCodeTipView()->isHidden(), look.tipLine);
    EXPECT_EQ(panel.qrCodeTipLabel()->text(), look.tipText);
    EXPECT_EQ(panel.qrCodeTipButton()->title(), look.tipButton);
    EXPECT_EQ(!panel.loginTipView()->isHidden(), look.loginLine);
    // The small logging-in indicator has no field of its own: it must spin exactly when its line
    // is shown.
    EXPECT_EQ(panel.loginIndicator()->isAnimating(), look.loginLine);
    if (look.overlay) {
        EXPECT_EQ(panel.expiredTipImageName(), look.overlayImage);
    }
}

// Takes one panel through its states in order, without resetting it, so each expected look also
// contains what the earlier calls left behind.
TEST(QRCodePanel, EachOperationShowsItsState)
{
    for (const char *lang : {"en", "zh-Hans"}) {
        SCOPED_TRACE(lang);
        LanguageScope language(QString::fromLatin1(lang));
        LoginQRCodeView panel;
        EXPECT_EQ(panel.qrCodeScanTipLabel()->text(), tr("login_qrcode_scan_tip"));
        expectLook(panel, {false, true, false, false, true, {}, {}, false, {}}); // the initial look

        panel.showQRCodeIndicatorView();
        // Compared with the initial look, just the third value changes: the indicator was already
        // in place and now spins.
        expectLook(panel, {false, true, true, false, true, {}, {}, false, {}});

        // An address that does not load: the shown state's tip line while it loads, then the
        // not-loaded state (the user sees the code will not come).
        QSignalSpy failed(&panel, &LoginQRCodeView::codeImageFailed);
        // The expected look directly after this call describes the time before the failure signal,
        // so no event loop may run between the two.
        panel.showQRCodeImageWithUrl(QStringLiteral("ftp://127.0.0.1/code.png"));
        expectLook(panel, {true, false, false, false, true, tr("login_qrcode_scan_noresponse"),
                           tr("login_qrcode_scan_noresponse_refresh"), false, {}});
        // The picture area is shown but still empty while the address is loading; the failure
        // picture comes later.
        EXPECT_TRUE(panel.qrCodeImageView()->image().isNull());
        ASSERT_TRUE(waitFor([&] { return failed.count() == 1; }));
        expectLook(panel, {true, false, false, false, true, tr("login_qrcode_image_notloaded"),
                           tr("login_qrcode_image_notloaded_refresh"), false, {}});

        // An empty address goes to the not-loaded state at once, so this look is checked without
        // waiting for a signal.
        panel.showQRCodeImageWithUrl(QString());
        expectLook(panel, {true, false, false, false, true, tr("login_qrcode_image_notloaded"),
                           tr("login_qrcode_image_notloaded_refresh"), false, {}});
        EXPECT_FALSE(panel.qrCodeImageView()->image().isNull()); // the failure picture

        panel.showLoginLoadingView();
        // The tip line is hidden now, but its texts are still those of the not-loaded state.
        expectLook(panel, {true, false, false, false, false, tr("login_qrcode_image_notloaded"),
                           tr("login_qrcode_image_notloaded_refresh"), true, {}});

        // An error after the logging-in line: the line hides, the tip line shows the error.
        panel.setErrorMessage(QStringLiteral("boom"));
        const QString errorText = qk::formatLocalized(tr("login_qrcode_image_error"), {QStringLiteral("boom")});
        // Checks that the message really went into the translated pattern. Without this, a pattern
        // lacking its placeholder would give equal texts on both sides and hide the loss.
        EXPECT_TRUE(errorText.contains(QStringLiteral("boom")));
        expectLook(panel, {true, false, false, true, true, errorText, tr("login_qrcode_image_error_refresh"), false,
                           QStringLiteral("login_erm_refresh_failure")});

        int refreshes = 0;
        panel.setRefreshBlock([&] { ++refreshes; });
        panel.qrCodeTipButton()->click();
        panel.qrCodeExpiredTipButton()->click();
        // The button in the tip line and the one on the overlay run the same block, once each.
        // Calling click() works although the panel is not shown.
        EXPECT_EQ(refreshes, 2);
    }
}

// Covers when an expiry is pending and when it is not: zero, negative, replaced, fired and
// cancelled.
TEST(QRCodePanel, TheExpiryFiresAfterItsSecondsMovesWithASecondCallAndNoneForZero)
{
    LoginQRCodeView panel;
    // An empty address puts the panel into a state with a picture and needs no network. It also
    // explains the first value of the look expected after the expiry.
    panel.showQRCodeImageWithUrl(QString());
    panel.setExpireTime(0);
    EXPECT_FALSE(panel.hasPendingExpiry());
    // Negative seconds behave like zero: no timer is left pending, rather than one that fires at
    // once.
    panel.setExpireTime(-5);
    EXPECT_FALSE(panel.hasPendingExpiry());

    // Moved: the first time passes without expiry, the second one brings it.
    panel.setExpireTime(1);
    // Replaces the one-second expiry set just before. If both timers ran, the overlay would appear
    // after the first second and the check below would fail.
    panel.setExpireTime(2);
    EXPECT_EQ(panel.expireTime(), 2);
    // The first time passes: a mark on the main thread's timers due after it (the expiry is
    // a timer of whole seconds, with no clock to step).
    ASSERT_TRUE(test_marks::runTimersDueWithin(1s));
    EXPECT_TRUE(panel.qrCodeExpiredTipView()->isHidden());
    ASSERT_TRUE(waitFor([&] { return !panel.qrCodeExpiredTipView()->isHidden(); }));
    // An expiry uses the same pattern as setErrorMessage, with the "invalid" text in place of the
    // message. What sets it apart is the overlay picture, login_erm_refresh instead of
    // login_erm_refresh_failure.
    const QString expired = qk::formatLocalized(tr("login_qrcode_image_error"), {tr("login_qrcode_image_invalid")});
    expectLook(panel, {true, false, false, true, true, expired, tr("login_qrcode_image_error_refresh"), false,
                       QStringLiteral("login_erm_refresh")});
    // Once it has fired, the timer counts as no longer pending.
    EXPECT_FALSE(panel.hasPendingExpiry());

    // A new code (or the spinner) cancels the old code's expiry.
    panel.setExpireTime(1);
    panel.showQRCodeIndicatorView();
    EXPECT_FALSE(panel.hasPendingExpiry());
    // The spinner has just cancelled the previous expiry, so a new one is needed to test that a
    // new code cancels it as well.
    panel.setExpireTime(1);
    panel.showQRCodeImageWithUrl(QString());
    EXPECT_FALSE(panel.hasPendingExpiry());
    // The old code's time passes (as above).
    ASSERT_TRUE(test_marks::runTimersDueWithin(1s));
    // Had either cancelled timer survived, it would have fired within the second just passed and
    // shown the overlay.
    EXPECT_TRUE(panel.qrCodeExpiredTipView()->isHidden());
}

// The logo's place is worked out from the sizes: (120 - 20) / 2 = 50, so it covers pixels 50 to 69
// in both directions.
TEST(QRCodePanel, TheLogoIsDrawnOverTheCodesCentre)
{
    QImage code(120, 120, QImage::Format_RGB32);
    code.fill(Qt::black);
    QImage logo(20, 20, QImage::Format_ARGB32);
    // The same colour is expected back unchanged below, so the logo must be drawn opaque and
    // unscaled.
    logo.fill(QColor(7, 193, 96));
    const QImage composite = LoginQRCodeView::compositeWithLogo(code, logo);
    ASSERT_EQ(composite.size(), code.size());
    EXPECT_EQ(composite.pixelColor(60, 60), QColor(7, 193, 96));
    // This and the next check are the logo's first and last corner, which catches a logo shifted
    // by one pixel.
    EXPECT_EQ(composite.pixelColor(50, 50), QColor(7, 193, 96));
    EXPECT_EQ(composite.pixelColor(69, 69), QColor(7, 193, 96));
    // 48 and 71 lie two pixels outside the logo's edges at 50 and 69, so the code must still show
    // there, with no wider frame painted around the logo.
    EXPECT_EQ(composite.pixelColor(48, 60), QColor(Qt::black));
    EXPECT_EQ(composite.pixelColor(71, 60), QColor(Qt::black));
    EXPECT_EQ(composite.pixelColor(2, 2), QColor(Qt::black));
}

class QRCodeImageTest : public UserCentreTest
{
};

// Loads a black code from the test server and looks for the logo first in the composed image, then
// in the drawn widget. Afterwards it checks that a slow answer cannot replace a newer state.
TEST_F(QRCodeImageTest, TheCodeAtTheServersAddressIsShownWithTheLogoAtItsCentre)
{
    QImage code(200, 200, QImage::Format_RGB32);
    code.fill(Qt::black);
    userCentre.servePng(QStringLiteral("/qr/code-1.png"), code);
    LoginQRCodeView panel;
    panel.resize(360, 320);
    // The spy exists before the request is made, so the signal cannot be missed.
    QSignalSpy shown(&panel, &LoginQRCodeView::codeImageShown);
    panel.showQRCodeImageWithUrl(userCentre.url(QStringLiteral("/qr/code-1.png")).toString());
    ASSERT_TRUE(waitFor([&] { return shown.count() == 1; }));
    const QImage image = panel.qrCodeImageView()->image();
    ASSERT_EQ(image.size(), QSize(200, 200));
    const QImage logo = QKKitSettings::imageNamed(QStringLiteral("wechat")).toImage();
    // A missing "wechat" picture would be a null image, and the colour taken from its centre would
    // mean nothing.
    ASSERT_FALSE(logo.isNull());
    EXPECT_EQ(image.pixelColor(100, 100), logo.pixelColor(logo.width() / 2, logo.height() / 2));
    // The code is black throughout, so this makes sure that the centre colour matched above
    // belongs to the logo and is not the code's own.
    EXPECT_NE(image.pixelColor(100, 100), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::black));
    // Three pixels above the logo's upper edge: half its height up from the centre at 100, then 3
    // more. The code must show there, so the logo was not enlarged.
    EXPECT_EQ(image.pixelColor(100, 100 - logo.height() / 2 - 3), QColor(Qt::black));

    // The panel as drawn: the centre of the card is the logo, its edge the code.
    const QImage drawn = panel.qrCodeImageView()->grab().toImage();
    // Measured on the grabbed image instead of the widget, because a grab on a high-density screen
    // can have more pixels than the widget's size.
    const QPoint centre(drawn.width() / 2, drawn.height() / 2);
    EXPECT_NE(drawn.pixelColor(centre), QColor(Qt::black));
    EXPECT_EQ(drawn.pixelColor(12, 12), QColor(Qt::black));

    // A later code replaces the picture of an earlier one that arrives late.
    userCentre.setReply(QStringLiteral("/qr/slow.png"), [&] {
        // The reply has status 200 but no body, so it holds no picture, and it is held back for
        // 300 ms so that it arrives after the next call.
        Reply reply = Reply::text(QByteArray(), 200);
        reply.delay = 300ms;
        return reply;
    }());
    panel.showQRCodeImageWithUrl(userCentre.url(QStringLiteral("/qr/slow.png")).toString());
    // Puts the panel into the not-loaded state while the slow request is still open; this is the
    // state that must survive the late answer.
    panel.showQRCodeImageWithUrl(QString());
    // The late picture has come: the same slow address, asked for after it through the same
    // loader, has been answered.
    QObject context;
    bool marked = false;
    QUrl again = userCentre.url(QStringLiteral("/qr/slow.png"));
    // The added query gives the marking request a URL of its own, while the path still leads to
    // the delayed reply.
    again.setQuery(QStringLiteral("mark"));
    RemoteImageLoader::sharedInstance().loadImage(again, &context, [&marked](const QImage &) { marked = true; });
    ASSERT_TRUE(waitFor([&] { return marked; }, 20s));
    // The one signal counted is that of the first code. The late answer added none, and the tip
    // below still belongs to the newer call.
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(panel.qrCodeTipLabel()->text(), tr("login_qrcode_image_notloaded"));
}

} // namespace

// The log-in page as it is shown: a long error text (as long as a server's message may be
// shown) is read whole in its label, in both languages, with the rest of the form in place.
class LoginPageErrorTest : public UserCentreTest
{
};

// Counts the LayoutRequest events that reach one widget. Qt posts such an event when a widget's
// layout has to be done again, so a count that stays at zero means the layout has settled.
struct LayoutRequestCount : QObject
{
    // Qt drops an event filter when the filter object is destroyed, so the watched widget may
    // outlive this counter.
    explicit LayoutRequestCount(QWidget *watched) { watched->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        count += event->type() == QEvent::LayoutRequest ? 1 : 0;
        // Returning false lets the event go on to the widget; true would swallow the layout pass
        // that is being counted.
        return false;
    }
    int count = 0;
};

// Opens the full page in a window, sets an error of the greatest length and checks the geometry:
// the text fits the label, the label overlaps nothing, and the window grows in height but not in
// width.
TEST_F(LoginPageErrorTest, TheLongestErrorTextIsShownWholeOnThePage)
{
    startManager();
    struct Case
    {
        const char *language;
        QString text;
    } cases[] = {
        {"en", QStringLiteral("The account service cannot complete this request now because the region of the account "
                              "does not match the region of the service; try again later or contact support with "
                              "code 4417 and this time. We are sorry for the wait.")
                   .left(ZXRequestService::kMaxMessageChars)},
        {"zh-Hans", QString(ZXRequestService::kMaxMessageChars / 10, QChar()).replace(QChar(), QStringLiteral("账号服务暂时不可用。"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        LanguageScope language(QString::fromLatin1(c.language));
        // left() shortens a text but does not lengthen it, so this catches an English text that is
        // too short. The Chinese one repeats a ten-character sentence kMaxMessageChars / 10 times,
        // so it has the right length only if that limit is a multiple of ten.
        ASSERT_EQ(c.text.size(), ZXRequestService::kMaxMessageChars);
        // The page in its window, as the application opens it.
        auto *page = new LoginViewController();
        page->setSelectedIndex(1);
        page->viewDidLoad();
        // Selects the last segment, the one that brings up the account form whose view is taken
        // below.
        page->segmentedControlItemSelectedAtIndex(page->segmentedControl()->count() - 1);
        QKModalWindowController window;
        window.setContentViewController(new AccountPageStack(page));
        window.show();
        LoginAccountView *form = page->accountView();
        ASSERT_TRUE(form);
        // Taken before the error is set, as the width the window must still have at the end.
        const int width = window.width();
        form->setErrorMessage(c.text);
        QLabel *label = form->errorInfoLabel();
        EXPECT_EQ(label->text(), c.text);
        // The layouts settle: the label has the height its text needs at its width, and the
        // window has grown to hold the form.
        const auto inWindow = [&](QWidget *part) { return QRect(part->mapTo(&window, QPoint(0, 0)), part->size()); };
        // Layouts run later, through the event loop, so the height right after setErrorMessage
        // says nothing yet. The wait ends when the label is as tall as its wrapped text needs and
        // the login button lies inside the window.
        ASSERT_TRUE(waitFor([&] {
            return label->isVisible() && label->height() >= label->heightForWidth(label->width())
                   && window.rect().contains(inWindow(form->loginButton()));
        })) << label->height() << " < " << label->heightForWidth(label->width()) << " or the window "
            << window.height() << " high holds no button at " << inWindow(form->loginButton()).y();

        // The text as the label lays it out fits the label's own rectangle.
        const QRect room = label->contentsRect();
        // Wraps the text with the label's own font inside its contents rectangle. boundingRect may
        // return more than the room it was given, and the two comparisons below look for that
        // excess.
        const QRect needed = label->fontMetrics().boundingRect(room, Qt::TextWordWrap, c.text);
        EXPECT_LE(needed.width(), room.width()) << needed.width() << " > " << room.width();
        EXPECT_LE(needed.height(), room.height()) << needed.height() << " > " << room.height();

        // The label lies inside the window and overlaps none of the form's other parts,
        // which stay in the window too.
        const QRect labelRect = inWindow(label);
        EXPECT_TRUE(window.rect().contains(labelRect)) << labelRect.y() << "+" << labelRect.height();
        // The casts give the list one element type, QWidget*, which a braced list in a range-for
        // needs.
        for (QWidget *other : {static_cast<QWidget *>(form->loginButton()), form->inputView(),
                               static_cast<QWidget *>(form->autoLoginCheckBox())}) {
            EXPECT_FALSE(inWindow(other).intersects(labelRect)) << other->objectName().toStdString();
            EXPECT_TRUE(window.rect().contains(inWindow(other))) << other->objectName().toStdString();
        }
        // Growing sideways would also make room for a long text, so the width is checked on its
        // own.
        EXPECT_EQ(window.width(), width) << "the window grows in height only";

        // Grown, the page's layout is at rest: fitting it asks for no further layout pass.
        ASSERT_TRUE(testing_support::runMainQueueToHere());
        // Created after the queue has been run once, so that events left over from the growing are
        // not counted.
        LayoutRequestCount requests(page);
        ASSERT_TRUE(testing_support::runMainQueueToHere());
        // The queue is run a second time because handling one event can post another; a layout
        // that keeps asking for a new pass would show up here.
        ASSERT_TRUE(testing_support::runMainQueueToHere());
        EXPECT_EQ(requests.count, 0);
    }
}
