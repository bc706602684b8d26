// The account information window and the user popover against the test servers, on the
// test display: the masked and "not bound" texts, the reload with its indicator, the
// account-editing link with its one-time ticket, and the avatar from the server.

#include "userview_test_support.h"

#include "account/UserInfoTitleView.h"

#include "account/HyperLinkManager.h"
#include "account/UserInfoPopoverViewController.h"
#include "account/UserInfoViewController.h"
#include "uikit/QKProgressHUDContentViewControllers.h"
#include "uikit/QKStyledButtons.h"
#include "uikit/ZXLocalization.h"

#include <QElapsedTimer>
#include <QUrlQuery>

using namespace userview_test;

namespace {

// Yields null unless exactly one account window is open, so no window and two windows look the
// same to a caller. A test that opens a window must close the last one first, or its wait runs
// out.
UserInfoViewController *pageOnScreen()
{
    const QList<QWidget *> windows = accountWindows();
    if (windows.size() != 1)
        return nullptr;
    return windows.first()->findChild<UserInfoViewController *>();
}

// The base record that the tests copy before changing a key. As it stands, the email shows as
// "mar***@example.com", and reg_type 1 gives the email text, while the reload test uses 4 for the
// WeChat one.
const QVariantMap kFullRecord{{QStringLiteral("qwuid"), QStringLiteral("u-200")},
                              {QStringLiteral("user_bind_phone"), QStringLiteral("13812345678")},
                              {QStringLiteral("user_bind_email"), QStringLiteral("marion@example.com")},
                              {QStringLiteral("user_nickname"), QStringLiteral("Marion")},
                              {QStringLiteral("reg_type"), 1},
                              {QStringLiteral("verified"), 1}};

// Adds just the opening step to the shared fixture. The window takes its fields from the signed-in
// user, so each test calls signedInUser before opening it.
class AccountWindowTest : public UserViewTest
{
protected:
    // Uses EXPECT because a gtest ASSERT can't be used in a function that returns a value. After a
    // timeout the result may be null, so callers assert on it before they use the page.
    UserInfoViewController *openAccountWindow()
    {
        UserSettingControlModel::sharedInstance().showUserInfoWindow();
        EXPECT_TRUE(waitFor([] {
            // The order of the tests matters: windowHandle() is null until the native window
            // exists, so the page must be found and visible before the handle is followed.
            // Exposure is awaited because the pixel checks need a window that is really on the
            // display.
            UserInfoViewController *page = pageOnScreen();
            return page && page->isVisible() && page->window()->windowHandle()->isExposed();
        }));
        return pageOnScreen();
    }
};

} // namespace

// ---- Masking ----------------------------------------------------------------------------

struct MaskCase
{
    const char *email; // nullptr: absent
    const char *phone;
    const char *shownEmail; // nullptr: the not-bound text
    const char *shownPhone;
};

