// The application's window presenter can make every kind of window it is asked for; the
// countdown it makes runs its 3-2-1 and hands over to the recording once.
#include "app/WindowFactories.h"
#include "recordui/controls/CountdownWindowController.h"
#include "library/event_loop_mark.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(WindowFactories, EveryWindowKindCanBeMadeOnceTheApplicationHasRegisteredItsFactories)
{
    // A presenter alone knows only the About window: the check sees what is missing.
    PopWindowManager bare;
    EXPECT_EQ(bare.kindsWithoutFactory(),
              (std::vector<PopWindowManager::WindowKind>{PopWindowManager::WindowKind::RecordFiles,
                                                         PopWindowManager::WindowKind::AppSettings,
                                                         PopWindowManager::WindowKind::Countdown}));

    EXPECT_TRUE(registerWindowFactories().empty());
    for (PopWindowManager::WindowKind kind : PopWindowManager::kAllKinds)
        EXPECT_TRUE(PopWindowManager::defaultManager().hasFactory(kind)) << PopWindowManager::kindName(kind).toStdString();
}

TEST(WindowFactories, TheCountdownShowsAndItsCompletionRunsOnceAfterItHasGone)
{
    registerWindowFactories();
    int completions = 0;
    QWidget *shown = PopWindowManager::defaultManager().showCountdownWindowWithCompetition([&] { ++completions; });
    ASSERT_TRUE(shown) << "the presenter made no countdown";
    auto *countdown = qobject_cast<CountdownWindowController *>(shown);
    ASSERT_TRUE(countdown);
    EXPECT_TRUE(countdown->isVisible());
    EXPECT_EQ(countdown->currentFrame().digit, 3);
    EXPECT_EQ(PopWindowManager::defaultManager().windowControllerKind(), PopWindowManager::WindowKind::Countdown);

    ASSERT_TRUE(testing_support::waitFor([&] { return completions > 0; }, 30s)) << "the countdown never ended";
    EXPECT_FALSE(countdown->isVisible());
    ASSERT_TRUE(testing_support::eventLoopPassed()); // whatever the end posted has come through
    EXPECT_EQ(completions, 1);
}
