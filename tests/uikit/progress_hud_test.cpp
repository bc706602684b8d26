/*
 * Drives the HUD through its public calls and inspects the panel window, its content and the
 * window underneath. The fixture registers a main window as the default, so a presentation given a
 * null window lands there, and it gives each test a HUD of its own; the last test uses the shared
 * HUD instead. A HUD holds one panel at a time: a progress value moves a standing progress panel,
 * while loading, alert and progress panels otherwise replace each other. Replaced panels are freed
 * later through deferred deletion, so tests that check for it deliver those events themselves.
 */
#include "kit_test_support.h"
#include "support/test_support.h"
#include "uikit/event_marks.h"

#include "platform/core/LanguageBundle.h"
#include "uikit/QKButton.h"
#include "uikit/QKProgressBar.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/QKProgressHUDContentViewControllers.h"
#include "uikit/QKProgressHUDMaskView.h"
#include "uikit/QVAlertNibWindowController.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

using testing_support::waitFor;
using namespace std::chrono_literals;

namespace {

// Searches the whole application instead of asking the HUD, so a panel that the HUD has let go of
// but left visible is counted as well.
QList<QKProgressHUDWindowController *> hudWindowsOnScreen()
{
    QList<QKProgressHUDWindowController *> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<QKProgressHUDWindowController *>(widget); window && window->isVisible())
            windows << window;
    }
    return windows;
}

// Gives null both when no panel stands and when its content is of another kind, so one null check
// covers both. The pointer belongs to the current panel and has to be fetched again after a
// presentation that replaces it.
template<typename T>
T *contentOf(const QKProgressHUD &hud)
{
    QKProgressHUDWindowController *window = hud.contentWindowController();
    return window ? qobject_cast<T *>(window->contentViewController()) : nullptr;
}

// One solid colour, so a single pixel is enough to tell which image was used.
QPixmap swatch(const QColor &color)
{
    QPixmap pixmap(8, 8);
    pixmap.fill(color);
    return pixmap;
}

// A main window registered as the application's default window, and a HUD of the test's own.
class ProgressHUDTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tests compare button titles and the loading message as text, so the language must
        // not depend on the system.
        LanguageBundle::setLanguage(QStringLiteral("en"));
        mainWindow = new QVAlertNibWindowController;
        mainWindow->resize(800, 600);
        mainWindow->showWindow();
        // The window is looked up at each call, and the QPointer gives null once it has been
        // deleted.
        QKKitSettings::setDefaultWindowProvider([this] { return mainWindow.data(); });
    }
    void TearDown() override
    {
        // The HUD goes first, while the window it may be standing on still exists. The settings
        // are reset after that because the window provider captures this fixture, which must not
        // be reached once the test is over.
        hud.reset();
        delete mainWindow.data();
        QKKitSettings::reset();
        LanguageBundle::setLanguage({});
    }

    // Through the window system, which applies modality: onto the button, then press and release.
    void clickAndSettle(QAbstractButton *button)
    {
        // The button's window must have been shown, since a widget has no native window handle
        // before that.
        QWindow *window = button->window()->windowHandle();
        // A failed ASSERT in a helper leaves only the helper; the calling test goes on and fails
        // at its own checks.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        const QPoint centre = button->mapTo(button->window(), button->rect().center());
        // Starting away from the button makes the next move a real entry into it, as with a user's
        // pointer.
        QTest::mouseMove(window, QPoint(2, 2));
        QTest::mouseMove(window, centre);
        QTest::mouseClick(window, Qt::LeftButton, {}, centre);
        ASSERT_TRUE(test_marks::runPosted()); // the kit's buttons answer on the next turn of the event loop
    }

    // Turns null by itself when the window is deleted, so deleting it in TearDown is harmless even
    // if it has already gone.
    QPointer<QVAlertNibWindowController> mainWindow;
    std::unique_ptr<QKProgressHUD> hud = std::make_unique<QKProgressHUD>();
};