// Calls the two static text functions directly, so no window, user or server is involved. Both
// languages run the same rows, since only the not-bound text depends on the language.
TEST(AccountWindowTexts, TheMaskingTableAndTheNotBoundTextsInBothLanguages)
{
    // Masking keeps the length. An email keeps three characters before the "@" and stars the rest,
    // so the ten of "marion.lee" become "mar" and seven stars. The masked phones here fit a start
    // of a third rounded down, with the stars ending at two thirds rounded down: 11 digits give 3
    // shown, 4 starred, 4 shown, and 14 characters give 4, 5 and 5.
    const MaskCase cases[] = {
        {"abc@qq.com", "123", "abc@qq.com", "123"},               // 3 before "@", 3 digits: as they are
        {"abcd@qq.com", "1234", "abc*@qq.com", "1*34"},           // one star each
        {"abcdef@qq.com", "13812345678", "abc***@qq.com", "138****5678"}, // 12 characters, 11 digits
        {"marion.lee@example.com", "+8613812345678", "mar*******@example.com", "+861*****45678"},
        {"", "", nullptr, nullptr},                               // empty: not bound
        {nullptr, nullptr, nullptr, nullptr},                     // missing: not bound
    };
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh-Hans")}) {
        // Must stand before the lookup below, because the localized text is read in the language
        // in force at that moment.
        LanguageScope scope(language);
        const QString unbound = ZXLocalizedString(QStringLiteral("user_setting_info_unbind"));
        // Pins the literal translations. The other checks compare against the same lookup, so a
        // missing translation would otherwise match itself and pass.
        EXPECT_EQ(unbound, language == QLatin1String("en") ? QStringLiteral("Not bound") : QStringLiteral("未绑定"));
        for (const MaskCase &c : cases) {
            // Keeps the two empty inputs apart: nullptr becomes an optional without a value, while
            // "" becomes one holding an empty string. Both must end in the not-bound text.
            const auto value = [](const char *text) {
                return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
            };
            const QString email = c.shownEmail ? QString::fromUtf8(c.shownEmail) : unbound;
            const QString phone = c.shownPhone ? QString::fromUtf8(c.shownPhone) : unbound;
            // The failure message swaps a null pointer for "(none)", since a null C string must
            // not be printed as text.
            EXPECT_EQ(UserInfoViewController::emailText(value(c.email)), email) << (c.email ? c.email : "(none)");
            EXPECT_EQ(UserInfoViewController::phoneText(value(c.phone)), phone) << (c.phone ? c.phone : "(none)");
        }
    }
}

// Each language gets a full round of signing in, opening, checking and closing, so the window
// builds its texts anew under the language of that pass.
TEST_F(AccountWindowTest, TheWindowShowsTheRecordMaskedInBothLanguages)
{
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("zh-Hans")}) {
        LanguageScope scope(language);
        // A fresh copy for each pass, so the removed phone and the added avatar never reach the
        // shared record.
        QVariantMap record = kFullRecord;
        record.remove(QStringLiteral("user_bind_phone")); // no phone: the not-bound line
        record.insert(QStringLiteral("user_avatar"), avatarUrl());
        signedInUser(record);
        UserInfoViewController *page = openAccountWindow();
        ASSERT_TRUE(page);
        // The picture arrives from the server after the window is up. Without this wait the
        // screenshot could still hold the placeholder and the red check below would fail by
        // chance.
        ASSERT_TRUE(waitFor([&] { return !page->avatarImageView()->showsPlaceholder(); }));

        EXPECT_EQ(page->titleLabel()->text(), ZXLocalizedString(QStringLiteral("user_setting_nav_title")));
        EXPECT_EQ(page->window()->windowTitle(), ZXLocalizedString(QStringLiteral("user_setting_nav_title")));
        EXPECT_EQ(page->nickNameLabel()->text(), QStringLiteral("Marion"));
        // "marion" has six characters before the "@", so three stay and three become stars.
        EXPECT_EQ(page->emailButton()->title(), QStringLiteral("mar***@example.com"));
        EXPECT_EQ(page->phoneButton()->title(), ZXLocalizedString(QStringLiteral("user_setting_info_unbind")));
        EXPECT_EQ(page->regTypeLabel()->text(), ZXLocalizedString(QStringLiteral("user_info_regtype_email")));
        EXPECT_FALSE(page->loadingIndicator()->isVisible());

        EXPECT_TRUE(shownOnDisplay(page));
        const QImage shot = grabWidget(page);
        // Saved before the pixel checks, so there is a picture to look at when one of them fails.
        keepScreenshot(shot, QStringLiteral("account-window-") + language);
        // Samples bare background: x 100 lies left of the area from x 150 where the title text is
        // looked for two lines down.
        EXPECT_TRUE(near(shot.pixelColor(100, 8), kTitleBar)) << colourName(shot.pixelColor(100, 8)).toStdString();
        EXPECT_TRUE(near(shot.pixelColor(8, page->height() - 8), kBody));
        EXPECT_TRUE(drawnIn(shot, QRect(150, 8, 120, 16), kTitleBar)) << "title";
        // The picture in a circle: red in the middle, the body at the frame's corner.
        const QRect avatar(page->avatarImageView()->mapTo(page, QPoint(0, 0)), page->avatarImageView()->size());
        EXPECT_TRUE(near(shot.pixelColor(avatar.center()), kAvatarRed, 16)) << colourName(shot.pixelColor(avatar.center())).toStdString();
        // The point 4 pixels in from both edges lies outside an inscribed circle once the frame's
        // side is over about 28 pixels, so the body colour there shows that the picture is clipped
        // and not drawn as a square.
        EXPECT_TRUE(near(shot.pixelColor(avatar.topLeft() + QPoint(4, 4)), kBody)) << "outside the circle";
        // The casts give the mixed buttons and labels one element type, which the braced list
        // needs. Each rectangle is mapped to the page because a widget's own geometry is relative
        // to its direct parent.
        for (QWidget *line : {static_cast<QWidget *>(page->emailButton()), static_cast<QWidget *>(page->phoneButton()),
                              static_cast<QWidget *>(page->regTypeLabel()), static_cast<QWidget *>(page->nickNameLabel())})
            EXPECT_TRUE(drawnIn(shot, QRect(line->mapTo(page, QPoint(0, 0)), line->size()), kBody)) << line->objectName().toStdString();

        UserSettingControlModel::sharedInstance().dismissAlertItem();
        // Closing has to finish before the next pass. With the old window still listed,
        // pageOnScreen would return the old page or, with two windows, null.
        ASSERT_TRUE(waitFor([] { return accountWindows().isEmpty(); }));
    }
}

