// A log-in started from the main window's title bar sends the log-in usage event with
// the user's account, id and registration type and the title bar's source page, as the
// analytics server receives it.
#include "../../account/session/user_centre_fixture.h"
#include "shell/analytics_capture.h"

#include "account/LoginControlModel.h"
#include "account/LoginViewController.h"
#include "account/LoginViewModel.h"
#include "account/ZXUserManager.h"
#include "recordui/main/RecordServices.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/ZXLocalization.h"

#include <QApplication>
#include <QImage>

using namespace account_test;
using analytics_capture::AnalyticsCapture;
using analytics_capture::expectEvent;
using namespace std::chrono_literals;

namespace {

// The first page found in a visible top-level window decides, and it counts only while visible
// itself. Null therefore means either that no page exists or that it is hidden, which lets the
// same function wait for the page to open and to go away.
LoginViewController *loginPage()
{
    for (QWidget *top : QApplication::topLevelWidgets())
        if (top->isVisible())
            if (auto *page = top->findChild<LoginViewController *>())
                return page->isVisible() ? page : nullptr;
    return nullptr;
}

class TitleBarLoginEventTest : public UserCentreTest
{
protected:
    void SetUp() override
    {
        // The base fixture goes first because the replies below are registered on its server.
        UserCentreTest::SetUp();
        ZXLocalization::standardLocalization().setLanguage(QStringLiteral("en"));
        ASSERT_TRUE(capture.isValid());
        // Polling every 50 ms brings the second poll soon. The interval is static and would reach
        // later tests, so TearDown puts the default back.
        LoginViewModel::setDefaultPollInterval(50ms);
        QImage code(200, 200, QImage::Format_RGB32);
        code.fill(Qt::black);
        userCentre.servePng(QStringLiteral("/qr/code.png"), code);
        // The reply must carry the test server's own address for the image, known only at run
        // time, hence the placeholder.
        userCentre.setReply(QStringLiteral("/v1/login/wechat-qr"),
                            Reply::json(QStringLiteral("{\"code\":0,\"message\":\"ok\",\"res\":{\"key\":\"K-1\",\"url\":\"%1\","
                                                       "\"expire\":60}}")
                                            .arg(userCentre.url(QStringLiteral("/qr/code.png")).toString())
                                            .toUtf8()));
        // The QR code is scanned at the second poll.
        userCentre.setHandler(QStringLiteral("/v1/login/status"), [](const Request &request) {
            // Attempts count from 1: the first poll is told to go on waiting, and each later one
            // gets the tokens.
            if (request.attempt == 1)
                return Reply::json("{\"code\":0,\"message\":\"ok\",\"res\":{\"status\":0}}");
            return Reply::json("{\"code\":0,\"message\":\"ok\",\"res\":{\"token\":{\"access_token\":\"AT-T\","
                               "\"expire_time\":1900000000,\"refresh_token\":\"RT-T\",\"refresh_expire_time\":1900000000}}}");
        });
        m_window.resize(600, 400);
        m_window.show();
        QWidget *main = &m_window;
        // The provider keeps a bare pointer to this fixture's window, so TearDown has to reset it
        // before the window is destroyed.
        QKKitSettings::setDefaultWindowProvider([main]() -> QWidget * { return main; });
    }
    void TearDown() override
    {
        // Alert and progress display are shared instances; they are dismissed, and the page given
        // time to go, while the window and the server still exist.
        LoginControlModel::sharedInstance().dismissAlertItem();
        QKProgressHUD::sharedInstance().dismissHUD();
        waitFor([] { return loginPage() == nullptr; });
        LoginViewModel::setDefaultPollInterval(LoginViewModel::kDefaultPollInterval);
        QKKitSettings::reset();
        UserCentreTest::TearDown();
    }

    AnalyticsCapture &capture = AnalyticsCapture::shared();
    QWidget m_window;
};

} // namespace

TEST_F(TitleBarLoginEventTest, ALogInFromTheTitleBarSendsTheLogInEventWithItsSourcePage)
{
    ZXUserManager &user = startManager();
    // Marked before the log-in starts, because the capture is shared and the count of one below is
    // meant for this log-in.
    ASSERT_TRUE(capture.mark());
    RecordServices services;
    services.showUserLogin();
    ASSERT_TRUE(waitFor([] { return loginPage() != nullptr; }));

    // Being logged in is not enough: the account and the id compared below come from the user
    // info, so both are waited for.
    ASSERT_TRUE(waitFor([&] { return user.isUserLogin() && user.userInfo().has_value(); }, 15s)) << "no log-in";
    ASSERT_TRUE(capture.waitForSent(1, {QStringLiteral("mvLogin")}));
    const auto sent = capture.sent({QStringLiteral("mvLogin")});
    // Waiting for one event would also pass with two; the exact size rules out a duplicate sent by
    // then.
    ASSERT_EQ(sent.size(), 1);
    const UserInfoModel info = *user.userInfo();
    EXPECT_EQ(info.qwuid.value_or(QString()), QStringLiteral("u-100"));
    // The event is compared with this same value, so two empty names would match and prove
    // nothing.
    EXPECT_FALSE(info.accountNameString().isEmpty());
    // The registration type is sent as its localized text, which is why SetUp fixes the language.
    expectEvent(sent.first(), QStringLiteral("mvLogin"),
                {{QStringLiteral("loginAccount"), info.accountNameString()},
                 {QStringLiteral("qwuid"), QStringLiteral("u-100")},
                 {QStringLiteral("loginType"), ZXLocalizedString(QStringLiteral("user_info_regtype_sms"))},
                 {QStringLiteral("loginSource"), QStringLiteral("RecordViewController")}});
}
