// Values of the virtual device that need no sound server.
#include "sysaudio/VAVirtualDevice.h"

#include <gtest/gtest.h>

TEST(CompanionBundleIDs, FollowTheTableAndTheParallelsPrefix)
{
    struct Case
    {
        QString bundleID;
        QStringList companions;
    };
    // An empty ID and an unlisted one both expect an empty list. The winapp row ends in an
    // arbitrary "x", so it passes by prefix rather than by a whole-ID entry.
    const Case cases[] = {
        {QString(), {}},
        {QStringLiteral("com.parallels.winapp.x"), {QStringLiteral("com.parallels.vm")}},
        {QStringLiteral("com.apple.finder"),
         {QStringLiteral("com.apple.quicklook.ui.helper"), QStringLiteral("com.apple.quicklook.QuickLookUIService")}},
        {QStringLiteral("org.mozilla.nightly"), {QStringLiteral("org.mozilla.plugincontainer")}},
        {QStringLiteral("com.hnc.Discord"), {QStringLiteral("com.hnc.Discord.helper")}},
        {QStringLiteral("com.apple.safari"), {}}, // exact match only
        {QStringLiteral("org.example.player"), {}},
    };
    // List equality is ordered, so Finder's two companions must come back in the order written.
    // EXPECT lets later rows run after a mismatch.
    for (const Case &c : cases)
        EXPECT_EQ(VAVirtualDevice::CompanionBundleIDsOf(c.bundleID), c.companions) << c.bundleID.toStdString();
}
