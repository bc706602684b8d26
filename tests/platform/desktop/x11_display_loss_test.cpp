// What ends the process when Qt reports that its X connection broke: the application's own
// end runs first, and an exit() that Qt makes while that end is under way (it met the broken
// connection again) is cut short instead of running the static destructors. Each case runs
// in a child process of its own.
#include "platform/desktop/X11DisplayLoss.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

constexpr int kEnded = 7;
constexpr int kCutShort = 42;

void reportTheBreak() { qWarning("The X11 connection broke (error 1). Did the X11 server die?"); }

} // namespace

TEST(X11DisplayLossDeathTest, TheApplicationsEndRunsOnceWhenQtReportsTheBreak)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            X11DisplayLoss::whenLost([] { std::_Exit(kEnded); }, [] { std::_Exit(kCutShort); });
            qWarning("Some other warning of the X11 plug-in");
            reportTheBreak();
            std::_Exit(0);
        },
        testing::ExitedWithCode(kEnded), "");
}

TEST(X11DisplayLossDeathTest, AnExitMadeWhileTheEndIsUnderWayIsCutShort)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Qt's exit(1), made from an event loop turned within the end, stands in for it here.
    EXPECT_EXIT(
        {
            X11DisplayLoss::whenLost([] { std::exit(1); }, [] { std::_Exit(kCutShort); });
            reportTheBreak();
            std::_Exit(0);
        },
        testing::ExitedWithCode(kCutShort), "");
}

TEST(X11DisplayLossDeathTest, WithoutTheBreakNothingEnds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            X11DisplayLoss::whenLost([] { std::_Exit(kEnded); }, [] { std::_Exit(kCutShort); });
            qWarning("The X11 plug-in has something else to say");
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}