TEST_F(ProgressHUDTest, ProgressShowsAWindowModalPanelOverTheMainWindowAndMovesTheSameBar)
{
    hud->presentProgress(0.3, QStringLiteral("Exporting"), nullptr);
    QKProgressHUDWindowController *window = hud->contentWindowController();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // The null window passed above was resolved to the registered default.
    EXPECT_EQ(window->parentWidget(), mainWindow);
    EXPECT_EQ(window->windowModality(), Qt::WindowModal);
    EXPECT_EQ(QApplication::activeModalWidget(), window);
    EXPECT_EQ(hud->presentWindow(), mainWindow);
    auto *progress = contentOf<QKProgressHUDProgressViewController>(*hud);
    ASSERT_NE(progress, nullptr);
    EXPECT_DOUBLE_EQ(progress->progressBar()->floatValue(), 0.3); // the first value at once
    EXPECT_EQ(progress->titleLabel()->text(), QStringLiteral("Exporting"));

    hud->presentProgress(0.68, QStringLiteral("Almost done"), nullptr);
    // An empty message on a standing panel keeps the title and changes the value alone, which is
    // why "Almost done" is expected below.
    hud->presentProgress(0.9, QString(), nullptr);
    // Same window and same content object: a caller may report progress often without the panel
    // being rebuilt.
    EXPECT_EQ(hud->contentWindowController(), window);
    EXPECT_EQ(contentOf<QKProgressHUDProgressViewController>(*hud), progress);
    EXPECT_DOUBLE_EQ(progress->progressBar()->floatValue(), 0.9);
    EXPECT_EQ(progress->titleLabel()->text(), QStringLiteral("Almost done"));
    EXPECT_EQ(hudWindowsOnScreen().size(), 1);

    // The panel itself: the HUD body colour, the bar's tint over the filled part.
    const QImage image = window->grab().toImage();
    // Sampled close to the bottom left corner, away from the bar and the text.
    EXPECT_TRUE(sameRgb(image.pixelColor(5, window->height() - 5), QColor(QStringLiteral("#22222D"))));
    QKProgressBar *bar = progress->progressBar();
    // Half the bar's width is well inside the fill at 0.9. The point is mapped to the panel
    // because the image covers the whole window.
    const QPoint filled = bar->mapTo(window, QPoint(int(bar->width() * 0.5), bar->height() / 2));
    EXPECT_TRUE(sameRgb(image.pixelColor(filled), QColor(QStringLiteral("#177BE5"))));

    hud->dismissHUD();
    EXPECT_EQ(hud->contentWindowController(), nullptr);
    EXPECT_TRUE(hudWindowsOnScreen().isEmpty());
    // A modal panel left behind would keep the main window blocked.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(ProgressHUDTest, AGivenWindowCarriesTheHudAndAProgressWithoutMessageHasAnEmptyTitle)
{
    QVAlertNibWindowController other;
    other.resize(500, 400);
    other.showWindow();
    // A plain child widget is passed on purpose: the HUD has to find the top-level window that
    // contains it. The child is owned by that window.
    auto *child = new QWidget(&other);
    hud->presentProgress(0.1, QString(), child);
    EXPECT_EQ(hud->contentWindowController()->parentWidget(), &other);
    EXPECT_EQ(contentOf<QKProgressHUDProgressViewController>(*hud)->titleLabel()->text(), QString());
    // Takes the panel down before the window on the stack is destroyed at the end of the test.
    hud->dismissHUD();
}

TEST_F(ProgressHUDTest, LoadingAlertAndProgressPanelsReplaceEachOther)
{
    hud->presentLoading(QString(), nullptr);
    // A QPointer, because the old panel may be deleted at some point after its replacement; the
    // checks below accept it as either gone or invisible.
    QPointer<QKProgressHUDWindowController> loading = hud->contentWindowController();
    auto *loadingContent = contentOf<QKProgressHUDLoadingViewController>(*hud);
    ASSERT_NE(loadingContent, nullptr);
    // Unlike a progress, a loading panel fills in a default text when the message is empty.
    EXPECT_EQ(loadingContent->messageLabel()->text(), QStringLiteral("Loading..."));
    EXPECT_TRUE(loadingContent->loadingImageView()->animates());

    hud->presentAlert(QStringLiteral("Saved"), QString(), 0, {}, {}, {}, [] {}, nullptr);
    EXPECT_TRUE(!loading || !loading->isVisible());
    ASSERT_EQ(hudWindowsOnScreen().size(), 1);
    EXPECT_NE(contentOf<QKProgressHUDAlertViewController>(*hud), nullptr);

    QPointer<QKProgressHUDWindowController> alert = hud->contentWindowController();
    hud->presentLoading(QStringLiteral("Signing in"), nullptr);
    EXPECT_TRUE(!alert || !alert->isVisible());
    ASSERT_EQ(hudWindowsOnScreen().size(), 1);
    EXPECT_EQ(contentOf<QKProgressHUDLoadingViewController>(*hud)->messageLabel()->text(), QStringLiteral("Signing in"));

    // A progress value while a loading panel stands replaces it with a progress panel.
    hud->presentProgress(0.5, QString(), nullptr);
    ASSERT_EQ(hudWindowsOnScreen().size(), 1);
    EXPECT_NE(contentOf<QKProgressHUDProgressViewController>(*hud), nullptr);

    // Deferred deletions are otherwise left to the event loop, which this test does not run. The
    // null receiver means the events of all objects are delivered.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(loading.isNull());
    EXPECT_TRUE(alert.isNull());
}

struct AlertCase
{
    quint64 type;
    const char *icon; // null: no icon
};

// Joins the fixture with a parameter, so each type runs with a fresh window and HUD.
class ProgressHUDAlertIcons : public ProgressHUDTest, public ::testing::WithParamInterface<AlertCase>
{
};

TEST_P(ProgressHUDAlertIcons, IconFollowsTheType)
{
    // Answers just these two names and gives a null pixmap for others, so a request for a wrong
    // icon name shows up as a missing icon.
    QKKitSettings::setImageProvider([](const QString &name) {
        if (name == QLatin1String("icon_hint"))
            return swatch(Qt::green);
        if (name == QLatin1String("icon_remind"))
            return swatch(Qt::red);
        return QPixmap();
    });
    hud->presentAlert(QStringLiteral("T"), QStringLiteral("M"), GetParam().type, {}, {}, {}, {}, nullptr);
    auto *alert = contentOf<QKProgressHUDAlertViewController>(*hud);
    ASSERT_NE(alert, nullptr);
    const QPixmap icon = alert->iconImageView()->pixmap();
    // The case without an icon ends here, so the button colours are checked for the other types.
    if (!GetParam().icon) {
        EXPECT_TRUE(icon.isNull());
        return;
    }
    const QColor expected = QLatin1String(GetParam().icon) == QLatin1String("icon_hint") ? Qt::green : Qt::red;
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.toImage().pixelColor(0, 0), expected);
    // Styled as the HUD's buttons: accent commit, translucent white cancel.
    EXPECT_EQ(alert->commitButton()->backgroundNormalColor(), QColor(QStringLiteral("#009BF5")));
    EXPECT_EQ(alert->cancelButton()->backgroundNormalColor(), QColor::fromRgbF(1, 1, 1, 0.25f));
}