// Covers two separate limits: the model cuts the stored name to a fixed length, and the views then
// shorten that stored name to the width they have.
TEST_F(AccountWindowTest, AHugeNameIsKeptShortAndShownCutInTheMiddleEverywhere)
{
    // A server that answers a nickname of a hundred thousand characters.
    const QString huge = QStringLiteral("Begin") + QString(100000, QLatin1Char('w')) + QStringLiteral("End");
    QVariantMap record = kFullRecord;
    record.insert(QStringLiteral("user_nickname"), huge);
    ZXUserManager &user = signedInUser(record);
    // Checked with ASSERT because the next lines dereference the optional, which is undefined when
    // it holds no value.
    ASSERT_TRUE(user.userInfo().has_value());
    // The reply's nickname has 5 + 100000 + 3 = 100008 characters. The stored one must be exactly
    // at the limit and still start with "Begin", so the cut takes away the end.
    EXPECT_EQ(user.userInfo()->name->size(), UserInfoModel::kMaxTextLength);
    EXPECT_TRUE(user.userInfo()->name->startsWith(QStringLiteral("Begin")));

    UserInfoViewController *page = openAccountWindow();
    ASSERT_TRUE(page);
    const QString shown = page->nickNameLabel()->text();
    // U+2026 is the single ellipsis character, not three dots, so a text shortened with "..."
    // would fail here.
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << "cut in the middle";
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Begin")));
    // Measured with the label's own font, as the same text has another width in another font.
    EXPECT_LE(page->nickNameLabel()->fontMetrics().horizontalAdvance(shown), page->nickNameLabel()->width());
    EXPECT_TRUE(shownOnDisplay(page));
    const QImage shot = grabWidget(page);
    keepScreenshot(shot, QStringLiteral("account-window-huge-name"));
    EXPECT_TRUE(drawnIn(shot, QRect(page->nickNameLabel()->mapTo(page, QPoint(0, 0)), page->nickNameLabel()->size()), kBody));

    // The title bar's view stays within its 80 pixels.
    UserInfoTitleView view(*user.userInfo());
    // The long name must fill the allowed width exactly, which makes the view's total a plain sum
    // of avatar side, gap and maximum name width.
    EXPECT_EQ(view.nameButton()->width(), UserInfoTitleView::kMaxNameWidth);
    EXPECT_EQ(view.width(), UserInfoTitleView::kAvatarSide + UserInfoTitleView::kNameGap + UserInfoTitleView::kMaxNameWidth);

    UserSettingControlModel::sharedInstance().dismissAlertItem();
    ASSERT_TRUE(waitFor([] { return accountWindows().isEmpty(); }));
}

// ---- Reload -----------------------------------------------------------------------------

