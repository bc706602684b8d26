// The window presenter: one secondary window at a time, the countdown that outlives its
// replacement, and the editor's window manager.
#include "shell/AboutWindowController.h"
#include "shell/PopWindowManager.h"
#include "support/test_support.h"
#include "uikit/BaseWindowController.h"
#include "uikit/QKWindowManager.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// The object name is the handle by which a test finds the window again among the application's
// top-level widgets.
class FakeWindow : public BaseWindowController
{
public:
    explicit FakeWindow(QString name) { setObjectName(std::move(name)); resize(200, 120); }
};

// Keeps the completion its factory was given and runs it when a test calls finish(), so the
// countdown ends at a moment the test picks instead of on a timer.
class FakeCountdown : public BaseWindowController
{
public:
    explicit FakeCountdown(std::function<void()> completion) : m_completion(std::move(completion))
    {
        setObjectName(QStringLiteral("countdown"));
        resize(120, 120);
    }
    // The animation's end: the window hides itself and tells its owner.
    void finish()
    {
        hide();
        // Calling an empty std::function throws std::bad_function_call. This unchecked call
        // therefore also tests that the manager hands over something callable when its own caller
        // passed {}.
        m_completion();
    }

private:
    std::function<void()> m_completion;
};

// The factories capture this, so a Presenter has to stay where it was built; a copy's factories
// would still count in the first object. No factory is registered for the About window, which the
// manager shows as the real AboutWindowController.
struct Presenter
{
    PopWindowManager manager;
    // Counts the recorded-files and settings windows; the countdown's factory leaves it alone.
    int made = 0;

    Presenter()
    {
        manager.registerFactory(PopWindowManager::WindowKind::RecordFiles, [this] {
            ++made;
            return std::make_unique<FakeWindow>(QStringLiteral("files"));
        });
        manager.registerFactory(PopWindowManager::WindowKind::AppSettings, [this] {
            ++made;
            return std::make_unique<FakeWindow>(QStringLiteral("settings"));
        });
        manager.registerCountdownFactory([](std::function<void()> completion) {
            return std::make_unique<FakeCountdown>(std::move(completion));
        });
    }
};

} // namespace

TEST(PopWindowManager, OpeningAnotherWindowClosesTheOneOpenedBefore)
{
    Presenter presenter;
    // A QPointer turns null when its widget is destroyed, so the later check tells destruction
    // from mere hiding. No event loop runs in between, so the old window must be gone by the time
    // the next show call returns.
    QPointer<QWidget> files = presenter.manager.showRecordFilesWindow();
    ASSERT_TRUE(files);
    EXPECT_TRUE(files->isVisible());
    EXPECT_EQ(presenter.manager.windowControllerKind(), PopWindowManager::WindowKind::RecordFiles);

    QPointer<QWidget> about = presenter.manager.showAboutWindow();
    ASSERT_TRUE(about);
    EXPECT_TRUE(qobject_cast<AboutWindowController *>(about));
    EXPECT_TRUE(about->isVisible());
    EXPECT_FALSE(files) << "the recorded-files window stays after the About window opened";
    EXPECT_EQ(presenter.manager.windowController(), about.data());

    QPointer<QWidget> settings = presenter.manager.showAppSettingsWindow();
    EXPECT_FALSE(about) << "the About window stays after the settings window opened";
    EXPECT_TRUE(settings && settings->isVisible());
}

TEST(PopWindowManager, ChoosingSettingsTwiceLeavesOneNewSettingsWindow)
{
    Presenter presenter;
    QPointer<QWidget> first = presenter.manager.showAppSettingsWindow();
    QPointer<QWidget> second = presenter.manager.showAppSettingsWindow();
    // The second call builds a new window; raising the first one again would leave the count at 1.
    EXPECT_EQ(presenter.made, 2);
    EXPECT_FALSE(first);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isVisible());
    int visibleSettings = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        visibleSettings += widget->isVisible() && widget->objectName() == QStringLiteral("settings");
    EXPECT_EQ(visibleSettings, 1);
}

TEST(PopWindowManager, TheCountdownReplacesAKeptWindowAndAnEmptyBlockCallsNothing)
{
    Presenter presenter;
    for (auto show : {&PopWindowManager::showAppSettingsWindow, &PopWindowManager::showAboutWindow,
                      &PopWindowManager::showRecordFilesWindow}) {
        QPointer<QWidget> kept = (presenter.manager.*show)();
        // FakeCountdown has no Q_OBJECT, which qobject_cast needs, hence the dynamic_cast.
        auto *countdown = dynamic_cast<FakeCountdown *>(presenter.manager.showCountdownWindowWithCompetition({}));
        ASSERT_TRUE(countdown);
        EXPECT_FALSE(kept);
        EXPECT_EQ(presenter.manager.windowControllerKind(), PopWindowManager::WindowKind::Countdown);
        countdown->finish(); // an empty block: nothing to call, nothing breaks
    }
}

TEST(PopWindowManager, ARunningCountdownOutlivesItsReplacementAndStillCompletes)
{
    Presenter presenter;
    int completions = 0;
    QPointer<FakeCountdown> countdown =
        dynamic_cast<FakeCountdown *>(presenter.manager.showCountdownWindowWithCompetition([&] { ++completions; }));
    ASSERT_TRUE(countdown);
    // The About window becomes the current one, but unlike the other kinds a running countdown
    // must survive being replaced.
    presenter.manager.showAboutWindow();
    ASSERT_TRUE(countdown) << "a running countdown was destroyed when another window opened";
    EXPECT_TRUE(countdown->isVisible());

    countdown->finish();
    EXPECT_EQ(completions, 1);
    // The completion runs inside the countdown's own finish(), where deleting the object at once
    // would pull it from under the call. The wait lets the removal come later, through the event
    // loop.
    EXPECT_TRUE(testing_support::waitFor([&] { return countdown.isNull(); })) << "the finished countdown was kept";
    // The late end of the replaced countdown must not close the window that took its place.
    EXPECT_TRUE(qobject_cast<AboutWindowController *>(presenter.manager.windowController()));
}

TEST(PopWindowManager, AWindowWithoutAFactoryShowsNothingAndKeepsTheCurrentOne)
{
    PopWindowManager manager;
    QPointer<QWidget> about = manager.showAboutWindow();
    // Made after the About window is shown, so that change is not counted and 0 speaks for the two
    // refused calls alone.
    QSignalSpy changed(&manager, &PopWindowManager::windowControllerChanged);
    EXPECT_EQ(manager.showAppSettingsWindow(), nullptr);
    EXPECT_EQ(manager.showCountdownWindowWithCompetition({}), nullptr);
    EXPECT_TRUE(about && about->isVisible());
    EXPECT_EQ(changed.count(), 0);
}

TEST(PopWindowManager, TheEditorsWindowManagerIsTheSameOnEveryCall)
{
    PopWindowManager manager;
    QKWindowManager *first = manager.videoEditWindowManager();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(manager.videoEditWindowManager(), first);
    // Replacing the current window must not take the editor's manager with it.
    manager.showAboutWindow();
    EXPECT_EQ(manager.videoEditWindowManager(), first);
}
