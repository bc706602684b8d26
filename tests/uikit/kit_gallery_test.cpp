// The gallery lays out every control of the kit in one window: starting it is a cheap
// check that the controls live together (layouts that never settle, crashes at show).
#include "support/test_support.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

TEST(KitGallery, StartsAndStaysUpUntilClosed)
{
    const QString binary = qEnvironmentVariable("MOVIRA_KIT_GALLERY");
    ASSERT_FALSE(binary.isEmpty());
    QProcess gallery;
    gallery.setProcessChannelMode(QProcess::ForwardedChannels);
    // On the real display: the offscreen platform lays out text differently and hides faults.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    gallery.setProcessEnvironment(environment);
    gallery.start(binary, {});
    ASSERT_TRUE(gallery.waitForStarted());
    EXPECT_FALSE(gallery.waitForFinished(2000)) << "the gallery ended by itself (exit code " << gallery.exitCode()
                                                << ")";
    gallery.terminate();
    ASSERT_TRUE(gallery.waitForFinished(10000));
}