TEST_F(AccountWindowTest, AReloadShowsTheIndicatorAtLeastTheDelayAndRefillsFromTheServer)
{
    // The window is filled from the first record, and the server's answer is changed only
    // afterwards. New texts can therefore come only from a fetch made after the opening.
    signedInUser(kFullRecord);
    UserInfoViewController *page = openAccountWindow();
    ASSERT_TRUE(page);
    ASSERT_EQ(page->emailButton()->title(), QStringLiteral("mar***@example.com"));

    QVariantMap changed = kFullRecord;
    changed.insert(QStringLiteral("user_nickname"), QStringLiteral("Marion Lee"));
    changed.insert(QStringLiteral("user_bind_email"), QStringLiteral("lee@example.org"));
    changed.insert(QStringLiteral("user_bind_phone"), QStringLiteral("1390000"));
    changed.insert(QStringLiteral("reg_type"), 4);
    serveRecord(changed); // answered at once
    // Drops the requests made so far, so that the count of 1 checked below belongs to the click
    // alone.
    userCentre.clearRequests();

    QElapsedTimer clock;
    qint64 requestedAt = -1;
    qint64 hiddenAt = -1;
    // Started before the click, so the measured time covers the whole showing of the indicator.
    // Started later, it could read under 300 ms for an indicator that kept its full time.
    clock.start();
    page->refreshButton()->click();
    // Read straight after the click with no event loop in between, so the click itself has to show
    // and start the indicator, not a later callback.
    EXPECT_TRUE(page->loadingIndicator()->isVisible());
    EXPECT_TRUE(page->loadingIndicator()->animates());
    ASSERT_TRUE(waitFor([&] {
        if (requestedAt < 0 && userCentre.requestCount(QStringLiteral("/v1/userinfo")) > 0)
            requestedAt = clock.elapsed();
        if (!page->loadingIndicator()->isVisible()) {
            hiddenAt = clock.elapsed();
            return true;
        }
        return false;
    }));
    // The server answers at once, so the 300 ms must come from the page's own delay. A hiddenAt
    // still at -1 would fail here too.
    EXPECT_GE(hiddenAt, 300) << "the indicator stays at least the delay";
    EXPECT_EQ(userCentre.requestCount(QStringLiteral("/v1/userinfo")), 1);
    EXPECT_FALSE(page->loadingIndicator()->animates());

    EXPECT_EQ(page->nickNameLabel()->text(), QStringLiteral("Marion Lee"));
    // "lee" has just three characters before the "@", so the address appears unmasked. The seven
    // digits of 1390000 on the next line become two shown, two starred and three shown.
    EXPECT_EQ(page->emailButton()->title(), QStringLiteral("lee@example.org"));
    EXPECT_EQ(page->phoneButton()->title(), QStringLiteral("13**000"));
    EXPECT_EQ(page->regTypeLabel()->text(), ZXLocalizedString(QStringLiteral("user_info_regtype_wechat")));
    EXPECT_TRUE(page->errorLabel()->text().isEmpty());
}

// The failure is one the service reports inside a well-formed reply, with a non-zero code and a
// null res. Its message goes to the error label as it is, while the old fields stay and the
// session goes on.
TEST_F(AccountWindowTest, AFailedReloadKeepsTheFieldsAndSaysSo)
{
    signedInUser(kFullRecord);
    UserInfoViewController *page = openAccountWindow();
    ASSERT_TRUE(page);
    userCentre.setReply(QStringLiteral("/v1/userinfo"),
                        Reply::json("{\"code\":1003,\"message\":\"Service busy\",\"res\":null}"));
    page->refreshButton()->click();
    // Waiting for the hidden state is enough to mark the end, because the click shows the
    // indicator before it returns and the wait can't succeed too early.
    ASSERT_TRUE(waitFor([&] { return !page->loadingIndicator()->isVisible(); }));
    EXPECT_EQ(page->nickNameLabel()->text(), QStringLiteral("Marion"));
    EXPECT_EQ(page->emailButton()->title(), QStringLiteral("mar***@example.com"));
    EXPECT_EQ(page->errorLabel()->text(), QStringLiteral("Service busy"));
    EXPECT_TRUE(manager->isUserLogin());
}