// Types 0 and 1 share the hint icon, 2 has the reminder, and 3 stands for a type without an icon.
INSTANTIATE_TEST_SUITE_P(Types, ProgressHUDAlertIcons,
                         ::testing::Values(AlertCase{0, "icon_hint"}, AlertCase{1, "icon_hint"},
                                           AlertCase{2, "icon_remind"}, AlertCase{3, nullptr}),
                         [](const ::testing::TestParamInfo<AlertCase> &info) {
                             return "type" + std::to_string(info.param.type);
                         });

TEST_F(ProgressHUDTest, WithoutImagesTheAlertDrawsItsOwnIcons)
{
    // No image provider is set in this test, so the icon has to be drawn by the alert itself. One
    // type is taken for each of the two icons.
    for (const quint64 type : {0, 2}) {
        hud->presentAlert(QStringLiteral("T"), QString(), type, {}, {}, {}, {}, nullptr);
        const QPixmap icon = contentOf<QKProgressHUDAlertViewController>(*hud)->iconImageView()->pixmap();
        ASSERT_FALSE(icon.isNull()) << type;
        // Inside the badge, away from its white mark.
        EXPECT_GT(icon.toImage().pixelColor(6, icon.height() / 2).alpha(), 200) << type;
    }
    hud->dismissHUD();
}

