#include "platform/desktop/DesktopSession.h"
#include "platform/desktop/FileManagerReveal.h"
#include "platform/desktop/SoundServerProbe.h"
#include "platform/desktop/X11Displays.h"
#include "support/test_support.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QScreen>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(X11Displays, TheTestDisplayIsOneOutputMatchingItsScreen)
{
    const QList<X11Displays::Output> outputs = X11Displays::outputs();
    ASSERT_FALSE(outputs.isEmpty());
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const quint32 id = X11Displays::displayIdForScreen(screen);
    // 0 is the id of no display: a real screen must not get it, and looking it up below gives
    // null.
    EXPECT_NE(id, 0u);
    EXPECT_EQ(X11Displays::mainDisplayId(), id);
    EXPECT_EQ(X11Displays::mainScreen(), screen);
    EXPECT_EQ(X11Displays::screenForDisplayId(id), screen);
    EXPECT_EQ(X11Displays::screenForDisplayId(0), nullptr);
    // Qt gives the screen's geometry in device-independent pixels and the output's is in physical
    // ones. At a ratio of 2, a screen of 960x540 would match an output of 1920x1080.
    EXPECT_EQ(outputs.first().geometry.size(), screen->geometry().size() * screen->devicePixelRatio());
}

TEST(DesktopSession, WaylandIsRecognisedByEitherVariable)
{
    // Holds only if the tests start in an environment that does not already announce Wayland.
    EXPECT_FALSE(DesktopSession::isWaylandSession());
    // The capital letter checks that the session type is compared without regard to case.
    qputenv("XDG_SESSION_TYPE", "Wayland");
    EXPECT_TRUE(DesktopSession::isWaylandSession());
    // The type names X11 again, so WAYLAND_DISPLAY alone has to decide the next result.
    qputenv("XDG_SESSION_TYPE", "x11");
    qputenv("WAYLAND_DISPLAY", "wayland-1");
    EXPECT_TRUE(DesktopSession::isWaylandSession());
    qunsetenv("WAYLAND_DISPLAY");
}

TEST(SoundServerProbe, ConnectsToTheRunningServerAndNotToADeadOne)
{
    QString failure;
    EXPECT_TRUE(SoundServerProbe::canConnect(&failure)) << failure.toStdString();
    // PULSE_SERVER takes the place of the client's default server. The socket path lies in a new
    // folder where nothing listens, so the connection has to fail and give a reason.
    qputenv("PULSE_SERVER", QByteArray("unix:") +
                                testing_support::makeTempDir(QStringLiteral("dead-pulse")).toUtf8() + "/native");
    EXPECT_FALSE(SoundServerProbe::canConnect(&failure));
    EXPECT_FALSE(failure.isEmpty());
    qunsetenv("PULSE_SERVER");
}

// Stands in for the desktop's file manager on the test session bus.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    // The name and parameter types have to match the D-Bus method, because the slot is exported by
    // its signature. The second argument is not used here.
    void ShowItems(const QStringList &uris, const QString &)
    {
        shown = uris;
    }
};

TEST(FileManagerReveal, AsksTheFileManagerToSelectTheFiles)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "no session bus";
    // A private connection, so the call really crosses the bus.
    QDBusConnection service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-fm"));
    FakeFileManager fake;
    // The object goes on the bus before the name is claimed, so whoever finds the name also finds
    // the object behind it.
    ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake,
                                       QDBusConnection::ExportAllSlots));
    if (!service.registerService(QStringLiteral("org.freedesktop.FileManager1")))
        GTEST_SKIP() << "another file manager owns the name";

    const QString folder = testing_support::makeTempDir(QStringLiteral("reveal"));
    // The space in the first name checks that paths are encoded as URIs and come back unchanged.
    // The files themselves are not created.
    const QStringList paths = {folder + QStringLiteral("/one clip.mov"), folder + QStringLiteral("/two.mov")};
    std::optional<FileManagerReveal::Outcome> outcome;
    FileManagerReveal::showItems(paths, [&](FileManagerReveal::Outcome how) { outcome = how; });
    ASSERT_TRUE(testing_support::waitFor([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, FileManagerReveal::Outcome::Selected);
    ASSERT_EQ(fake.shown.size(), 2);
    EXPECT_EQ(QUrl(fake.shown.at(0)).toLocalFile(), paths.at(0));
    EXPECT_EQ(QUrl(fake.shown.at(1)).toLocalFile(), paths.at(1));
    // Gives the name back, because the next test skips itself when the name has an owner.
    service.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-fm"));
}

// On a desktop with neither a file manager on the bus nor xdg-open, the caller learns that
// nothing could show the file (so that it can tell the user where the file is).
TEST(FileManagerReveal, WithoutAFileManagerOrAnOpenerTheCallerIsToldSo)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1")))
        GTEST_SKIP() << "a file manager owns the name";
    const QByteArray path = qgetenv("PATH");
    // With only an empty folder on the search path, xdg-open cannot be found by name.
    qputenv("PATH", testing_support::makeTempDir(QStringLiteral("no-opener")).toUtf8());
    const QString folder = testing_support::makeTempDir(QStringLiteral("reveal"));
    std::optional<FileManagerReveal::Outcome> outcome;
    FileManagerReveal::showItems({folder + QStringLiteral("/log.zip")}, [&](FileManagerReveal::Outcome how) { outcome = how; });
    const bool answered = testing_support::waitFor([&] { return outcome.has_value(); });
    // The path is restored before the assertions: a failed ASSERT leaves the test at once and
    // would keep the empty folder in place for the rest of the process.
    qputenv("PATH", path);
    ASSERT_TRUE(answered);
    EXPECT_EQ(*outcome, FileManagerReveal::Outcome::NoFolderOpener);
}

} // namespace

#include "desktop_probes_test.moc"