TEST_F(AccountWindowTest, TheWindowFollowsARecordFetchedElsewhere)
{
    signedInUser(kFullRecord);
    UserInfoViewController *page = openAccountWindow();
    ASSERT_TRUE(page);
    QVariantMap changed = kFullRecord;
    changed.insert(QStringLiteral("user_nickname"), QStringLiteral("Someone else"));
    serveRecord(changed);
    // The fetch goes through the manager with an empty finished block and the page's refresh
    // button is not touched, so the page has to learn of the new record by itself.
    manager->requestUserInfoWithFinishedBlock({});
    ASSERT_TRUE(waitFor([&] { return page->nickNameLabel()->text() == QStringLiteral("Someone else"); }));
}

// ---- Editing on the web -----------------------------------------------------------------

TEST_F(AccountWindowTest, EditOpensTheAccountPageWithTheEncodedTicketAndNeverLogsIt)
{
    signedInUser(kFullRecord);
    UserInfoViewController *page = openAccountWindow();
    ASSERT_TRUE(page);
    // Filled with characters that have a meaning in a URL: a bare "&" would start another
    // parameter, "#" would cut off the rest as a fragment, and "+" is often read as a space.
    const QString ticket = QStringLiteral("T+k/9=&x y#z");
    userCentre.setReply(QStringLiteral("/v1/token/ticket"),
                        Reply::json("{\"code\":0,\"message\":\"ok\",\"res\":{\"ticket\":\"T+k/9=&x y#z\"}}"));
    // Created before the click so that it covers the ticket request, its reply and the opening of
    // the link.
    LogCapture log;
    page->editInfoButton()->click();
    ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); }));
    ASSERT_EQ(opened.size(), 1);

    const QList<Request> asked = requestsTo(QStringLiteral("/token/ticket"));
    ASSERT_EQ(asked.size(), 1);
    // The ticket is asked for with the session's access token in the header, which ties it to the
    // signed-in user.
    EXPECT_EQ(asked.first().header("Authorization"), QByteArray("Bearer AT-1"));

    const QUrl link = opened.first();
    const QString base = HyperLinkManager::editUserInfoUrl();
    // The base address already has a query, so the ticket is joined with "&". The count of one "?"
    // below guards the same rule.
    EXPECT_TRUE(link.toString(QUrl::FullyEncoded).startsWith(base + QStringLiteral("&ticket=")))
        << link.toString(QUrl::FullyEncoded).toStdString();
    EXPECT_EQ(link.toString(QUrl::FullyEncoded).count(QLatin1Char('?')), 1);
    // Compared in fully encoded form, as QUrl's default form may show some escapes decoded. Here
    // "+" is %2B, "/" is %2F, "=" is %3D, "&" is %26, the space is %20 and "#" is %23.
    EXPECT_TRUE(link.query(QUrl::FullyEncoded).endsWith(QStringLiteral("ticket=T%2Bk%2F9%3D%26x%20y%23z")))
        << link.query(QUrl::FullyEncoded).toStdString();
    const QUrlQuery query(link);
    // The way back: decoding the parameter must give the very ticket the server sent, which a
    // double encoding would fail.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("ticket"), QUrl::FullyDecoded), ticket);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("p")), AccountConfig::current().productKey);
    EXPECT_FALSE(link.hasFragment());
    // Looks for the start of the ticket both raw and encoded, then for the page's path, since
    // logging the whole link would reveal the ticket in its encoded form.
    EXPECT_FALSE(log.text().contains(QStringLiteral("T+k"))) << log.text().toStdString();
    EXPECT_FALSE(log.text().contains(QStringLiteral("T%2Bk")));
    EXPECT_FALSE(log.text().contains(QStringLiteral("/my")));
}