TEST_F(ProgressHUDTest, CancelButtonOnlyWithACancelActionAndTitlesFromTheStringTables)
{
    hud->presentAlert(QStringLiteral("Title"), QStringLiteral("Message"), 0, {}, {}, {}, [] {}, nullptr);
    auto *alert = contentOf<QKProgressHUDAlertViewController>(*hud);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->titleLabel()->text(), QStringLiteral("Title"));
    EXPECT_EQ(alert->messageLabel()->text(), QStringLiteral("Message"));
    EXPECT_TRUE(alert->commitButton()->isVisible());
    // Whether an action was given decides the cancel button, not whether a title was given.
    EXPECT_FALSE(alert->cancelButton()->isVisible());
    EXPECT_EQ(alert->commitButton()->title(), QStringLiteral("OK"));

    hud->presentAlert(QString(), QString(), 0, {}, [] {}, {}, {}, nullptr);
    // The earlier alert has been replaced, so its content pointer must not be used again.
    alert = contentOf<QKProgressHUDAlertViewController>(*hud);
    EXPECT_TRUE(alert->cancelButton()->isVisible());
    // The commit button stays even without an action of its own, so that the alert can be
    // answered.
    EXPECT_TRUE(alert->commitButton()->isVisible());
    EXPECT_EQ(alert->cancelButton()->title(), QStringLiteral("Cancel"));
    EXPECT_EQ(alert->titleLabel()->text(), QString());

    hud->presentAlert(QString(), QString(), 0, QStringLiteral("Later"), [] {}, QStringLiteral("Install"), {}, nullptr);
    alert = contentOf<QKProgressHUDAlertViewController>(*hud);
    EXPECT_EQ(alert->cancelButton()->title(), QStringLiteral("Later"));
    EXPECT_EQ(alert->commitButton()->title(), QStringLiteral("Install"));

    LanguageBundle::setLanguage(QStringLiteral("zh-Hans"));
    // The language is read when an alert is presented, so the switch shows in the next one without
    // a restart. TearDown puts the language back.
    hud->presentAlert(QString(), QString(), 2, {}, [] {}, {}, {}, nullptr);
    alert = contentOf<QKProgressHUDAlertViewController>(*hud);
    EXPECT_EQ(alert->cancelButton()->title(), QStringLiteral("取消"));
    EXPECT_EQ(alert->commitButton()->title(), QStringLiteral("确定"));
    hud->dismissHUD();
}

TEST_F(ProgressHUDTest, AClickClosesTheHudThenRunsItsActionOnce)
{
    int commits = 0;
    int cancels = 0;
    bool closedBeforeAction = false;
    hud->presentAlert(QStringLiteral("Quit?"), QString(), 0, {}, [&] { ++cancels; }, {},
                      [&] {
                          ++commits;
                          // Read inside the action: by then the HUD has already let go of its
                          // window, which leaves the action free to present something new.
                          closedBeforeAction = hud->contentWindowController() == nullptr;
                      },
                      nullptr);
    auto *alert = contentOf<QKProgressHUDAlertViewController>(*hud);
    QPointer<QKProgressHUDWindowController> window = hud->contentWindowController();
    clickAndSettle(alert->commitButton());
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(cancels, 0);
    EXPECT_TRUE(closedBeforeAction);
    // After the click the window may be hidden with its deletion still pending; the delivery of
    // deferred deletions below must free it.
    EXPECT_TRUE(!window || !window->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());

    // The counters run on from the first alert, so commits staying at 1 shows that cancelling did
    // not run the commit action as well.
    hud->presentAlert(QString(), QString(), 0, {}, [&] { ++cancels; }, {}, [&] { ++commits; }, nullptr);
    clickAndSettle(contentOf<QKProgressHUDAlertViewController>(*hud)->cancelButton());
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(hud->contentWindowController(), nullptr);
}

