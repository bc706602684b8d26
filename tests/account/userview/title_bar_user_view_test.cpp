// The user view in the title bars of the main window and the editor: the log-in button
// while nobody is signed in, the avatar and the name (cut in the middle to 80 pixels) once
// a user is, rebuilt on every change of the log-in status; a click opens the user popover.
// Screenshots with pixel probes, both languages.

#include "userview_test_support.h"
#include "support/x11_test_support.h"

#include "../../recordui/main/main_test_support.h"

#include "account/UserInfoPopoverViewController.h"
#include "account/UserInfoTitleView.h"
#include "editor/VideoEditViewController.h"
#include "recordui/main/MainWindowController.h"
#include "uikit/QKBubbleWindow.h"
#include "uikit/QKStyledButtons.h"

#include <QTest>

using namespace userview_test;

namespace {

// Keeps the windows clear of the screen's corner, so the tests can park the pointer at (5, 5)
// outside them.
const QPoint kWindowOrigin(200, 150);
constexpr int kMainWidth = 628;
constexpr int kMainTitleBar = 30;
// The log-in button and the user view end 12 pixels left of the contact button.
constexpr int kUserViewRight = kMainWidth - 17 - 20 - 12 - 20 - 12;

// Both names must be wider than 80 pixels when drawn, since the tests expect the cut and the full
// 80-pixel width in either language.
QString longName(const QString &language)
{
    return language == QLatin1String("en") ? QStringLiteral("Alexandrina Konstantinopoulou")
                                           : QStringLiteral("一个非常非常长的中文用户名字");
}

// The user popover's content while it is open, otherwise null. Null covers a popover not yet
// created, one not shown and one with other content, so the tests can poll this until the click
// has taken effect.
UserInfoPopoverViewController *popoverContent()
{
    QKBubbleWindow *window = QKPopover::sharedPopover().popover();
    if (!window || !QKPopover::sharedPopover().isShown())
        return nullptr;
    return window->findChild<UserInfoPopoverViewController *>();
}

class TitleBarUserViewTest : public UserViewTest, public ::testing::WithParamInterface<QString>
{
protected:
    void SetUp() override
    {
        // The language comes before the base set-up, so whatever that creates already sees it.
        language.emplace(GetParam());
        UserViewTest::SetUp();
    }
    void TearDown() override
    {
        // Reverse order of the set-up: the base fixture closes its popover and alerts while the
        // test's language still holds.
        UserViewTest::TearDown();
        language.reset();
    }

    // The user record as the server sends it. The avatar address leads to the plain red picture
    // the base fixture serves, which is what the colour probes look for.
    QVariantMap record(const QString &name) const
    {
        return {{QStringLiteral("qwuid"), QStringLiteral("u-300")},
                {QStringLiteral("user_bind_phone"), QStringLiteral("13800000000")},
                {QStringLiteral("user_nickname"), name},
                {QStringLiteral("user_avatar"), avatarUrl()},
                {QStringLiteral("reg_type"), 2}};
    }

    QImage shot(QWidget *window, const QString &name)
    {
        // A window that has not settled fails the test but does not stop it, so a screenshot is
        // still kept. The language in the file name keeps the two runs apart.
        EXPECT_TRUE(shownOnDisplay(window)) << "still animating";
        const QImage image = grabWidget(window);
        keepScreenshot(image, name + QLatin1Char('-') + GetParam());
        return image;
    }

    // Optional, so that the scope begins and ends inside SetUp and TearDown rather than with the
    // fixture object.
    std::optional<LanguageScope> language;
    recordui_test::ScopedServices services;
    testing_support::XTestPointer pointer;
};

} // namespace

