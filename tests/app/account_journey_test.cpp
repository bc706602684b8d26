// A person's way through the account windows of the real application, against the
// project's test servers (account_test_script.h): the log-in icon of the main window opens
// the login window, an account log-in there puts the user's avatar in the title bar, a new
// start restores the session and shows the avatar at once, the avatar opens the user
// popover, the popover opens the account window (closed again with its control), and the
// popover's log-out (confirmed) brings the log-in icon back.
//
// The session the application keeps for the next start lives in the keyring of the test
// services, which outlives a test: an attempt cut short after its log-in (a failure, a
// kill) would have the next attempt start signed in. Each attempt begins and ends with no
// kept session, and acts only once the window shows the state it expects.

#include "account_journey_support.h"

#include "account/ZXTokenManager.h"
#include "shell/base/VersionUtil.h"
#include "support/online/account_test_script.h"
#include "support/online/https_test_server.h"
#include "support/online/wss_test_server.h"

#include <gtest/gtest.h>

namespace {

using namespace account_journey;
using namespace std::chrono_literals;
using testing_support::online::AccountScript;
using testing_support::online::HttpsTestServer;
using testing_support::online::TestCertificates;
using testing_support::online::WssTestServer;

// Where things are in the main window's title bar (its own, 30 pixels high).
constexpr int kTitleBarMiddle = 15;
constexpr QPoint kLoginIcon(628 - 81 - 10, kTitleBarMiddle);
// The part of the title bar where the user view lies, left of the log-in icon's place.
constexpr QRect kUserViewArea(628 - 81 - 130, 2, 130, 26);

// The windows, by size: the login page, the account window, the user popover (with its
// arrow and border) and the confirmation alert.
constexpr QSize kLoginPage(380, 430);
constexpr QSize kAccountWindow(420, 380);
constexpr QSize kPopoverContent(180, 150);
constexpr QSize kAlert(400, 190);
// The login page's account tab (the second tab in the default, Chinese interface) and its
// form: the account and password lines.
constexpr QPoint kAccountTab(285, 77);
constexpr QPoint kAccountField(190, 100 + 16 + 22);
constexpr QPoint kPasswordField(150, 100 + 16 + 44 + 1 + 22);
// "Log in automatically": the session is kept for the next start.
constexpr QPoint kAutoLoginBox(52, 231);

std::optional<QRect> waitForSized(QSize size, int slackW = 0, int slackH = 0,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(15))
{
    std::optional<QRect> window;
    waitFor([&] {
        const QList<QRect> found = viewableWindows(size, size + QSize(slackW, slackH));
        if (found.isEmpty())
            return false;
        window = found.last(); // the client, inside any frame of the window manager
        return true;
    }, timeout);
    return window;
}

bool goneSized(QSize size, int slackW = 0, int slackH = 0)
{
    return waitFor([&] { return viewableWindows(size, size + QSize(slackW, slackH)).isEmpty(); }, std::chrono::seconds(10));
}

class AccountJourneyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariable("MOVIRA_BINARY").isEmpty());
        ASSERT_TRUE(certificates.isValid()) << certificates.errorString().toStdString();
        ASSERT_TRUE(https.start());
        ASSERT_TRUE(wss.start());
        testing_support::online::scriptAccountServers(https, wss, script);
        ASSERT_TRUE(pointer.isValid());
        ASSERT_TRUE(forgetKeptSession()) << "the keyring did not answer";
    }
    void TearDown() override { forgetKeptSession(); }

    // The addresses of the test servers and their certificate authority in the settings:
    // the only settings this person has beside the defaults.
    void pointAtTestServers(MoviraSession &session)
    {
        QDir().mkpath(session.root + QStringLiteral("/config/Movira"));
        UserDefaults defaults(session.root + QStringLiteral("/config/Movira/Movira.conf"));
        defaults.setObject(QStringLiteral("https://127.0.0.1:%1").arg(https.port()), QStringLiteral("Account.UserCenterBase"));
        defaults.setObject(wss.url().toString(), QStringLiteral("Account.PushServerBase"));
        defaults.setObject(certificates.caPemPath(), QStringLiteral("Account.ExtraCACertificates"));
        defaults.synchronize();
    }

    // Removes the session a person kept for the next start (the application's items in the
    // keyring), as signing out does; true once the keyring has answered for each item.
    static bool forgetKeptSession()
    {
        const std::unique_ptr<TokenKeychain> keychain = TokenKeychain::secretService(VersionUtil::bundleIdentifier());
        int answered = 0;
        bool refused = false;
        for (const QString &key : ZXTokenManager::kTokenKeys)
            keychain->remove(key, [&](TokenKeychain::Outcome outcome) {
                refused = refused || outcome == TokenKeychain::Outcome::Unavailable;
                ++answered;
            });
        return waitFor([&] { return answered == int(ZXTokenManager::kTokenKeys.size()); }, std::chrono::seconds(30))
            && !refused;
    }

    // How many of the kept session's items the keyring holds (-1: it did not answer).
    static int keptSessionItems()
    {
        const std::unique_ptr<TokenKeychain> keychain = TokenKeychain::secretService(VersionUtil::bundleIdentifier());
        int answered = 0, held = 0;
        for (const QString &key : ZXTokenManager::kTokenKeys)
            keychain->read(key, [&](TokenKeychain::Outcome outcome, const QString &value) {
                held += outcome == TokenKeychain::Outcome::Done && !value.isEmpty() ? 1 : 0;
                ++answered;
            });
        if (!waitFor([&] { return answered == int(ZXTokenManager::kTokenKeys.size()); }, std::chrono::seconds(30)))
            return -1;
        return held;
    }

    // The main window once the window manager has placed it (it is moved after it maps) and
    // the launch's restore has ended: the title bar is rebuilt then, and a click on the
    // view that goes is lost.
    std::optional<QRect> launchAndSettle(MoviraSession &session, bool restored, std::string *failure)
    {
        // The log of the run before answers nothing about this one.
        session.log.clear();
        if (!session.launch({}, failure))
            return std::nullopt;
        const QString success = QStringLiteral("user auto login success.");
        const QString failed = QStringLiteral("user auto login failed.");
        if (!waitFor([&] { return session.lineTime(success) || session.lineTime(failed); }, std::chrono::seconds(60))) {
            *failure = "the launch's restore did not end";
            return std::nullopt;
        }
        if (session.lineTime(success).has_value() != restored) {
            *failure = restored ? "the kept session was not restored" : "a session was restored, none was kept";
            return std::nullopt;
        }
        std::optional<QRect> frame;
        if (!waitFor([&] {
                const std::optional<QRect> before = moviraMainWindowFrame();
                return before && settled(session) && (frame = moviraMainWindowFrame()) == before;
            }, std::chrono::seconds(20))) {
            *failure = "the main window did not settle";
            return std::nullopt;
        }
        return frame;
    }

    QImage titleBar(const QRect &main) const { return grabScreen(QRect(main.topLeft(), QSize(main.width(), 30))); }

    // The avatar's centre in the title bar, in root coordinates, once it shows.
    std::optional<QPoint> waitForAvatar(const QRect &main)
    {
        std::optional<QPoint> centre;
        waitFor([&] {
            const QImage area = grabScreen(kUserViewArea.translated(main.topLeft()));
            if (pixelsOf(area, script.avatarColour) < 150) // most of a 22-pixel circle
                return false;
            centre = centreOf(area, script.avatarColour).value() + kUserViewArea.topLeft() + main.topLeft();
            return true;
        }, std::chrono::seconds(20));
        return centre;
    }

    void shot(const QRect &rect, const QString &name) { keepScreenshot(grabScreen(rect), QStringLiteral("account-journey-") + name); }

    TestCertificates certificates;
    HttpsTestServer https{certificates.server(), [] {
                              HttpsTestServer::Limits limits;
                              limits.maxRequests = 100000;
                              return limits;
                          }()};
    WssTestServer wss{certificates.server()};
    AccountScript script;
    XTestPointer pointer;
    TypingKeyboard keyboard;
};

