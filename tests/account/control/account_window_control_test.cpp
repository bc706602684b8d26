// The account window control on the test display: one login window at a time, the log-out
// confirmation, the alerts that say why a session ended (on the main window, both
// languages, screenshots), and the device log-in behind its overlay.

#include "../session/interface_language.h"
#include "../session/main_window_stand_in.h"
#include "../session/user_centre_fixture.h"
#include "support/screenshots.h"

#include "account/AccountPageStack.h"
#include "account/LoginControlModel.h"
#include "account/UserSettingControlModel.h"
#include "platform/core/LanguageBundle.h"
#include "uikit/QKAlertController.h"
#include "uikit/QKButton.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/QKProgressHUDContentViewControllers.h"
#include "uikit/ZXLocalization.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QWindow>

using namespace account_test;

namespace {

using namespace std::chrono_literals;

const QColor kMainColour(0x31, 0x31, 0x3E);

// Null stands for three states: no HUD window, a hidden one, or one whose content is another kind
// of controller. Waiting for null therefore shows that the alert has gone, not that every HUD has.
// The tests ask again after each click instead of keeping the pointer across a close.
QKProgressHUDAlertViewController *alertOnScreen()
{
    QKProgressHUDWindowController *window = QKProgressHUD::sharedInstance().contentWindowController();
    if (!window || !window->isVisible())
        return nullptr;
    return qobject_cast<QKProgressHUDAlertViewController *>(window->contentViewController());
}

// The account windows on screen (each holds one page stack).
QList<QWidget *> accountWindows()
{
    // Hidden top-level widgets are passed over, so a window that has closed but is not deleted yet
    // no longer counts. The stack may be the top-level widget itself or sit somewhere inside one,
    // hence the two checks.
    QList<QWidget *> windows;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->isVisible() && (qobject_cast<AccountPageStack *>(top) || top->findChild<AccountPageStack *>()))
            windows << top;
    return windows;
}

// Covers the same two arrangements as accountWindows(), and gives null for a window without a
// stack.
AccountPageStack *stackOf(QWidget *window)
{
    if (auto *stack = qobject_cast<AccountPageStack *>(window))
        return stack;
    return window->findChild<AccountPageStack *>();
}

// A page standing in for a login page: its title on the account windows' dark background.
QWidget *standInPage(const QString &titleKey)
{
    // The page has no parent here; it is handed to whoever called the factory.
    auto *page = new QWidget();
    page->setObjectName(QStringLiteral("StandInPage"));
    page->setFixedSize(420, 300);
    // A plain child widget lets its parent's background show through unless it fills its own, and
    // the test that reads a corner pixel needs this page's colour there.
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, QColor(0x22, 0x22, 0x2D));
    palette.setColor(QPalette::WindowText, QColor(0xFF, 0xFF, 0xFF, 0xE6));
    page->setPalette(palette);
    // The text is looked up once, at creation, so a test that wants a given language must apply it
    // before the factory runs.
    auto *title = new QLabel(ZXLocalizedString(titleKey), page);
    title->setObjectName(QStringLiteral("title"));
    title->setGeometry(0, 48, 420, 40);
    title->setAlignment(Qt::AlignCenter);
    return page;
}

using testing_support::grabScreen;
void saveScreenshot(const QImage &image, const QString &name) { testing_support::keepScreenshot(image, name); }

// Compares channel by channel, the tolerance included: for red 0x31 (49) the default accepts 41 to
// 57. The page's red 0x22 (34) is 15 away, so the page and the main window are not taken for each
// other.
bool near(const QColor &a, const QColor &b, int tolerance = 8)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Gives each test a main window on the display and afterwards clears the process-wide models, page
// factory, HUD and kit settings, since a window left on screen would be counted by the next test's
// accountWindows().
class AccountWindowControlTest : public UserCentreTest
{
protected:
    void SetUp() override
    {
        UserCentreTest::SetUp();
        mainWindow = showMainWindowStandIn(kMainColour);
        // A fatal failure here skips the test body, but TearDown() still runs, so it has to cope
        // with a null main window.
        ASSERT_NE(mainWindow, nullptr);
    }
    void TearDown() override
    {
        LoginControlModel::sharedInstance().dismissAlertItem();
        UserSettingControlModel::sharedInstance().dismissAlertItem();
        // An empty factory drops the test's lambda, which may hold references to locals of a test
        // body that has already returned.
        LoginControlModel::setLoginPageFactory({});
        QKProgressHUD::sharedInstance().dismissHUD();
        // Closing can take some turns of the event loop; the windows get time to go before the
        // main window beneath them is destroyed.
        waitFor([] { return accountWindows().isEmpty() && !alertOnScreen(); });
        QKKitSettings::reset();
        mainWindow.reset();
        UserCentreTest::TearDown();
    }

