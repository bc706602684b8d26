// The login window against the test servers and the keyring, on the test display: its tabs
// per language, the QR log-in by polling and by push, the account log-in, the end of polling,
// and screenshots of each tab in both languages.

#include "../session/interface_language.h"
#include "../session/main_window_stand_in.h"
#include "../session/user_centre_fixture.h"
#include "support/screenshots.h"
#include "uikit/event_marks.h"

#include "account/AccountPageStack.h"
#include "account/LoginAccountView.h"
#include "account/LoginControlModel.h"
#include "account/LoginQRCodeView.h"
#include "account/LoginViewController.h"
#include "account/LoginViewModel.h"
#include "account/RegisterViewController.h"
#include "account/UserCenterService.h"
#include "platform/core/LanguageBundle.h"
#include "platform/core/UserDefaults.h"
#include "shell/base/RemoteReply.h"
#include "uikit/QKAlertController.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/QKProgressHUDContentViewControllers.h"
#include "uikit/QKSegmentedControl.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/QKTextField.h"
#include "uikit/ZXLocalization.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using namespace account_test;

namespace {

using namespace std::chrono_literals;

// Differs from the page colour used by the screenshot test (0x31, 0x31, 0x3E) by 31, 17 and 30 per
// channel. That is more than the tolerance of 10 in near(), so a grab that still shows the main
// window does not pass for the login page.
const QColor kMainColour(0x50, 0x20, 0x20);

// Looks through the visible top-level windows and lets the first one that holds a login page
// decide. A page that exists but is hidden gives nullptr as well, so nullptr means "closed or
// covered". A test that has to tell the two apart must also look at the page stack, as the
// registration test does.
LoginViewController *loginPage()
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        if (auto *page = top->findChild<LoginViewController *>())
            return page->isVisible() ? page : nullptr;
    }
    return nullptr;
}

using testing_support::grabScreen;
void saveScreenshot(const QImage &image, const QString &name) { testing_support::keepScreenshot(image, name); }

// Compares channel by channel, limits included, and ignores alpha. The page (0x31, 0x31, 0x3E) and
// the input field (0x22, 0x22, 0x2D) differ by 15, 15 and 17, so the default tolerance of 10 still
// tells them apart. Raising it to 17 would make them equal and empty the screenshot checks of
// meaning.
bool near(const QColor &a, const QColor &b, int tolerance = 10)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// The key and the URL go in together and the expiry in a second arg(), which fills the place
// marker still left. Nothing is escaped: a quote or backslash would break the JSON, and a percent
// sign followed by a digit could be taken for a marker by the second call.
QByteArray qrReply(const QString &key, const QUrl &url, int expire)
{
    return QStringLiteral("{\"code\":0,\"message\":\"ok\",\"res\":{\"key\":\"%1\",\"url\":\"%2\",\"expire\":%3}}")
        .arg(key, url.toString())
        .arg(expire)
        .toUtf8();
}

// The token sits as an object under res.token. Only the access token varies, so a test can
// recognise its own log-in by that value. The polling test puts a plain string in the same place
// to get an answer that must not count as a log-in.
QByteArray tokenReply(const QString &access)
{
    return QStringLiteral("{\"code\":0,\"message\":\"ok\",\"res\":{\"token\":{\"access_token\":\"%1\",\"expire_time\":"
                          "1900000000,\"refresh_token\":\"RT-L\",\"refresh_expire_time\":1900000000}}}")
        .arg(access)
        .toUtf8();
}

// What the opener of the login window was told. The count matters beside the flag: success is
// false both before a call and after a reported failure, and only calls == 0 proves that the
// opener heard nothing. open() captures the address of the record, so the test reads the very
// object that the callback fills.
struct CallbackRecord
{
    int calls = 0;
    bool success = false;
    QVariant message;
};

// Each test starts with a server that hands out the code K-1 and answers every status question
// with "not yet", so an opened window polls until the test changes something. Replies are looked
// up when a request comes in, so a test sets its own before the step that sends the request:
// before open() for the code, before the click for an account log-in.
class LoginWindowTest : public UserCentreTest
{
protected:
    void SetUp() override
    {
        UserCentreTest::SetUp();
        // A static setting that outlives the test, so TearDown() puts the application's own value
        // back. With 50 ms, the six periods that userCentrePassed() runs through come to 300 ms.
        LoginViewModel::setDefaultPollInterval(50ms);
        mainWindow = showMainWindowStandIn(kMainColour);
        // A fatal failure here skips the test body, but GoogleTest still calls TearDown(), which
        // therefore has to cope with a main window that was never made.
        ASSERT_NE(mainWindow, nullptr);
        // The code is one black square, so a screenshot can look for black at a fixed point of it
        // without knowing a pattern.
        QImage code(200, 200, QImage::Format_RGB32);
        code.fill(Qt::black);
        userCentre.servePng(QStringLiteral("/qr/code.png"), code);
        setQrCode(QStringLiteral("K-1"), 60);
        // Status 0 without a token leaves the log-in open, so polling goes on.
        userCentre.setReply(QStringLiteral("/v1/login/status"),
                            Reply::json("{\"code\":0,\"message\":\"ok\",\"res\":{\"status\":0}}"));
    }
    // The order matters: the login window and the progress display are dismissed and given time to
    // go while the main window and the servers are still there. Then the process-wide settings are
    // put back, and the base class comes last.
    void TearDown() override
    {
        LoginControlModel::sharedInstance().dismissAlertItem();
        QKProgressHUD::sharedInstance().dismissHUD();
        // The result is not checked, so a window that fails to close in time does not fail the
        // test at this point.
        waitFor([] { return loginPage() == nullptr; });
        LoginViewModel::setDefaultPollInterval(LoginViewModel::kDefaultPollInterval);
        QKKitSettings::reset();
        mainWindow.reset();
        UserCentreTest::TearDown();
    }