// The ticket is a convenience and not a condition: a refusal, a success without a ticket and an
// HTTP 500 must all lead to the plain page address.
TEST_F(AccountWindowTest, EditWithoutATicketStillOpensThePage)
{
    signedInUser(kFullRecord);
    UserInfoViewController *page = openAccountWindow();
    ASSERT_TRUE(page);
    struct Case
    {
        const char *name;
        Reply reply;
    };
    const Case cases[] = {
        {"refused", Reply::json("{\"code\":1003,\"message\":\"no\",\"res\":null}")},
        {"no ticket in the reply", Reply::json("{\"code\":0,\"message\":\"ok\",\"res\":{}}")},
        {"server error", Reply::text("oops", 500)},
    };
    for (const Case &c : cases) {
        // Links pile up in this list, so without clearing it the wait below would end at once on
        // the link of the case before.
        opened.clear();
        userCentre.setReply(QStringLiteral("/v1/token/ticket"), c.reply);
        page->editInfoButton()->click();
        ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); })) << c.name;
        // Full equality also rules out an empty "ticket=" left at the end of the address.
        EXPECT_EQ(opened.first().toString(QUrl::FullyEncoded), HyperLinkManager::editUserInfoUrl()) << c.name;
        EXPECT_FALSE(QUrlQuery(opened.first()).hasQueryItem(QStringLiteral("ticket"))) << c.name;
    }
}

// ---- Avatar -----------------------------------------------------------------------------

TEST_F(AccountWindowTest, TheAvatarComesFromTheServerAndThePlaceholderStaysWhenItsAddressFails)
{
    struct Case
    {
        const char *name;
        QString address;
        bool loads;
    };
    // This address answers successfully but with bytes that are no image, so the failure comes at
    // decoding and not at the transfer.
    userCentre.setReply(QStringLiteral("/broken.png"), Reply::text("not a picture"));
    const Case cases[] = {
        {"served", avatarUrl(), true},
        {"missing", avatarUrl(QStringLiteral("/missing.png")), false},
        {"not a picture", avatarUrl(QStringLiteral("/broken.png")), false},
        {"plain http to another host", QStringLiteral("http://example.invalid/a.png"), false},
        {"no address", QString(), false},
    };
    for (const Case &c : cases) {
        QVariantMap record = kFullRecord;
        // The case without an address leaves the key out of the record altogether instead of
        // sending an empty string.
        if (!c.address.isEmpty())
            record.insert(QStringLiteral("user_avatar"), c.address);
        signedInUser(record);
        UserInfoViewController *page = openAccountWindow();
        ASSERT_TRUE(page) << c.name;
        UserAvatarView *avatar = page->avatarImageView();
        // Waits for the end of loading and not for the placeholder to go, because in the failing
        // cases it stays and only isLoading tells a finished attempt from a running one.
        ASSERT_TRUE(waitFor([&] { return !avatar->isLoading(); })) << c.name;
        EXPECT_TRUE(shownOnDisplay(avatar)) << c.name;
        EXPECT_EQ(avatar->showsPlaceholder(), !c.loads) << c.name;

        const QImage shot = grabWidget(avatar);
        const QColor middle = shot.pixelColor(shot.width() / 2, shot.height() / 2 + 20);
        if (c.loads) {
            EXPECT_TRUE(near(middle, kAvatarRed, 16)) << c.name << " " << colourName(middle).toStdString();
        } else {
            // The placeholder: the head's white figure on its dark disc.
            EXPECT_FALSE(hasColour(shot, shot.rect(), kAvatarRed, 30)) << c.name;
            EXPECT_TRUE(hasColour(shot, shot.rect(), QColor(Qt::white), 40)) << c.name;
        }
        if (QString::fromLatin1(c.name) == QLatin1String("missing"))
            keepScreenshot(grabWidget(page), QStringLiteral("account-window-placeholder"));
        UserSettingControlModel::sharedInstance().dismissAlertItem();
        ASSERT_TRUE(waitFor([] { return accountWindows().isEmpty(); }));
    }
    // Counted over all five windows: one request for each of the two addresses, so a failed load
    // is not retried and the other cases don't fetch these pictures.
    EXPECT_EQ(userCentre.requestCount(QStringLiteral("/avatar.png")), 1);
    EXPECT_EQ(userCentre.requestCount(QStringLiteral("/missing.png")), 1);
}

// ---- The popover ------------------------------------------------------------------------