    // Owned by the fixture and released before the base fixture is torn down.
    std::unique_ptr<QWidget> mainWindow;
};

// Shows the login window by two entry points in a row. The factory notes the index it is given
// each time, so {0, 1} proves one page per call: index 0 for the user log-in, then 1 for the
// account log-in.
TEST_F(AccountWindowControlTest, OpeningTheLoginWindowTwiceLeavesOneWindow)
{
    startManager();
    QList<int> selected;
    LoginControlModel::setLoginPageFactory([&](LoginControlModel::Callback, int selectedIndex) {
        selected << selectedIndex;
        return standInPage(QStringLiteral("account_login_window_title"));
    });
    LoginControlModel &login = LoginControlModel::sharedInstance();
    login.showUserLoginWithCallback({});
    ASSERT_TRUE(waitFor([] { return accountWindows().size() == 1; }));
    // Closing may delete the window; a QPointer then turns null instead of dangling, and the wait
    // below takes either a deleted or a hidden window as closed.
    QPointer<QWidget> first = accountWindows().first();

    login.showAccountLoginWithCallback({});
    // This wait must precede the count: with the first window still up and the second not yet
    // shown, a count of one would be met by the wrong window.
    ASSERT_TRUE(waitFor([&] { return !first || !first->isVisible(); })); // the first one closed
    ASSERT_TRUE(waitFor([] { return accountWindows().size() == 1; }));
    // The replaced window's item must be gone too; were it only hidden, the controller would still
    // list two.
    EXPECT_EQ(QKAlertController::sharedInstance().items().size(), 1);
    EXPECT_EQ(selected, QList<int>({0, 1}));
    EXPECT_EQ(stackOf(accountWindows().first())->count(), 1); // a page stack with its root page

    login.dismissAlertItem();
    ASSERT_TRUE(waitFor([] { return accountWindows().isEmpty(); }));
    EXPECT_TRUE(QKAlertController::sharedInstance().items().isEmpty());
    login.dismissAlertItem(); // nothing left: removes nothing
}