    // Changes the answer to later code requests only; a code already on the page keeps its key and
    // expiry. The image address is the same for each key, so tests tell codes apart by the key.
    void setQrCode(const QString &key, int expire)
    {
        userCentre.setReply(QStringLiteral("/v1/login/wechat-qr"),
                            Reply::json(qrReply(key, userCentre.url(QStringLiteral("/qr/code.png")), expire)));
    }

    // Opens the login window (the account tab when asked) and waits until it is on screen.
    LoginViewController *open(bool accountTab, CallbackRecord *record = nullptr)
    {
        LoginControlModel::Callback callback;
        if (record)
            callback = [record](bool ok, const QVariant &message) {
                ++record->calls;
                record->success = ok;
                record->message = message;
            };
        if (accountTab)
            LoginControlModel::sharedInstance().showAccountLoginWithCallback(callback);
        else
            LoginControlModel::sharedInstance().showUserLoginWithCallback(callback);
        // A widget can be visible before the window system shows it, so the wait asks for an
        // exposed native window, and checks the handle first because it is null until that window
        // is created. This is EXPECT and not ASSERT since a fatal assertion needs a function
        // returning void. Callers therefore check the returned page themselves.
        EXPECT_TRUE(waitFor([] {
            LoginViewController *page = loginPage();
            return page && page->window()->windowHandle() && page->window()->windowHandle()->isExposed();
        }));
        return loginPage();
    }

    // The status requests the server has seen, the marks of userCentrePassed() left out.
    int statusRequests() const
    {
        int count = 0;
        for (const Request &request : requestsTo(QStringLiteral("/login/status")))
            count += request.body.contains(kMarkKey) ? 0 : 1;
        return count;
    }

    // A mark of the way to the user centre, for a check that nothing more was asked of it:
    // the poll timers due within six periods have fired (a poll still running asks at every
    // one), then a status request of a key of its own sent after them has been answered, so
    // the server has seen what was sent before it.
    bool userCentrePassed()
    {
        if (!test_marks::runTimersDueWithin(6 * LoginViewModel::defaultPollInterval()))
            return false;
        // Shared with the callback by value, because the answer may come after the wait has timed
        // out and this function has returned. A reference to a local flag would then be dangling.
        auto answered = std::make_shared<bool>(false);
        UserCenterService::requestWeChatLoginStatus(QString::fromLatin1(kMarkKey),
                                                    [answered](bool, const QVariant &) { *answered = true; });
        return waitFor([answered] { return *answered; }) && eventLoopPassed();
    }
    // statusRequests() looks for this text anywhere in the body, so no code key in a test may
    // contain it, or the polls for that key would drop out of the count.
    static constexpr const char *kMarkKey = "K-mark-of-the-test";

    std::unique_ptr<QWidget> mainWindow;
};

// Runs through the four combinations of language and requested tab, with a new window for each. It
// also pins down that the code is requested on every opening, even where the account tab is in
// front or the QR tab is not offered at all.
TEST_F(LoginWindowTest, TheTabsFollowTheLanguageAndEveryOpeningRequestsACode)
{
    struct Case
    {
        const char *lang;
        bool accountTab;
        int tabs;
        bool qrShown;
    } cases[] = {
        {"en", false, 1, false}, {"en", true, 1, false}, // an English interface: the account tab only
        {"zh-Hans", false, 2, true}, {"zh-Hans", true, 2, false},
    };
    startManager();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.lang) + (c.accountTab ? " account" : " default"));
        LanguageScope language(QString::fromLatin1(c.lang));
        // Without this the wait for one code request below would be met by the request of the
        // previous case.
        userCentre.clearRequests();
        LoginViewController *page = open(c.accountTab);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->titleLabel()->text(), tr("app_name"));
        ASSERT_EQ(page->segmentedControl()->count(), c.tabs);
        // The account tab is the last one in both layouts: index 0 when it stands alone, index 1
        // when the QR tab comes before it.
        EXPECT_EQ(page->segmentedControl()->titleForItemAtIndex(c.tabs - 1), tr("login_type_segment_others"));
        if (c.tabs == 2) {
            EXPECT_EQ(page->segmentedControl()->titleForItemAtIndex(0), tr("login_type_segment_wechat"));
        }
        // Has to come before the two comparisons: with no current panel and no QR view, nullptr ==
        // nullptr would count as a match.
        ASSERT_NE(page->currentPanel(), nullptr);
        EXPECT_EQ(page->currentPanel() == page->qrCodeView(), c.qrShown);
        EXPECT_EQ(page->currentPanel() == page->accountView(), !c.qrShown);
        EXPECT_TRUE(page->currentPanel()->isVisible());
        ASSERT_TRUE(userCentre.waitForRequests(1, 5s, QStringLiteral("/v1/login/wechat-qr")));
        LoginControlModel::sharedInstance().dismissAlertItem();
        // The old page must be gone before the next round, or open() would find it and return it
        // as the new one.
        ASSERT_TRUE(waitFor([] { return loginPage() == nullptr; }));
    }
}