TEST_F(AccountJourneyTest, LogInRestoreUserPopoverAccountWindowAndLogOut)
{
    MoviraSession session;
    pointAtTestServers(session);
    std::string failure;
    // Nothing kept: the restore ends signed out and the title bar keeps its log-in icon.
    std::optional<QRect> main = launchAndSettle(session, false, &failure);
    ASSERT_TRUE(main) << failure;
    ASSERT_TRUE(session.waitForLine(QStringLiteral("web socket did open"), 20s)) << "the push channel did not open";
    shot(*main, QStringLiteral("1-signed-out"));
    EXPECT_EQ(pixelsOf(titleBar(*main), script.avatarColour), 0);

    // The log-in icon opens the login window; an account log-in there.
    click(pointer, main->topLeft() + kLoginIcon);
    ASSERT_TRUE(session.waitForLine(QStringLiteral("click login."), 10s))
        << "the click did not reach the log-in icon (is a window over the title bar?)";
    const std::optional<QRect> login = waitForSized(kLoginPage, 0, 60);
    ASSERT_TRUE(login) << "the login window did not open";
    ASSERT_TRUE(settled(session));
    shot(*login, QStringLiteral("2-login-window"));
    click(pointer, login->topLeft() + kAccountTab);
    ASSERT_TRUE(settled(session));
    shot(*login, QStringLiteral("2b-account-tab"));
    click(pointer, login->topLeft() + kAccountField);
    keyboard.type(QStringLiteral("13800000000"));
    click(pointer, login->topLeft() + kPasswordField);
    keyboard.type(QStringLiteral("secret1"));
    click(pointer, login->topLeft() + kAutoLoginBox);
    shot(*login, QStringLiteral("3-login-typed"));
    keyboard.tap(TypingKeyboard::kReturn);
    // Return in the password line logs in.
    ASSERT_TRUE(https.waitForRequests(1, 15s, QStringLiteral("/v1/login/account"))) << "no log-in was sent";
    const testing_support::online::Request sent = https.requests(QStringLiteral("/v1/login/account")).first();
    EXPECT_TRUE(sent.body.contains("13800000000")) << sent.body.toStdString();
    ASSERT_TRUE(goneSized(kLoginPage, 0, 60)) << "the login window stayed";

    // The avatar in the title bar.
    std::optional<QPoint> avatar = waitForAvatar(*main);
    shot(*main, QStringLiteral("4-signed-in"));
    ASSERT_TRUE(avatar) << "no avatar in the title bar after the log-in";
    ASSERT_TRUE(https.waitForRequests(1, 10s, QStringLiteral("/v1/index/push-token"))) << "the push client was not bound";

    // A new start restores the session: the avatar shows without a log-in. The person quits
    // at once; the session is written to the keyring in the background, and the quit waits
    // for it.
    session.end();
    ASSERT_EQ(keptSessionItems(), int(ZXTokenManager::kTokenKeys.size())) << "the log-in with automatic log-in was not kept";
    https.clearRequests();
    main = launchAndSettle(session, true, &failure);
    ASSERT_TRUE(main) << failure;
    avatar = waitForAvatar(*main);
    shot(*main, QStringLiteral("5-restored"));
    ASSERT_TRUE(avatar) << "the restored session does not show in the title bar";
    EXPECT_EQ(https.requestCount(QStringLiteral("/v1/login/account")), 0);

    // The avatar opens the user popover, which opens the account window.
    click(pointer, *avatar);
    std::optional<QRect> popover = waitForSized(kPopoverContent, 20, 30);
    ASSERT_TRUE(popover) << "the user popover did not open";
    ASSERT_TRUE(settled(session));
    shot(*popover, QStringLiteral("6-popover"));
    const QPoint contentTopLeft = popover->topLeft() + QPoint((popover->width() - kPopoverContent.width()) / 2,
                                                              popover->height() - kPopoverContent.height() - 1);
    click(pointer, contentTopLeft + QPoint(kPopoverContent.width() / 2, 86 + 13));
    const std::optional<QRect> account = waitForSized(kAccountWindow, 0, 60);
    ASSERT_TRUE(account) << "the account window did not open";
    ASSERT_TRUE(settled(session));
    // The avatar comes from the server: the window shows it once it has arrived.
    QImage accountShot;
    waitFor([&] { return pixelsOf(accountShot = grabScreen(*account), script.avatarColour) > 2000; }, 30s);
    shot(*account, QStringLiteral("7-account-window"));
    EXPECT_GT(pixelsOf(accountShot, script.avatarColour), 2000) << "no avatar in the account window";

    // The account window closes with its close control (it keeps the other windows from
    // the pointer while open).
    click(pointer, account->topLeft() + QPoint(13, 15));
    ASSERT_TRUE(goneSized(kAccountWindow, 0, 60)) << "the account window did not close";

    // The popover's log-out, confirmed, signs the user out: the icon is back.
    click(pointer, *avatar);
    popover = waitForSized(kPopoverContent, 20, 30);
    ASSERT_TRUE(popover) << "the user popover did not open again";
    ASSERT_TRUE(settled(session));
    const QPoint again = popover->topLeft() + QPoint((popover->width() - kPopoverContent.width()) / 2,
                                                     popover->height() - kPopoverContent.height() - 1);
    click(pointer, again + QPoint(kPopoverContent.width() / 2, 114 + 13));
    const std::optional<QRect> alert = waitForSized(kAlert, 0, 40);
    ASSERT_TRUE(alert) << "no log-out confirmation";
    ASSERT_TRUE(settled(session));
    shot(*alert, QStringLiteral("8-logout-alert"));
    click(pointer, alert->topLeft() + QPoint(kAlert.width() - 24 - 44, alert->height() - 20 - 15));
    ASSERT_TRUE(https.waitForRequests(1, 10s, QStringLiteral("/v1/logout"))) << "no log-out was sent";
    EXPECT_TRUE(waitFor([&] { return pixelsOf(titleBar(*main), script.avatarColour) == 0; }, 10s));
    shot(*main, QStringLiteral("9-signed-out-again"));
    session.end();
}

} // namespace