TEST_F(ProgressHUDTest, AnActionThatOpensAnotherHudLeavesItOnScreen)
{
    // Builds an alert whose commit action presents a loading panel on the same HUD, so the new
    // panel appears while the old alert is still handling its answer.
    const auto retryAlert = [this] {
        hud->presentAlert(QStringLiteral("Export failed"), QString(), 2, {}, {}, QStringLiteral("Retry"),
                          [this] { hud->presentLoading(QStringLiteral("Retrying"), nullptr); }, nullptr);
        return contentOf<QKProgressHUDAlertViewController>(*hud);
    };
    clickAndSettle(retryAlert()->commitButton());
    auto *loading = contentOf<QKProgressHUDLoadingViewController>(*hud);
    ASSERT_NE(loading, nullptr);
    // The alert must not close the loading panel as part of its own closing, and must not stay
    // visible beside it.
    ASSERT_EQ(hudWindowsOnScreen().size(), 1);
    EXPECT_EQ(loading->messageLabel()->text(), QStringLiteral("Retrying"));

    // A late second answer of the old alert, before it is gone, must not close the new HUD.
    QKProgressHUDAlertViewController *alert = retryAlert();
    // Called directly, without going through the event loop. That keeps the old alert alive for
    // the calls below, since its deletion is deferred.
    alert->clickCommit();
    // Both actions are dropped once one has been answered, so a repeated answer finds nothing to
    // run.
    EXPECT_FALSE(alert->hasCommitAction());
    EXPECT_FALSE(alert->hasCancelAction());
    loading = contentOf<QKProgressHUDLoadingViewController>(*hud);
    ASSERT_NE(loading, nullptr);
    alert->clickCommit();
    alert->clickCancel();
    alert->closeWindow();
    // Lets work queued by the late calls run before the check. The old alert may be gone after
    // this and must not be touched.
    ASSERT_TRUE(test_marks::runPosted());
    EXPECT_EQ(contentOf<QKProgressHUDLoadingViewController>(*hud), loading);
    ASSERT_EQ(hudWindowsOnScreen().size(), 1);
}

TEST_F(ProgressHUDTest, OnlyAlertsOfferACloseControl)
{
    hud->presentProgress(0.2, QString(), nullptr);
    QKTitleBarView *titleBar = hud->contentWindowController()->titleBarView();
    EXPECT_FALSE(titleBar->closeButton()->isVisible());
    // Disabled as well as invisible, so the control does not answer by another route either.
    EXPECT_FALSE(titleBar->closeButton()->isEnabled());

    hud->presentLoading(QString(), nullptr);
    // Each kind of panel brings its own window, so the title bar has to be fetched again.
    titleBar = hud->contentWindowController()->titleBarView();
    EXPECT_FALSE(titleBar->closeButton()->isVisible());

    int commits = 0;
    hud->presentAlert(QString(), QString(), 0, {}, {}, {}, [&] { ++commits; }, nullptr);
    titleBar = hud->contentWindowController()->titleBarView();
    ASSERT_TRUE(titleBar->closeButton()->isVisible());
    EXPECT_TRUE(titleBar->closeButton()->isEnabled());
    // Closing the alert by its control runs no action and leaves the HUD idle.
    titleBar->closeButton()->click();
    // The close may arrive on a later turn of the event loop, so both the HUD's own state and the
    // screen are polled.
    ASSERT_TRUE(waitFor([&] { return hud->contentWindowController() == nullptr && hudWindowsOnScreen().isEmpty(); }));
    EXPECT_EQ(commits, 0);
}