TEST_P(TitleBarUserViewTest, TheMainWindowShowsTheUserAfterALogInAndTheLogInButtonAfterALogOut)
{
    MainWindowController window(std::make_shared<recordui_test::FakeEngine>());
    window.move(kWindowOrigin);
    window.showWindow();
    ASSERT_TRUE(waitFor([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    // Away from the window, so no control is under the pointer in the screenshots.
    pointer.moveTo(QPoint(5, 5));
    RecordViewController *controller = window.recordViewController();
    // The right edge works out as 628 - 17 - 20 - 12 - 20 - 12 = 547, so the icon is looked for in
    // columns 527 to 546.
    const QRect loginArea(kUserViewRight - 20, 5, 20, 20);

    // Nobody signed in: the log-in button, which asks for the login window.
    ASSERT_TRUE(controller->loginView());
    EXPECT_FALSE(controller->userInfoView());
    const QImage before = shot(&window, QStringLiteral("title-bar-signed-out"));
    EXPECT_TRUE(drawnIn(before, loginArea, kTitleBar)) << "log-in icon";
    controller->loginView()->click();
    // The request is read from the recorded calls; the sign-in below goes through the user
    // manager, not through a login window.
    ASSERT_TRUE(waitFor([&] { return services->calls.contains(QStringLiteral("login")); }));

    // Signed in: the avatar and the name, cut in the middle within 80 pixels.
    const QString name = longName(GetParam());
    signedInUser(record(name));
    ASSERT_TRUE(waitFor([&] { return controller->userInfoView() != nullptr; }));
    EXPECT_FALSE(controller->loginView());
    UserInfoTitleView *view = controller->userInfoView();
    // The button keeps the whole name as its title; the cut happens when it is drawn.
    EXPECT_EQ(view->nameButton()->title(), name);
    EXPECT_EQ(view->nameButton()->lineBreakMode(), Qt::ElideMiddle);
    EXPECT_EQ(view->nameButton()->width(), UserInfoTitleView::kMaxNameWidth);
    EXPECT_EQ(view->height(), 24);
    const QRect frame(view->mapTo(&window, QPoint(0, 0)), view->size());
    // QRect::right() is the last column inside the rectangle, hence the 1: a view 106 wide
    // starting at 441 has right() 546 and ends at 547.
    EXPECT_EQ(frame.right() + 1, kUserViewRight);
    EXPECT_EQ(frame.top(), (kMainTitleBar - 24) / 2);
    // The picture arrives after the view does; without this wait the red probe could hit the
    // placeholder.
    ASSERT_TRUE(waitFor([&] { return !view->avatarImageView()->showsPlaceholder(); }));

    const QImage after = shot(&window, QStringLiteral("title-bar-signed-in"));
    const QRect avatar(frame.topLeft() + QPoint(1, 1), QSize(22, 22));
    EXPECT_TRUE(near(after.pixelColor(avatar.center()), kAvatarRed, 16)) << colourName(after.pixelColor(avatar.center())).toStdString();
    // This pixel lies 9 columns and 9 rows from the centre, about 12.7 pixels away and so beyond
    // the circle's radius of 11.
    EXPECT_TRUE(near(after.pixelColor(avatar.topLeft() + QPoint(1, 1)), kTitleBar)) << "outside the circle";
    // The name starts after the 22-pixel avatar and a gap of 4.
    const QRect nameArea(frame.left() + 26, frame.top(), 80, 24);
    EXPECT_TRUE(drawnIn(after, nameArea, kTitleBar)) << "name";
    // Nothing beyond the 80 pixels: the title bar is plain just left of the avatar and right of the name.
    EXPECT_FALSE(drawnIn(after, QRect(frame.left() - 30, 2, 28, 26), kTitleBar, 12));
    EXPECT_FALSE(drawnIn(after, QRect(frame.right() + 2, 2, 8, 26), kTitleBar, 12));
    // The name as drawn: cut in the middle, both ends kept.
    const QString shown = view->nameButton()->fontMetrics().elidedText(name, Qt::ElideMiddle, 80);
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_EQ(shown.front(), name.front());
    EXPECT_EQ(shown.back(), name.back());

    // A click opens the popover with the user's name under the view.
    pointer.moveTo(view->mapToGlobal(view->rect().center()));
    // The pointer's move reaches the application through the display server, so the press waits
    // until the view has noticed it.
    ASSERT_TRUE(waitFor([&] { return view->underMouse(); }, 20s));
    pointer.press(1);
    pointer.release(1);
    ASSERT_TRUE(waitFor([] { return popoverContent() != nullptr; }));
    EXPECT_EQ(popoverContent()->accountLabel()->toolTip(), name);
    EXPECT_GE(popoverContent()->mapToGlobal(QPoint(0, 0)).y(), view->mapToGlobal(QPoint(0, view->height())).y());
    QKPopover::sharedPopover().close();
    ASSERT_TRUE(waitFor([] { return !QKPopover::sharedPopover().isShown(); }));

    // Logged out: the log-in button again, no avatar left.
    manager->userLogout();
    ASSERT_TRUE(waitFor([&] { return controller->loginView() != nullptr; }));
    EXPECT_FALSE(controller->userInfoView());
    const QImage out = shot(&window, QStringLiteral("title-bar-signed-out-again"));
    EXPECT_TRUE(drawnIn(out, loginArea, kTitleBar)) << "log-in icon";
    EXPECT_FALSE(hasColour(out, QRect(0, 0, kMainWidth, kMainTitleBar), kAvatarRed, 30));
    // Columns 437 to 516, which stop short of the log-in icon at 527.
    EXPECT_FALSE(drawnIn(out, QRect(kUserViewRight - 110, 2, 80, 26), kTitleBar, 12)) << "no name left";
}

TEST_P(TitleBarUserViewTest, TheEditorShowsTheUserOnlyWhileSignedIn)
{
    auto editor = std::make_unique<VideoEditViewController>(QList<QUrl>{});
    editor->move(kWindowOrigin);
    editor->show();
    ASSERT_TRUE(waitFor([&] { return editor->windowHandle() && editor->windowHandle()->isExposed(); }));
    pointer.moveTo(QPoint(5, 5));
    // Unlike the main window, the editor is checked for no user view at all here, not for a button
    // in its place.
    EXPECT_FALSE(editor->userInfoView());

    const QString name = longName(GetParam());
    signedInUser(record(name));
    ASSERT_TRUE(waitFor([&] { return editor->userInfoView() != nullptr; }));
    UserInfoTitleView *view = editor->userInfoView();
    EXPECT_EQ(view->nameButton()->title(), name);
    EXPECT_EQ(view->nameButton()->width(), UserInfoTitleView::kMaxNameWidth);
    ASSERT_TRUE(waitFor([&] { return !view->avatarImageView()->showsPlaceholder(); }));
    EXPECT_TRUE(shownOnDisplay(editor.get())); // laid out
    const QRect frame(view->mapTo(editor.get(), QPoint(0, 0)), view->size());
    EXPECT_EQ(editor->width() - (frame.right() + 1), 12);
    // With a height of 24, QRect::center() rounds down to the row 11 below the top, one less than
    // half the title bar's height.
    EXPECT_EQ(frame.center().y(), VideoEditViewController::kTitleBarHeight / 2 - 1 + (frame.height() % 2));
    const QImage image = shot(editor.get(), QStringLiteral("editor-title-bar-signed-in"));
    const QRect avatar(frame.topLeft() + QPoint(1, 1), QSize(22, 22));
    EXPECT_TRUE(near(image.pixelColor(avatar.center()), kAvatarRed, 16)) << colourName(image.pixelColor(avatar.center())).toStdString();
    EXPECT_TRUE(drawnIn(image, QRect(frame.left() + 26, frame.top(), 80, 24), kTitleBar)) << "name";

    pointer.moveTo(view->mapToGlobal(view->rect().center()));
    ASSERT_TRUE(waitFor([&] { return view->underMouse(); }, 20s));
    pointer.press(1);
    pointer.release(1);
    ASSERT_TRUE(waitFor([] { return popoverContent() != nullptr; }));
    QKPopover::sharedPopover().close();
    ASSERT_TRUE(waitFor([] { return !QKPopover::sharedPopover().isShown(); }));

    manager->userLogout();
    // The view is gone after this, so `view` must not be used below.
    ASSERT_TRUE(waitFor([&] { return editor->userInfoView() == nullptr; }));
    const QImage out = shot(editor.get(), QStringLiteral("editor-title-bar-signed-out"));
    EXPECT_FALSE(hasColour(out, QRect(0, 0, editor->width(), VideoEditViewController::kTitleBarHeight), kAvatarRed, 30));
}

TEST(UserInfoTitleView, TheNameTakesItsOwnWidthUpTo80Pixels)
{
    const struct
    {
        const char *name;
        // Whether the name reaches the 80-pixel limit; the short ones must stay strictly below it.
        bool cut;
    } cases[] = {{"Ann", false}, {"Li Wei", false}, {"Alexandrina Konstantinopoulou", true}, {"测试用户名字很长很长很长", true}};
    for (const auto &c : cases) {
        UserInfoModel model;
        model.name = QString::fromUtf8(c.name);
        UserInfoTitleView view(model);
        QVPlainButton *button = view.nameButton();
        const int natural = button->fontMetrics().horizontalAdvance(model.name.value());
        EXPECT_EQ(button->width() == UserInfoTitleView::kMaxNameWidth, c.cut) << c.name;
        EXPECT_LE(button->width(), UserInfoTitleView::kMaxNameWidth) << c.name;
        // The button may be wider than its text but never narrower, unless the limit cuts it: a
        // text of 180 pixels needs just 80.
        EXPECT_GE(button->width(), std::min(natural, UserInfoTitleView::kMaxNameWidth)) << c.name;
        // Avatar, gap and name: a cut name gives 22 + 4 + 80 = 106.
        EXPECT_EQ(view.width(), 22 + 4 + button->width()) << c.name;
        // The click area covers the whole view, avatar and gap included.
        EXPECT_EQ(view.hitButton()->geometry(), view.rect()) << c.name;
    }
    // Without a name the phone stands in (the user model's display name).
    UserInfoModel phoneOnly;
    phoneOnly.phone = QStringLiteral("13800000000");
    phoneOnly.regType = 2;
    // Compared with the model's own display name, so the test does not fix how a phone number is
    // written.
    EXPECT_EQ(UserInfoTitleView(phoneOnly).nameButton()->title(), phoneOnly.nickNameString());
}

INSTANTIATE_TEST_SUITE_P(Languages, TitleBarUserViewTest, ::testing::Values(QStringLiteral("en"), QStringLiteral("zh-Hans")),
                         [](const ::testing::TestParamInfo<QString> &info) {
                             // GoogleTest does not accept a hyphen in a parameter name, so
                             // "zh-Hans" becomes "zhHans".
                             return info.param == QLatin1String("en") ? std::string("en") : std::string("zhHans");
                         });