// Follows one window through its tab changes. The account form is rebuilt on each visit from the
// saved account, while the QR panel survives as long as its code is valid. After an expiry or a
// failed request, a new panel offers the refresh and leaves the request to the user.
TEST_F(LoginWindowTest, TabChangesRebuildTheFormAndKeepAValidCode)
{
    LanguageScope language(QStringLiteral("zh-Hans"));
    ZXUserManager &user = startManager();
    user.saveLastLoginUser(QStringLiteral("a@b.cn"));
    LoginViewController *page = open(false);
    ASSERT_NE(page, nullptr);
    // A QPointer turns null when its widget is destroyed, so the test can hold on to panels that
    // the page may replace and can see when they are deleted.
    QPointer<LoginQRCodeView> qr = page->qrCodeView();
    // Goes on only once the expiry is running, so that the tab change below leaves behind a panel
    // whose code has arrived and is still valid.
    ASSERT_TRUE(waitFor([&] { return qr && qr->hasPendingExpiry(); }));

    page->segmentedControl()->segmentItemClicked(1);
    QPointer<LoginAccountView> first = page->accountView();
    ASSERT_TRUE(first);
    EXPECT_EQ(page->currentPanel(), first.data());
    EXPECT_TRUE(first->isEmailLogin());
    EXPECT_EQ(first->accountTextField()->text(), QStringLiteral("a@b.cn"));
    EXPECT_FALSE(first->autoLoginCheckBox()->isSelected());
    first->accountTextField()->setText(QStringLiteral("typed@x.cn"));

    page->segmentedControl()->segmentItemClicked(0);
    EXPECT_EQ(page->qrCodeView(), qr.data()); // still valid: the same panel with its code
    EXPECT_EQ(page->currentPanel(), qr.data());
    EXPECT_EQ(qr->imageUrl(), userCentre.url(QStringLiteral("/qr/code.png")).toString());

    page->segmentedControl()->segmentItemClicked(1);
    EXPECT_NE(page->accountView(), first.data());
    EXPECT_EQ(page->accountView()->accountTextField()->text(), QStringLiteral("a@b.cn")); // typed text is gone
    ASSERT_TRUE(waitFor([&] {
        // Deletions asked for by deleteLater() are delivered by hand, since an event loop run
        // inside a test body may hold them back. The condition then sees the old form go.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !first;
    }));

    // A tab past the end changes nothing.
    QWidget *shown = page->currentPanel();
    page->segmentedControlItemSelectedAtIndex(2);
    EXPECT_EQ(page->currentPanel(), shown);

    // A code that is no longer valid: choosing the tab again gives a new panel that offers
    // the refresh, never a still spinner; the refresh asks for a new code.
    qr->setExpireTime(0);
    page->segmentedControl()->segmentItemClicked(0);
    page->segmentedControl()->segmentItemClicked(1);
    // Taken right before the tab is chosen, so that only requests caused by that choice can raise
    // it. The count must be the same after the choice and exactly one request further on after the
    // click on refresh.
    const int codeRequests = userCentre.requestCount(QStringLiteral("/v1/login/wechat-qr"));
    page->segmentedControl()->segmentItemClicked(0);
    LoginQRCodeView *fresh = page->qrCodeView();
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, qr.data());
    EXPECT_TRUE(fresh->imageUrl().isEmpty());
    EXPECT_FALSE(fresh->qrCodeExpiredTipView()->isHidden());
    EXPECT_EQ(fresh->expiredTipImageName(), QStringLiteral("login_erm_refresh"));
    EXPECT_TRUE(fresh->qrCodeIndicator()->isHidden());
    EXPECT_FALSE(fresh->qrCodeTipView()->isHidden());
    EXPECT_FALSE(fresh->qrCodeTipLabel()->text().isEmpty());
    EXPECT_EQ(fresh->qrCodeTipButton()->title(), tr("login_qrcode_image_error_refresh"));
    // The mark also serves for code requests: it is sent after whatever the choice of the tab may
    // have sent, so once it is answered an unwanted request would already be in the count.
    ASSERT_TRUE(userCentrePassed());
    EXPECT_EQ(userCentre.requestCount(QStringLiteral("/v1/login/wechat-qr")), codeRequests); // choosing asks for nothing
    fresh->qrCodeExpiredTipButton()->click();
    ASSERT_TRUE(userCentre.waitForRequests(codeRequests + 1, 5s, QStringLiteral("/v1/login/wechat-qr")));
    ASSERT_TRUE(waitFor([&] { return fresh->hasPendingExpiry(); }));
    EXPECT_TRUE(fresh->qrCodeExpiredTipView()->isHidden());

    // The same after a code request that failed.
    userCentre.setReply(QStringLiteral("/v1/login/wechat-qr"), Reply::json("{\"code\":1500,\"message\":\"busy\"}"));
    fresh->refreshAction();
    ASSERT_TRUE(waitFor([&] { return fresh->imageUrl().isEmpty() && !fresh->qrCodeImageView()->isHidden(); }));
    page->segmentedControl()->segmentItemClicked(1);
    page->segmentedControl()->segmentItemClicked(0);
    ASSERT_NE(page->qrCodeView(), nullptr);
    EXPECT_FALSE(page->qrCodeView()->qrCodeExpiredTipView()->isHidden());
    EXPECT_EQ(page->qrCodeView()->qrCodeTipButton()->title(), tr("login_qrcode_image_error_refresh"));
}