TEST_F(ProgressHUDTest, WithNoWindowAtAllTheHudIsModalToTheApplication)
{
    // Removes the fallback, so neither the call nor the settings supply a window.
    QKKitSettings::setDefaultWindowProvider(nullptr);
    hud->presentLoading(QString(), nullptr);
    QKProgressHUDWindowController *window = hud->contentWindowController();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->parentWidget(), nullptr);
    // With no parent there is no single window to block, so the panel blocks the whole
    // application.
    EXPECT_EQ(window->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(hud->presentWindow(), nullptr);
    hud->dismissHUD();
    // The pointer is still usable here because the dismissed panel is deleted later, not inside
    // dismissHUD().
    EXPECT_FALSE(window->isVisible());
}

TEST_F(ProgressHUDTest, ChildWindowStyleVeilsThePresentWindowUntilTheHudGoes)
{
    hud->setPreferredStyle(QKProgressHUD::ChildWindowStyle);
    hud->presentLoading(QString(), nullptr);
    QKProgressHUDWindowController *window = hud->contentWindowController();
    // This style does not rely on modality: the mask over the window and its disabled close button
    // do the blocking instead.
    EXPECT_EQ(window->windowModality(), Qt::NonModal);
    QKProgressHUDMaskView *mask = hud->maskView();
    EXPECT_EQ(mask->parentWidget(), mainWindow);
    EXPECT_TRUE(mask->isVisible());
    // The mask spans the full window, title bar included, not just the content area.
    EXPECT_EQ(mask->geometry(), mainWindow->rect());
    EXPECT_FALSE(mainWindow->titleBarView()->closeButton()->isEnabled());

    hud->dismissHUD();
    EXPECT_FALSE(mask->isVisible());
    EXPECT_TRUE(mainWindow->titleBarView()->closeButton()->isEnabled());

    // Closing the HUD window itself restores the window too.
    hud->presentAlert(QString(), QString(), 0, {}, {}, {}, {}, nullptr);
    EXPECT_TRUE(mask->isVisible());
    // Closes the panel without going through dismissHUD(), so the mask has to be removed and the
    // close button enabled from the window's own close.
    hud->contentWindowController()->close();
    EXPECT_FALSE(mask->isVisible());
    EXPECT_TRUE(mainWindow->titleBarView()->closeButton()->isEnabled());
    EXPECT_EQ(hud->contentWindowController(), nullptr);
}

TEST_F(ProgressHUDTest, ThePresentWindowMayGoWhileTheHudStands)
{
    // The same HUD goes through both styles, so state left from the first round would show in the
    // second.
    for (const qint64 style : {QKProgressHUD::SheetStyle, QKProgressHUD::ChildWindowStyle}) {
        auto *window = new QVAlertNibWindowController;
        window->showWindow();
        hud->setPreferredStyle(style);
        hud->presentProgress(0.4, QString(), window);
        // The panel is a child of this window and is destroyed with it, so the HUD must drop its
        // pointer instead of keeping one to freed memory.
        delete window;
        EXPECT_EQ(hud->contentWindowController(), nullptr) << style;
        hud->presentProgress(0.5, QString(), nullptr);
        // The vanished window is not remembered: the next presentation without a window falls back
        // to the default.
        EXPECT_EQ(hud->contentWindowController()->parentWidget(), mainWindow) << style;
        hud->dismissHUD();
    }
}