TEST_F(AccountWindowTest, ThePopoverShowsTheUserAndItsButtonsOpenTheWindowAndLogOut)
{
    QVariantMap record = kFullRecord;
    record.insert(QStringLiteral("user_avatar"), avatarUrl());
    signedInUser(record);
    auto anchor = std::make_unique<QWidget>();
    anchor->setGeometry(300, 200, 200, 60);
    anchor->show();
    // The popover is placed against this widget, so the anchor must be on the display before it is
    // shown.
    ASSERT_TRUE(waitFor([&] { return anchor->windowHandle() && anchor->windowHandle()->isExposed(); }));

    auto *content = new UserInfoPopoverViewController;
    QKPopover::sharedPopover().showContentView(content, QRectF(anchor->rect()), anchor.get(), 3);
    ASSERT_TRUE(waitFor([] { return QKPopover::sharedPopover().isShown(); }));
    QPointer<UserInfoPopoverViewController> popover(content);
    // The name is there as soon as the popover is shown, while the avatar needs the wait that
    // follows because it is fetched.
    EXPECT_EQ(content->accountLabel()->text(), QStringLiteral("Marion"));
    ASSERT_TRUE(waitFor([&] { return !content->avatarImageView()->showsPlaceholder(); }));
    EXPECT_TRUE(shownOnDisplay(content));
    const QImage shot = grabWidget(content);
    keepScreenshot(shot, QStringLiteral("user-popover"));
    EXPECT_TRUE(near(shot.pixelColor(4, shot.height() / 2), kTitleBar)) << colourName(shot.pixelColor(4, shot.height() / 2)).toStdString();
    EXPECT_TRUE(hasColour(shot, QRect(content->avatarImageView()->geometry()), kAvatarRed, 16));
    EXPECT_TRUE(drawnIn(shot, content->accountLabel()->geometry(), kTitleBar));
    EXPECT_TRUE(drawnIn(shot, content->userInfoButton()->geometry(), kTitleBar));
    EXPECT_TRUE(drawnIn(shot, content->logoutButton()->geometry(), kTitleBar));

    content->userInfoButton()->click();
    // Once the account page is found, the popover must already be closed, so the button has to
    // dismiss it as well as open the window.
    ASSERT_TRUE(waitFor([] { return pageOnScreen() != nullptr; }));
    EXPECT_FALSE(QKPopover::sharedPopover().isShown());
    UserSettingControlModel::sharedInstance().dismissAlertItem();
    ASSERT_TRUE(waitFor([] { return accountWindows().isEmpty(); }));

    // Log out: the confirmation first; its commit ends the session.
    content = new UserInfoPopoverViewController;
    // The second showing uses a newly made content view, and the test deletes neither of them
    // itself.
    QKPopover::sharedPopover().showContentView(content, QRectF(anchor->rect()), anchor.get(), 3);
    ASSERT_TRUE(waitFor([] { return QKPopover::sharedPopover().isShown(); }));
    content->logoutButton()->click();
    QKProgressHUDAlertViewController *alert = nullptr;
    // Each poll sets the pointer again, so no stale alert is kept. The qobject_cast gives null for
    // any other content, which lets the wait pass over a progress display and stop only at the
    // confirmation.
    ASSERT_TRUE(waitFor([&] {
        QKProgressHUDWindowController *window = QKProgressHUD::sharedInstance().contentWindowController();
        alert = window && window->isVisible() ? qobject_cast<QKProgressHUDAlertViewController *>(window->contentViewController())
                                              : nullptr;
        return alert != nullptr;
    }));
    // Pressing the button only asks. The session must still be there until the alert's commit
    // button is clicked.
    EXPECT_TRUE(manager->isUserLogin());
    EXPECT_EQ(alert->alertTitle(), ZXLocalizedString(QStringLiteral("user_setting_logout_alert_title")));
    alert->commitButton()->click();
    // Two separate effects are awaited: the server gets the logout request, and the manager ends
    // the local session.
    ASSERT_TRUE(userCentre.waitForRequests(1, 5s, QStringLiteral("/v1/logout")));
    ASSERT_TRUE(waitFor([&] { return !manager->isUserLogin(); }));
}