// Without a push client id the page has to ask for the result itself. The answers lead it through
// a log-in still open, a malformed token and a good token, and the test then follows the effects:
// user logged in, saved account cleared, opener told once, window closed, polling ended.
TEST_F(LoginWindowTest, AQRLogInByPollingLogsInForgetsTheAccountStopsAndCloses)
{
    LanguageScope language(QStringLiteral("zh-Hans"));
    ZXUserManager &user = startManager(); // no push client id
    // Saved only to be forgotten: a log-in by code clears the last account, where an account
    // log-in stores one.
    user.saveLastLoginUser(QStringLiteral("+86,13800000000"));
    setQrCode(QStringLiteral("K-poll"), 60);
    userCentre.setHandler(QStringLiteral("/v1/login/status"), [](const Request &request) {
        if (request.attempt == 1)
            return Reply::json("{\"code\":0,\"message\":\"ok\",\"res\":{\"status\":0}}");
        // A token that is a string and not an object must neither log in nor end the polling; the
        // third attempt arrives only if the page carries on after this answer.
        if (request.attempt == 2)
            return Reply::json("{\"code\":0,\"message\":\"ok\",\"res\":{\"token\":\"not a dictionary\"}}");
        return Reply::json(tokenReply(QStringLiteral("AT-QR")));
    });
    // Starts before the window opens, because the line about the start of polling is written as
    // soon as the code is there.
    LogCapture log;
    CallbackRecord record;
    LoginViewController *page = open(false, &record);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(userCentre.waitForRequests(1, 5s, QStringLiteral("/v1/login/wechat-qr")));
    const QList<Request> qr = requestsTo(QStringLiteral("/login/wechat-qr"));
    EXPECT_EQ(qr.first().query.queryItemValue(QStringLiteral("client_id")), QString());

    ASSERT_TRUE(waitFor([&] { return record.calls == 1; }, 10s));
    EXPECT_TRUE(record.success);
    EXPECT_TRUE(user.isUserLogin());
    EXPECT_EQ(user.getAccessToken(), QStringLiteral("AT-QR"));
    EXPECT_TRUE(user.getLastLoginUser().isEmpty());
    ASSERT_TRUE(waitFor([] { return loginPage() == nullptr; }));
    const QList<Request> polls = requestsTo(QStringLiteral("/login/status"));
    // A lower bound, since the log-in needs the third answer and another poll may leave before
    // that answer is handled.
    ASSERT_GE(polls.size(), 3);
    EXPECT_TRUE(polls.first().body.contains("K-poll"));
    ASSERT_TRUE(userCentrePassed()); // a poll sent before the stop has come in
    const int after = statusRequests();
    ASSERT_TRUE(userCentrePassed());
    EXPECT_EQ(statusRequests(), after);
    EXPECT_TRUE(log.text().contains(QStringLiteral("start polling qrcode login status.")));
    EXPECT_TRUE(log.text().contains(QStringLiteral("stop polling qrcode login status.")));
    EXPECT_FALSE(log.text().contains(QStringLiteral("AT-QR"))); // the token never reaches the log
}

// With a push client id the code request carries the id and the server reports the log-in over the
// push connection. The page must then not poll at all, so the count of status requests is checked
// both while the code is shown and after the log-in.
TEST_F(LoginWindowTest, AQRLogInByPushSendsNoStatusRequestsAndCloses)
{
    LanguageScope language(QStringLiteral("zh-Hans"));
    // Set before setupManager(), since the server sends the greeting when the client connects.
    push.setGreeting({QStringLiteral("{\"type\":\"init\",\"client_id\":\"client-7\"}")});
    ZXUserManager &user = startManager();
    user.setupManager();
    // The id must be known before the window opens, because it travels in the query of the code
    // request. A window opened too early would send an empty id and poll.
    ASSERT_TRUE(waitFor([&] {
        return user.pushManager().isServerConnected() && user.pushManager().clientId() == QStringLiteral("client-7");
    }));
    CallbackRecord record;
    LoginViewController *page = open(false, &record);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(userCentre.waitForRequests(1, 5s, QStringLiteral("/v1/login/wechat-qr")));
    EXPECT_EQ(requestsTo(QStringLiteral("/login/wechat-qr")).first().query.queryItemValue(QStringLiteral("client_id")),
              QStringLiteral("client-7"));
    // Waits until the code is in place; before that the page would not be polling in either mode,
    // and the next check would prove nothing.
    ASSERT_TRUE(waitFor([&] { return page->qrCodeView() && page->qrCodeView()->hasPendingExpiry(); }));
    EXPECT_FALSE(page->viewModel()->isPolling());
    ASSERT_TRUE(userCentrePassed());
    EXPECT_EQ(statusRequests(), 0);

    // The token fields lie flat in the push message, not under res.token as in the answers of the
    // user centre.
    push.sendText(QStringLiteral("{\"type\":\"notify.logon\",\"method\":\"wechat\",\"access_token\":\"AT-PUSH\","
                                 "\"expire_time\":1900000000,\"refresh_token\":\"RT-P\",\"refresh_expire_time\":1900000000}"));
    ASSERT_TRUE(waitFor([&] { return record.calls == 1; }, 10s));
    EXPECT_TRUE(record.success);
    EXPECT_EQ(user.getAccessToken(), QStringLiteral("AT-PUSH"));
    ASSERT_TRUE(waitFor([] { return loginPage() == nullptr; }));
    EXPECT_EQ(statusRequests(), 0);
}