// A progress that can be stopped is stopped when its window goes otherwise than by the HUD
// (the window manager's close reaches the window as close()); the HUD's own dismissal, or
// another HUD taking its place, stops nothing.
TEST_F(ProgressHUDTest, AProgressWhoseWindowIsClosedFromOutsideStopsItsWork)
{
    // The four ways a progress panel can go. The first two come from outside the HUD and count as
    // a stop; the last two are the HUD's own doing.
    enum class End { WindowClosed, PresentWindowGone, Dismissed, Replaced };
    struct Case {
        const char *name;
        End end;
        int cancels;
    };
    const Case cases[] = {{"its window closed", End::WindowClosed, 1},
                          {"the window under it gone", End::PresentWindowGone, 1},
                          {"dismissed by the HUD", End::Dismissed, 0},
                          {"replaced by an alert", End::Replaced, 0}};
    for (const qint64 style : {QKProgressHUD::SheetStyle, QKProgressHUD::ChildWindowStyle}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (style == QKProgressHUD::SheetStyle ? " (sheet)" : " (child)"));
            auto *window = new QVAlertNibWindowController;
            window->showWindow();
            hud->setPreferredStyle(style);
            // Declared anew for each case, so the count covers one panel.
            int cancels = 0;
            // As a real cancel does: the work stops and takes its HUD down.
            hud->presentProgress(0.2, QString(), window, [&] {
                ++cancels;
                // This calls back into the HUD while it is still dealing with the closed window.
                // The cancel action has to be released before it is run, or this dismissal could
                // start it again.
                hud->dismissHUD();
            });
            // Watches the panel without owning it, since in one case it is destroyed together with
            // the window under it.
            QPointer<QKProgressHUDWindowController> hudWindow = hud->contentWindowController();
            ASSERT_TRUE(hudWindow);
            switch (c.end) {
            case End::WindowClosed:
                hudWindow->close();
                break;
            case End::PresentWindowGone:
                // No close is sent to the panel on this path, so the cancel must also be triggered
                // by the panel's destruction.
                delete window;
                break;
            case End::Dismissed:
                hud->dismissHUD();
                break;
            case End::Replaced:
                // Uses the same window, so the change of panel is the only thing that could
                // trigger the cancel.
                hud->presentAlert(QString(), QString(), 0, {}, {}, {}, {}, window);
                break;
            }
            EXPECT_EQ(cancels, c.cancels);
            // A later report of work that was stopped would show a new bar: the owner stops reporting.
            hud->dismissHUD();
            EXPECT_EQ(cancels, c.cancels) << "the cancel ran again";
            // How soon the panel is freed depends on how it went, so both a deleted and a merely
            // closed panel are accepted.
            EXPECT_TRUE(hudWindow.isNull() || hudWindow->isClosed());
            // In that case the window was already deleted above, and a second delete would be
            // undefined behaviour.
            if (c.end != End::PresentWindowGone)
                delete window;
        }
    }
    // Without a cancel action a progress closed from outside simply goes.
    hud->presentProgress(0.2, QString(), nullptr);
    hud->contentWindowController()->close();
    EXPECT_EQ(hud->contentWindowController(), nullptr);
}

TEST_F(ProgressHUDTest, ClassFunctionsActOnTheSharedHud)
{
    // The shared HUD outlives the test, unlike the fixture's own, so what is left on it would
    // carry over to later tests.
    QKProgressHUD &shared = QKProgressHUD::sharedInstance();
    QKProgressHUD::showProgress(0.25, QStringLiteral("Installing"));
    ASSERT_NE(contentOf<QKProgressHUDProgressViewController>(shared), nullptr);
    // No message and no window are needed: the panel from the call before is reused and just moves
    // to 0.75.
    QKProgressHUD::showProgress(0.75);
    EXPECT_DOUBLE_EQ(contentOf<QKProgressHUDProgressViewController>(shared)->progressBar()->floatValue(), 0.75);

    int commits = 0;
    QKProgressHUD::showErrorAlertWithTitle(QStringLiteral("Failed"), QStringLiteral("Disk full"), [&] { ++commits; });
    auto *alert = contentOf<QKProgressHUDAlertViewController>(shared);
    ASSERT_NE(alert, nullptr);
    // The error function fixes the alert type, so callers pass texts and an action alone. With no
    // cancel action it offers a single button.
    EXPECT_EQ(alert->alertType(), quint64(QKProgressHUD::AlertTypeError));
    EXPECT_FALSE(alert->cancelButton()->isVisible());
    clickAndSettle(alert->commitButton());
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(shared.contentWindowController(), nullptr);

    QKProgressHUD::showLoading();
    EXPECT_NE(contentOf<QKProgressHUDLoadingViewController>(shared), nullptr);
    // Leaves the shared HUD idle before the fixture deletes the main window under it.
    QKProgressHUD::dismiss();
    EXPECT_EQ(shared.contentWindowController(), nullptr);
}

} // namespace