TEST_F(AccountWindowControlTest, AFactoryLoginPageShowsInTheAccountWindowOnTheDarkPage)
{
    // Set before the page is built, because the page reads its title at creation and the check
    // below expects the Chinese text.
    LanguageScope language(QStringLiteral("zh-Hans"));
    startManager();
    LoginControlModel::setLoginPageFactory([](LoginControlModel::Callback, int) {
        return standInPage(QStringLiteral("account_login_window_title"));
    });
    LoginControlModel::sharedInstance().showUserLoginWithCallback({});
    ASSERT_TRUE(waitFor([] { return accountWindows().size() == 1; }));
    QWidget *window = accountWindows().first();
    auto *title = window->findChild<QLabel *>(QStringLiteral("title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("登录"));
    // The native handle may not exist at first, and a grab made before the window is exposed would
    // show whatever was on the display before.
    ASSERT_TRUE(waitFor([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    EXPECT_TRUE(shownOnDisplay(window));
    const QImage shot = grabScreen(window->frameGeometry());
    saveScreenshot(shot, QStringLiteral("account-login-stand-in-zh-Hans"));
    // The shot starts at the frame's corner, not the content's, so the point goes through global
    // coordinates. With a content height of 300 under a 30 pixel title bar and no side border, (8,
    // 292) in the window becomes (8, 322) in the shot.
    const QPoint corner = window->mapToGlobal(QPoint(8, window->height() - 8)) - window->frameGeometry().topLeft();
    EXPECT_TRUE(near(shot.pixelColor(corner), QColor(0x22, 0x22, 0x2D))) << shot.pixelColor(corner).name().toStdString();
}

// Follows one signed-in session through a harmless status change, a cancelled log-out and a
// committed one. The order matters: the window and the session have to survive the first two steps
// for the third to prove anything.
TEST_F(AccountWindowControlTest, TheLogoutConfirmationsCommitSendsLogoutAndClosesTheAccountWindow)
{
    ZXUserManager &user = startManager();
    signIn(user, QStringLiteral("AT-C"));
    UserSettingControlModel &control = UserSettingControlModel::sharedInstance();
    control.showUserInfoWindow();
    ASSERT_TRUE(waitFor([] { return accountWindows().size() == 1; }));

    // A status change that leaves the user signed in keeps the window.
    NotificationCenter::defaultCenter().post(ZXUserManager::kNotificationUserLoginStatusChanged, nullptr,
                                             {{QStringLiteral("success"), true}, {QStringLiteral("message"), QString()}});
    // Waiting for a count of one would succeed at once, so the loop is run through first to give a
    // queued close its chance to happen.
    ASSERT_TRUE(eventLoopPassed());
    EXPECT_EQ(accountWindows().size(), 1);

    // Cancel first: the cancel block runs, nothing else.
    int cancelled = 0;
    control.showLogoutAlertWithCommitBlock([&] { user.userLogout(); }, [&] { ++cancelled; });
    ASSERT_TRUE(waitFor([] { return alertOnScreen() != nullptr; }));
    EXPECT_EQ(alertOnScreen()->alertTitle(), ZXLocalizedString(QStringLiteral("user_setting_logout_alert_title")));
    EXPECT_EQ(alertOnScreen()->message(), ZXLocalizedString(QStringLiteral("user_setting_logout_alert_desc")));
    // Asserted before the click, which would otherwise go through a null pointer if the alert had
    // no such button.
    ASSERT_TRUE(alertOnScreen()->cancelButton() && alertOnScreen()->cancelButton()->isVisible());
    alertOnScreen()->cancelButton()->click();
    ASSERT_TRUE(waitFor([] { return alertOnScreen() == nullptr; }));
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(user.isUserLogin());

    // Commit, with no cancel block (as the user popover asks).
    userCentre.clearRequests();
    // The requests were cleared just before, so the log-out request awaited below can only come
    // from this commit.
    control.showLogoutAlertWithCommitBlock([&] { user.userLogout(); }, {});
    ASSERT_TRUE(waitFor([] { return alertOnScreen() != nullptr; }));
    ASSERT_TRUE(alertOnScreen()->cancelButton() && alertOnScreen()->cancelButton()->isVisible());
    alertOnScreen()->commitButton()->click();
    ASSERT_TRUE(userCentre.waitForRequests(1, 5s, QStringLiteral("/v1/logout")));
    // The header must still carry the token given to signIn(), so the request has to be built
    // before the session's token is forgotten.
    EXPECT_EQ(requestsTo(QStringLiteral("/logout")).first().header("Authorization"), QByteArray("Bearer AT-C"));
    // Nothing in the test dismisses this window; it has to close as a consequence of the log-out.
    ASSERT_TRUE(waitFor([] { return accountWindows().isEmpty(); }));
    EXPECT_FALSE(user.isUserLogin());
}

// One row of the alert table. The member pointer lets a single loop call the three show methods,
// and the name goes into both the failure trace and the screenshot's file name.
struct InformationAlert
{
    void (UserSettingControlModel::*show)();
    const char *titleKey;
    const char *messageKey;
    const char *name;
};

// Runs three alerts in two languages, six rounds in all, each of which must close its alert before
// the next begins.
TEST_F(AccountWindowControlTest, EachInformationAlertShowsItsTextsOnTheMainWindow)
{
    const InformationAlert alerts[] = {
        {&UserSettingControlModel::showPasswordChangedAlert, "user_setting_logout_password_alert_title",
         "user_setting_logout_password_alert_desc", "password"},
        {&UserSettingControlModel::showLogoffAlert, "user_setting_logout_logoff_alert_title",
         "user_setting_logout_logoff_alert_desc", "logoff"},
        {&UserSettingControlModel::showTokenExpiredAlert, "user_setting_logout_token_alert_title",
         "user_setting_logout_token_alert_desc", "token"},
    };
    startManager();
    for (const char *lang : {"en", "zh-Hans"}) {
        // Lives for one turn of the outer loop, so all three alerts of that turn are shown and
        // compared in the same language.
        LanguageScope language(QString::fromLatin1(lang));
        for (const InformationAlert &alert : alerts) {
            SCOPED_TRACE(std::string(alert.name) + " " + lang);
            (UserSettingControlModel::sharedInstance().*alert.show)();
            ASSERT_TRUE(waitFor([] { return alertOnScreen() != nullptr; }));
            QKProgressHUDAlertViewController *shown = alertOnScreen();
            const QString title = ZXLocalizedString(QString::fromLatin1(alert.titleKey));
            // A key without a text comes back as itself; the comparison with the alert's title
            // would then pass with the bare key on both sides.
            EXPECT_NE(title, QString::fromLatin1(alert.titleKey)); // a text exists for the key
            EXPECT_EQ(shown->alertTitle(), title);
            EXPECT_EQ(shown->message(), ZXLocalizedString(QString::fromLatin1(alert.messageKey)));
            EXPECT_TRUE(!shown->cancelButton() || !shown->cancelButton()->isVisible()); // one button

            // On the main window: its window lies within the main window, which shows around it.
            QWidget *hudWindow = QKProgressHUD::sharedInstance().contentWindowController();
            ASSERT_TRUE(waitFor([&] { return hudWindow->windowHandle() && hudWindow->windowHandle()->isExposed(); }));
            // The shot takes in both windows, so both must have settled: the main window for the
            // corner pixel, the HUD for the pixels at its centre.
            EXPECT_TRUE(shownOnDisplay(mainWindow.get()));
            EXPECT_TRUE(shownOnDisplay(hudWindow));
            const QRect mainRect = mainWindow->geometry();
            const QRect alertRect = hudWindow->frameGeometry();
            EXPECT_TRUE(mainRect.contains(alertRect.center())) << alert.name;
            const QImage shot = grabScreen(mainRect);
            saveScreenshot(shot, QStringLiteral("account-alert-%1-%2").arg(QLatin1String(alert.name), QLatin1String(lang)));
            EXPECT_TRUE(near(shot.pixelColor(6, mainRect.height() - 6), kMainColour))
                << shot.pixelColor(6, mainRect.height() - 6).name().toStdString();
            // The shot begins at the main window's content corner, so the alert's global centre is
            // shifted by that origin.
            const QPoint inside = alertRect.center() - mainRect.topLeft();
            // Something is drawn where the alert stands: not the bare main window.
            int differing = 0;
            // Offsets -40 to 40 in steps of 4 give 21 samples along a line through the centre; at
            // least 11 must differ from the main colour, which leaves room for some that happen to
            // match.
            for (int dx = -40; dx <= 40; dx += 4)
                differing += near(shot.pixelColor(inside + QPoint(dx, 0)), kMainColour) ? 0 : 1;
            EXPECT_GT(differing, 10);

            shown->commitButton()->click();
            // Without this wait the next round could find the closing alert and compare its texts
            // with those of another row.
            ASSERT_TRUE(waitFor([] { return alertOnScreen() == nullptr; }));
        }
    }
}

// Covers both ends of the device log-in: no request when a user is already signed in, and the
// server's error passed to the callback when the request fails.
TEST_F(AccountWindowControlTest, TheDeviceLogInAnswersAtOnceForASignedInUserAndHandsOnAFailure)
{
    ZXUserManager &user = startManager();
    signIn(user, QStringLiteral("AT-D"));
    userCentre.clearRequests();
    // An optional tells a callback that never ran from one that reported false.
    std::optional<std::pair<bool, QVariant>> result;
    LoginControlModel::sharedInstance().showVisitorLoginWithCallback(
        [&](bool ok, const QVariant &message) { result = {ok, message}; });
    // Asserted without any wait: for a signed-in user the callback has to run before the call
    // returns.
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->first);
    EXPECT_FALSE(result->second.isValid());
    ASSERT_TRUE(userCentrePassed());
    // Requests to markPath() are taken off the total so that only others count: a total of 1, with
    // 1 to that path, gives 0.
    EXPECT_EQ(userCentre.requestCount() - userCentre.requestCount(markPath()), 0);

    // Still signed in, the second call would again answer at once and never reach the reply set
    // below.
    user.forceLogout();
    userCentre.setReply(QStringLiteral("/v1/login/device"), Reply::json("{\"code\":1001,\"message\":\"bad sign\"}"));
    // Cleared so that the wait below cannot be satisfied by the first call's result.
    result.reset();
    LoginControlModel::sharedInstance().showVisitorLoginWithCallback(
        [&](bool ok, const QVariant &message) { result = {ok, message}; });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_FALSE(result->first);
    // The callback gets the error as a map, so the server's own code can be read from it.
    EXPECT_EQ(result->second.toMap().value(QStringLiteral("code")).toLongLong(), 1001);
    EXPECT_EQ(QKProgressHUD::sharedInstance().contentWindowController(), nullptr); // the overlay is gone
    EXPECT_EQ(alertOnScreen(), nullptr);
}

} // namespace