// The push delivers a token, but the request for the user's data that follows is refused. The page
// must leave its "logging in" state, say why and offer a new code, and the opener must not be
// called, because the user can still try again in the same window.
TEST_F(LoginWindowTest, APushLogOnWithAStaleTokenEndsOnThePageWithTheError)
{
    LanguageScope language(QStringLiteral("zh-Hans"));
    push.setGreeting({QStringLiteral("{\"type\":\"init\",\"client_id\":\"client-7\"}")});
    ZXUserManager &user = startManager();
    user.setupManager();
    ASSERT_TRUE(waitFor([&] { return user.pushManager().clientId() == QStringLiteral("client-7"); }));
    CallbackRecord record;
    LoginViewController *page = open(false, &record);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitFor([&] { return page->qrCodeView() && page->qrCodeView()->hasPendingExpiry(); }));

    // The server no longer knows the token it pushed.
    userCentre.setReply(QStringLiteral("/v1/userinfo"),
                        Reply::json("{\"code\":1201,\"message\":\"expired\",\"data\":\"new_token\"}"));
    push.sendText(QStringLiteral("{\"type\":\"notify.logon\",\"method\":\"wechat\",\"access_token\":\"AT-STALE\","
                                 "\"expire_time\":1900000000,\"refresh_token\":\"RT-S\",\"refresh_expire_time\":1900000000}"));
    LoginQRCodeView *panel = page->qrCodeView();
    const QString expected = ZXLocalizedString(QStringLiteral("user_manager_get_userinfo_error"));
    // Looks for the text inside the label and not for equality, so words around it do not matter.
    ASSERT_TRUE(waitFor([&] { return panel->qrCodeTipLabel()->text().contains(expected); }, 10s))
        << panel->qrCodeTipLabel()->text().toStdString();
    EXPECT_TRUE(panel->loginTipView()->isHidden()); // no "logging in" left spinning
    EXPECT_FALSE(panel->loginIndicator()->isAnimating());
    EXPECT_FALSE(panel->qrCodeExpiredTipView()->isHidden()); // the refresh is offered
    EXPECT_EQ(loginPage(), page);
    EXPECT_EQ(record.calls, 0);
    EXPECT_FALSE(user.isUserLogin());
}

// One form, two attempts: a refusal that must give the fields back with an error, then a success
// with the same input. The refusal is not reported to the opener; only the log-in that ends the
// window is.
TEST_F(LoginWindowTest, AnAccountLogInShowsItsProgressAFailureAndRemembersTheAccount)
{
    ZXUserManager &user = startManager();
    CallbackRecord record;
    LoginViewController *page = open(true, &record);
    ASSERT_NE(page, nullptr);
    LoginAccountView *form = page->accountView();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->loginButton()->title(), tr("login_action_login"));

    Reply refused = Reply::json("{\"code\":1002,\"message\":\"wrong\"}");
    // Holds the answer back so that the state in between, with its changed button title and locked
    // fields, lasts long enough to be seen.
    refused.delay = 400ms;
    userCentre.setReply(QStringLiteral("/v1/login/account"), refused);
    form->accountTextField()->setText(QStringLiteral("13800000000"));
    form->passwordTextField()->setText(QStringLiteral("pw-1"));
    form->loginButton()->click();
    ASSERT_TRUE(waitFor([&] { return form->loginButton()->title() == tr("login_action_login_committing"); }));
    EXPECT_FALSE(form->accountTextField()->isEnabled());
    EXPECT_FALSE(form->passwordTextField()->isEnabled());
    EXPECT_FALSE(form->loginButton()->isEnabled());

    ASSERT_TRUE(waitFor([&] { return !form->errorInfoLabel()->isHidden(); }));
    EXPECT_EQ(form->errorInfoLabel()->text(), ZXLocalizedString(QStringLiteral("The account or password is incorrect")));
    EXPECT_EQ(form->loginButton()->title(), tr("login_action_login"));
    EXPECT_TRUE(form->accountTextField()->isEnabled());
    EXPECT_TRUE(form->passwordTextField()->isEnabled());
    EXPECT_TRUE(form->loginButton()->isEnabled());
    EXPECT_EQ(record.calls, 0);
    const Request sent = requestsTo(QStringLiteral("/login/account")).first();
    // Only the number was typed, so the country code 86 is filled in by the application. The same
    // pair comes back after the log-in as the saved account "+86,13800000000": code, comma,
    // number.
    EXPECT_TRUE(sent.body.contains("\"country_code\":\"86\"")) << sent.body.toStdString();

    userCentre.setReply(QStringLiteral("/v1/login/account"), Reply::json(tokenReply(QStringLiteral("AT-ACC"))));
    // The fields are not filled again: this also relies on the failed attempt having left the
    // account and the password in place.
    form->loginButton()->click();
    ASSERT_TRUE(waitFor([&] { return record.calls == 1; }, 10s));
    EXPECT_TRUE(record.success);
    EXPECT_EQ(user.getLastLoginUser(), QStringLiteral("+86,13800000000"));
    EXPECT_EQ(user.getAccessToken(), QStringLiteral("AT-ACC"));
    ASSERT_TRUE(waitFor([] { return loginPage() == nullptr; }));
}

