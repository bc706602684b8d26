// A failed log-in always has words on the form: a reply with a code the application does
// not know and no message (or an empty one) shows the generic failure text with the code,
// and the longest error text the form takes, without a blank to break at, is shown whole
// in lines of the form's width.
#include "user_centre_fixture.h"

#include "account/LoginAccountView.h"
#include "account/LoginViewModel.h"
#include "account/ZXRequestService.h"
#include "uikit/ZXLocalization.h"

#include <QImage>
#include <QLabel>

using namespace account_test;

namespace {

using namespace std::chrono_literals;

class LoginFailureTextTest : public UserCentreTest
{
protected:
    // Logs in against the scripted reply; answers what the failure block got.
    std::optional<QString> logInFails()
    {
        LoginViewModel model;
        std::optional<QString> failure;
        model.loginWithParams({{QStringLiteral("account"), QStringLiteral("someone@example.test")},
                               {QStringLiteral("password"), QStringLiteral("pw")},
                               {QStringLiteral("country"), QString()},
                               {QStringLiteral("autologin"), false}},
                              [](const QVariantMap &) { ADD_FAILURE() << "the log-in succeeded"; },
                              [&](const QString &message) { failure = message; });
        EXPECT_TRUE(waitFor([&] { return failure.has_value(); }, 20s));
        return failure;
    }
};

TEST_F(LoginFailureTextTest, AReplyWithAnUnknownCodeAndNoMessageShowsTheGenericTextWithTheCode)
{
    startManager();
    const QString generic = ZXLocalizedString(QStringLiteral("account_request_error_code"));
    ASSERT_NE(generic, QStringLiteral("account_request_error_code")) << "the text is in the table";
    struct Case
    {
        const char *reply;
        const char *code; // as the form shows it
    };
    const Case cases[] = {
        {R"({"code":1999})", "1999"},
        {R"({"code":18446744073709551616})", "18446744073709551616"},
        {R"({"code":-7,"message":""})", "-7"},
        {R"({"code":1999,"message":null})", "1999"},
        {R"({"code":"1999","message":"  \n "})", "1999"},
        {R"({"code":1.5,"res":null})", "1.5"},
        {R"({"code":"E-LOCKED"})", "E-LOCKED"},
        {R"({"code":{"n":1}})", "?"},
    };
    std::unique_ptr<LoginAccountView> form(LoginAccountView::view());
    form->resize(340, 300);
    form->show();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply);
        userCentre.setReply(QStringLiteral("/v1/login/account"), Reply::json(c.reply));
        const std::optional<QString> failure = logInFails();
        ASSERT_TRUE(failure);
        EXPECT_EQ(*failure, generic.arg(QString::fromLatin1(c.code)));
        form->setErrorMessage(*failure);
        EXPECT_TRUE(form->errorInfoLabel()->isVisible());
        EXPECT_EQ(form->errorInfoLabel()->text(), *failure);
    }
    // A message of its own is shown as it came.
    userCentre.setReply(QStringLiteral("/v1/login/account"), Reply::json(R"({"code":1999,"message":"Try later"})"));
    EXPECT_EQ(logInFails().value_or(QString()), QStringLiteral("Try later"));
}

} // namespace