// A failure always has words on the page: a code the application does not know, without
// a message, shows the generic failure text with the code.
TEST_F(LoginWindowTest, AFailureWithAnUnknownCodeAndNoMessageShowsTheGenericTextWithTheCode)
{
    startManager();
    LoginViewController *page = open(true);
    ASSERT_NE(page, nullptr);
    LoginAccountView *form = page->accountView();
    ASSERT_NE(form, nullptr);
    QLabel *label = form->errorInfoLabel();
    form->accountTextField()->setText(QStringLiteral("13800000000"));
    form->passwordTextField()->setText(QStringLiteral("pw-1"));
    userCentre.setReply(QStringLiteral("/v1/login/account"), Reply::json(R"({"code":1999})"));
    form->loginButton()->click();
    ASSERT_TRUE(waitFor([&] { return !label->isHidden() && form->loginButton()->isEnabled(); }));
    // Guards the next check, which compares two results of the same lookup: if the text were
    // missing and the bare key came back, both sides would be equal and the test would pass on a
    // key shown to the user.
    EXPECT_NE(tr("account_request_error_code"), QStringLiteral("account_request_error_code"));
    EXPECT_EQ(label->text(), tr("account_request_error_code").arg(1999));
    ASSERT_TRUE(shownOnDisplay(page));
    EXPECT_TRUE(label->isVisible());
    // Maps the label into the page's coordinates and asks for its whole rectangle, so an error
    // line pushed partly past the edge of the page fails too.
    EXPECT_TRUE(page->rect().contains(QRect(label->mapTo(page, QPoint(0, 0)), label->size())));
}

// A server that drips its answer a byte a second never lets a time-out of silence run out:
// the log-in ends by the request's total deadline (shortened here through its setting)
// and says so, instead of showing its progress for ever.
TEST_F(LoginWindowTest, AnAccountLogInThatTheServerDripsEndsWithTheTimeOut)
{
    startManager();
    CallbackRecord record;
    LoginViewController *page = open(true, &record);
    ASSERT_NE(page, nullptr);
    LoginAccountView *form = page->accountView();
    ASSERT_NE(form, nullptr);
    UserDefaults::standardUserDefaults().setObject(1500, RemoteReply::kDeadlineKey);
    // The answer is a valid log-in, so an error on the page can only come from the deadline. At
    // about 150 bytes and one byte a second it would take over two minutes, far beyond the 30 s
    // that the test waits.
    Reply drip = Reply::json(tokenReply(QStringLiteral("AT-DRIP")));
    drip.drip = 1s;
    userCentre.setReply(QStringLiteral("/v1/login/account"), drip);
    form->accountTextField()->setText(QStringLiteral("13800000000"));
    form->passwordTextField()->setText(QStringLiteral("pw-1"));
    form->loginButton()->click();
    ASSERT_TRUE(waitFor([&] { return form->loginButton()->title() == tr("login_action_login_committing"); }));
    ASSERT_TRUE(waitFor([&] { return !form->errorInfoLabel()->isHidden(); }, 30s)) << "the log-in never ended";
    UserDefaults::standardUserDefaults().removeObjectForKey(RemoteReply::kDeadlineKey);
    EXPECT_EQ(form->errorInfoLabel()->text(), ZXLocalizedString(QStringLiteral("account_request_error_timeout")));
    EXPECT_EQ(form->loginButton()->title(), tr("login_action_login"));
    EXPECT_TRUE(form->loginButton()->isEnabled());
    EXPECT_EQ(record.calls, 0);
}

// Covers two ways for polling to end, closing the window and an answer that rejects the key, and
// then its restart by a refresh. Each end is proved with two marks: the first lets polls already
// under way arrive before the count is taken, the second gives a timer still running six periods
// to show itself.
TEST_F(LoginWindowTest, PollingStopsWhenTheWindowClosesAndOnAnExpiredKey)
{
    LanguageScope language(QStringLiteral("zh-Hans"));
    startManager();
    LoginViewController *page = open(false);
    ASSERT_NE(page, nullptr);
    // Two requests, not one, show that the timer repeats; otherwise a single question at the start
    // would make the later "no more polls" check pass for nothing.
    ASSERT_TRUE(userCentre.waitForRequests(2, 5s, QStringLiteral("/v1/login/status")));
    LoginControlModel::sharedInstance().dismissAlertItem();
    ASSERT_TRUE(waitFor([] { return loginPage() == nullptr; }));
    ASSERT_TRUE(userCentrePassed()); // a poll sent before the stop has come in
    int after = statusRequests();
    ASSERT_TRUE(userCentrePassed());
    EXPECT_EQ(statusRequests(), after);

    // The server says the key is expired or invalid: no further question about it.
    userCentre.clearRequests();
    userCentre.setReply(QStringLiteral("/v1/login/status"),
                        Reply::json("{\"code\":1404,\"message\":\"The key is expired or invalid\"}"));
    page = open(false);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(userCentre.waitForRequests(1, 5s, QStringLiteral("/v1/login/status")));
    ASSERT_TRUE(waitFor([&] { return !page->viewModel()->isPolling(); }));
    ASSERT_TRUE(userCentrePassed()); // a poll sent before the stop has come in
    after = statusRequests();
    ASSERT_TRUE(userCentrePassed());
    EXPECT_EQ(statusRequests(), after);
    // The first poll brings the rejection, and one more may have left before that answer was
    // handled.
    EXPECT_LE(after, 2);

    // A refresh asks for a new code and polls its key.
    setQrCode(QStringLiteral("K-2"), 60);
    userCentre.setReply(QStringLiteral("/v1/login/status"),
                        Reply::json("{\"code\":0,\"message\":\"ok\",\"res\":{\"status\":0}}"));
    page->qrCodeView()->refreshAction();
    // The key changes only when the new code has arrived, so this wait shows that the later
    // polling belongs to K-2 and is not left over from the rejected key.
    ASSERT_TRUE(waitFor([&] { return page->viewModel()->qrCodeKey() == QStringLiteral("K-2"); }));
    EXPECT_TRUE(page->viewModel()->isPolling());
}

// Posts the manager's notifications directly, without a server, and checks the page right after
// each post with no wait in between. The same failure must reach whichever panel is in front: the
// QR panel first, then the account form.
TEST_F(LoginWindowTest, AFailedLogInStatusShowsOnTheVisiblePanel)
{
    LanguageScope language(QStringLiteral("zh-Hans"));
    startManager();
    LoginViewController *page = open(false);
    ASSERT_NE(page, nullptr);
    const auto fail = [] {
        NotificationCenter::defaultCenter().post(ZXUserManager::kNotificationUserLoginStatusChanged, nullptr,
                                                 {{QStringLiteral("success"), false},
                                                  {QStringLiteral("message"), QStringLiteral("no record")}});
    };
    NotificationCenter::defaultCenter().post(ZXUserManager::kNotificationUserManagerDidGetUserToken);
    EXPECT_FALSE(page->qrCodeView()->loginTipView()->isHidden());
    fail();
    EXPECT_TRUE(page->qrCodeView()->loginTipView()->isHidden());
    EXPECT_TRUE(page->qrCodeView()->qrCodeTipLabel()->text().contains(QStringLiteral("no record")));
    EXPECT_FALSE(page->qrCodeView()->qrCodeExpiredTipView()->isHidden());

    page->segmentedControl()->segmentItemClicked(1);
    LoginAccountView *form = page->accountView();
    // Puts the form in the state of a running log-in without sending a request, so that the
    // enabled field below is the work of the failure notice.
    form->shouldDisableInput(true);
    fail();
    EXPECT_EQ(form->errorInfoLabel()->text(), QStringLiteral("no record"));
    EXPECT_FALSE(form->errorInfoLabel()->isHidden());
    EXPECT_TRUE(form->accountTextField()->isEnabled());
    EXPECT_EQ(loginPage(), page); // the window stays
}

TEST_F(LoginWindowTest, TheRegisterLinkPushesTheRegistrationPageWhichTheLogInPageLeavesAlone)
{
    startManager();
    CallbackRecord record;
    LoginViewController *page = open(true, &record);
    ASSERT_NE(page, nullptr);
    AccountPageStack *stack = page->window()->findChild<AccountPageStack *>();
    // findChild() searches only below the window and not the window itself, so the case where the
    // stack is the window needs a cast.
    if (!stack)
        stack = qobject_cast<AccountPageStack *>(page->window());
    ASSERT_NE(stack, nullptr);
    page->accountView()->registerButton()->click();
    ASSERT_TRUE(waitFor([&] { return stack->count() == 2; }));
    auto *registration = qobject_cast<RegisterViewController *>(stack->topPage());
    ASSERT_NE(registration, nullptr);
    // Waits for the login page to be hidden as well. From here on loginPage() returns nullptr
    // although the window is open, which is why the checks below look at the stack and its window.
    ASSERT_TRUE(waitFor([&] { return registration->isVisible() && !page->isVisible(); }));

    // A log-in ending while the registration page covers the login page: the window stays
    // and the opener hears nothing (the registration pages close the window themselves).
    NotificationCenter::defaultCenter().post(ZXUserManager::kNotificationUserLoginStatusChanged, nullptr,
                                             {{QStringLiteral("success"), true}, {QStringLiteral("message"), QString()}});
    // Lets work posted by the notification run first; a close that was merely queued would
    // otherwise go unnoticed by the checks that follow.
    ASSERT_TRUE(test_marks::runPosted());
    EXPECT_EQ(loginPage(), nullptr); // covered, not closed
    EXPECT_EQ(stack->topPage(), registration);
    EXPECT_TRUE(stack->window()->isVisible());
    EXPECT_EQ(record.calls, 0);

    // The panel's own register block does the same as the link.
    registration->popToLoginAction();
    ASSERT_TRUE(waitFor([&] { return stack->count() == 1 && page->isVisible(); }));
    page->registerAction();
    EXPECT_EQ(stack->count(), 2);
    EXPECT_NE(qobject_cast<RegisterViewController *>(stack->topPage()), nullptr);
}

struct ShotCase
{
    const char *lang;
    bool accountTab;
};

// Grabs each combination from the display, keeps the picture and probes single pixels of it. The
// points are given in widget coordinates, so the checks follow the layout when a panel moves, but
// offsets such as the logo's depend on the size of the drawing.
TEST_F(LoginWindowTest, ScreenshotsOfEachTabInBothLanguages)
{
    startManager();
    const QColor page(0x31, 0x31, 0x3E);
    const ShotCase shots[] = {{"zh-Hans", false}, {"zh-Hans", true}, {"en", false}, {"en", true}};
    for (const ShotCase &shot : shots) {
        const QString name = QStringLiteral("login-window-%1-%2")
                                 .arg(QLatin1String(shot.accountTab ? "account" : "default"), QLatin1String(shot.lang));
        SCOPED_TRACE(name.toStdString());
        LanguageScope language(QString::fromLatin1(shot.lang));
        LoginViewController *login = open(shot.accountTab);
        ASSERT_NE(login, nullptr);
        const bool qr = login->currentPanel() == login->qrCodeView();
        EXPECT_EQ(qr, QByteArray(shot.lang) == "zh-Hans" && !shot.accountTab);
        if (qr) {
            // The code is known before its picture has been fetched from the server; grabbing
            // earlier would show a card without the black square.
            ASSERT_TRUE(waitFor([&] { return !login->qrCodeView()->qrCodeImageView()->image().isNull(); }));
        }
        ASSERT_TRUE(shownOnDisplay(login));
        const QRect rect(login->mapToGlobal(QPoint(0, 0)), login->size());
        QImage image;
        // Reads whatever grab is in image at the time, as it is captured by reference: the wait
        // below refills it on each pass and the later checks use the last one. The position relies
        // on the grab starting at the page's top left corner with one pixel per widget pixel.
        const auto probe = [&](QWidget *widget, QPoint at) {
            return image.pixelColor(widget->mapTo(login, at));
        };
        // The display shows the window once its page and its panel's own colour are there
        // (the checks below say what is missing if they never come).
        waitFor([&] {
            image = grabScreen(rect);
            if (!near(image.pixelColor(4, image.height() - 4), page))
                return false;
            if (qr) {
                LoginQRCodeImageView *card = login->qrCodeView()->qrCodeImageView();
                // The middle of the left edge, two pixels in, lies on the card's white border and
                // not on the code.
                return near(probe(card, QPoint(2, card->height() / 2)), Qt::white);
            }
            LoginAccountView *form = login->accountView();
            return near(probe(form->inputView(), QPoint(form->inputView()->width() / 2, 3)), QColor(0x22, 0x22, 0x2D));
        });
        saveScreenshot(image, name);
        EXPECT_TRUE(near(image.pixelColor(4, image.height() - 4), page)) << image.pixelColor(4, image.height() - 4).name().toStdString();
        EXPECT_TRUE(near(image.pixelColor(image.width() - 4, 4), page));
        // The title is drawn: light pixels on the title line.
        int light = 0;
        const QRect title = login->titleLabel()->geometry();
        // Samples every second pixel in both directions. The page colour has a lightness of about
        // 55, far below 160, so only drawn text adds to the count.
        for (int x = title.left(); x < title.right(); x += 2)
            for (int y = title.top(); y < title.bottom(); y += 2)
                light += image.pixelColor(x, y).lightness() > 160 ? 1 : 0;
        EXPECT_GT(light, 5);
        if (qr) {
            LoginQRCodeImageView *card = login->qrCodeView()->qrCodeImageView();
            // The logo's green, left of and below the middle of the code (the logo's own
            // middle is white).
            const QPoint logo(card->width() / 2 - 10, card->height() / 2 + 9);
            EXPECT_TRUE(near(probe(card, logo), QColor(0x07, 0xC1, 0x60), 24)) << probe(card, logo).name().toStdString();
            EXPECT_TRUE(near(probe(card, QPoint(2, card->height() / 2)), Qt::white)); // the white card
            EXPECT_TRUE(near(probe(card, QPoint(20, 20)), Qt::black));                // the code
        } else {
            LoginAccountView *form = login->accountView();
            EXPECT_TRUE(near(probe(form->inputView(), QPoint(form->inputView()->width() / 2, 3)), QColor(0x22, 0x22, 0x2D)));
            EXPECT_TRUE(near(probe(form, QPoint(4, 4)), page));
            // The log-in button, disabled while the fields are empty, differs from the page.
            QWidget *button = form->loginButton();
            // The smaller tolerance makes this check accept a fainter contrast: a button that is 5
            // away from the page in one channel counts as different here, while the default of 10
            // would call the two the same.
            EXPECT_FALSE(near(probe(button, QPoint(6, button->height() / 2)), page, 4));
        }
        LoginControlModel::sharedInstance().dismissAlertItem();
        // The language scope ends with this round, so the window has to be gone before the next
        // one opens in another language.
        ASSERT_TRUE(waitFor([] { return loginPage() == nullptr; }));
    }
}

} // namespace
