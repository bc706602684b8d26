// What the recorded-files window tells when the desktop lacks a helper, a rename by the
// Return key, and a file changed on disk.
#include "window_test_support.h"

#include "library/RecordRenameViewController.h"
#include "platform/core/FolderWatch.h"
#include "shell/UrlOpener.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKTextField.h"
#include "uikit/ZXLocalization.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

using namespace library_testing;

namespace {

// The environment of a desktop without helpers: PATH holds only the given programs (shell
// scripts written into a folder of the test's own), and BROWSER is unset. Put back on
// destruction.
class BareDesktop
{
public:
    explicit BareDesktop(const QMap<QString, QByteArray> &programs = {})
        : m_path(qgetenv("PATH")), m_browser(qgetenv("BROWSER")), m_hadBrowser(qEnvironmentVariableIsSet("BROWSER"))
    {
        const QString folder = testing_support::makeTempDir(QStringLiteral("bare-desktop"));
        for (auto it = programs.begin(); it != programs.end(); ++it) {
            QFile script(folder + QLatin1Char('/') + it.key());
            EXPECT_TRUE(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\n" + it.value() + "\n");
            script.close();
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        qputenv("PATH", QFile::encodeName(folder));
        qunsetenv("BROWSER");
    }
    ~BareDesktop()
    {
        qputenv("PATH", m_path);
        if (m_hadBrowser)
            qputenv("BROWSER", m_browser);
    }

private:
    QByteArray m_path;
    QByteArray m_browser;
    bool m_hadBrowser;
};

class RecordFilesOutcomesTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        dismissAlert();
        RecordFilesWindowController::setBrowserLauncher({});
        QKKitSettings::reset();
    }
    QString awaitMessage()
    {
        EXPECT_TRUE(testing_support::waitFor([] { return !shownMessage().isEmpty(); }, std::chrono::seconds(15)));
        return shownMessage();
    }

    LibraryTestHome home;
};

TEST_F(RecordFilesOutcomesTest, RevealWithoutAFileManagerOrAnOpenerSaysWhy)
{
    if (QDBusConnection::sessionBus().isConnected()
        && QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1")))
        GTEST_SKIP() << "a file manager answers on this bus";
    RecordFileModelPtr clip = home.addRecording(QStringLiteral("holiday.mp4"), minutesAgo(1));
    RecordFilesWindowController window;
    awaitLoaded(window);
    window.show();
    selectRows(window, {0});
    const BareDesktop bare;
    window.openFileFolderAction();
    EXPECT_EQ(awaitMessage(), qk::formatLocalized(ZXLocalizedString(QStringLiteral("record_files_error_reveal_no_helper")),
                                                  {QStringLiteral("holiday.mp4")}));
}

TEST_F(RecordFilesOutcomesTest, OtherSiteWithoutABrowserSaysSoEvenWhenAHelperStarts)
{
    RecordFilesWindowController window;
    awaitLoaded(window);
    window.show();
    // A helper that only looks for a browser starts, finds none and fails: no success.
    const BareDesktop bare({{QStringLiteral("sensible-browser"), "echo 'no browser' >&2; exit 1"}});
    window.handleUploadMenuSelection(ZXLocalizedString(QStringLiteral("record_files_upload_userdefine")));
    EXPECT_EQ(awaitMessage(), ZXLocalizedString(QStringLiteral("record_files_error_no_browser")));
}

TEST_F(RecordFilesOutcomesTest, ASiteWithoutABrowserIsToldAsAMissingBrowser)
{
    UrlOpener::install();
    RecordFilesWindowController window;
    awaitLoaded(window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 30000));
    const BareDesktop bare;
    window.handleUploadMenuSelection(QStringLiteral("YouTube"));
    const QString message = awaitMessage();
    // Over the list the site was chosen from, not over another window.
    ASSERT_NE(QKProgressHUD::sharedInstance().contentWindowController(), nullptr);
    EXPECT_EQ(QKProgressHUD::sharedInstance().contentWindowController()->presentWindow(), window.window());
    EXPECT_EQ(message, qk::formatLocalized(ZXLocalizedString(QStringLiteral("open_url_no_browser_desc")),
                                           {QStringLiteral("https://www.youtube.com/")}));
    EXPECT_NE(message, qk::formatLocalized(ZXLocalizedString(QStringLiteral("open_url_failed_desc")),
                                           {QStringLiteral("https://www.youtube.com/")}))
        << "an https page is a web page";
}

// Return in the name field commits once: the file is renamed and no failure follows.
TEST_F(RecordFilesOutcomesTest, ReturnInTheRenameSheetRenamesOnce)
{
    RecordFileModelPtr clip = home.addRecording(QStringLiteral("20240101_120000.mp4"), minutesAgo(1));
    RecordFilesWindowController window;
    awaitLoaded(window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30000));
    QSignalSpy finished(&window, &RecordFilesWindowController::renameFinished);
    window.renameFileAtIndex(0);
    RecordRenameViewController *dialog = window.renameController();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(testing_support::waitFor([&] { return dialog->isVisible(); }));
    dialog->inputTextField()->setText(QStringLiteral("new name"));
    // The key as the person presses it: to the focused field, from where it goes up to the sheet.
    QTest::keyClick(dialog->inputTextField(), Qt::Key_Return);
    ASSERT_TRUE(testing_support::waitFor([&] { return !finished.isEmpty(); }, std::chrono::seconds(15)));
    EXPECT_TRUE(finished.first().first().toBool());
    // Whatever a second commit would have done has been through the database and back by now.
    deliverDataChanges();
    deliverDataChanges();
    EXPECT_EQ(finished.size(), 1);
    EXPECT_EQ(shownAlert(), nullptr) << shownMessage().toStdString();
    EXPECT_TRUE(QFile::exists(home.recordings + QStringLiteral("/new name.mp4")));
    EXPECT_EQ(rowNames(window), QStringList{QStringLiteral("new name.mp4")});
}

// A file replaced on disk since its row was written: the list shows its size now.
TEST_F(RecordFilesOutcomesTest, TheListShowsTheSizeOfAFileChangedOnDisk)
{
    RecordFileModelPtr clip = home.addRecording(QStringLiteral("clip.mp4"), minutesAgo(1), 2048);
    QFile file(clip->filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray(5 * 1000 * 1000, 'y'));
    file.close();
    RecordFilesWindowController window;
    awaitLoaded(window);
    ASSERT_TRUE(testing_support::waitFor([&] {
        deliverDataChanges();
        return window.listDataArray().first()->fileSize() == 5 * 1000 * 1000;
    }, std::chrono::seconds(20)));
    EXPECT_EQ(window.cellAtRow(0)->sizeLabel()->text(), window.listDataArray().first()->sizeString());
    EXPECT_EQ(home.database()->getDataWithFileId(clip->fileId()).row->fileSize(), 5 * 1000 * 1000);
}

// While the list stays open and in front, a file that grows, is rewritten or is replaced
// shows its new size, without the window being activated again.
TEST_F(RecordFilesOutcomesTest, TheShownSizeFollowsTheFileWhileTheListIsOpen)
{
    enum class Change { Grows, RewrittenInPlace, ReplacedByAnother };
    struct Case {
        const char *name;
        Change change;
        qint64 bytes; // the file's size afterwards
    };
    const Case cases[] = {{"grows", Change::Grows, 3 * 1000 * 1000},
                          {"grows again", Change::Grows, 4 * 1000 * 1000},
                          {"is rewritten in place, smaller", Change::RewrittenInPlace, 1500 * 1000},
                          {"is replaced by another file", Change::ReplacedByAnother, 7 * 1000 * 1000}};
    RecordFileModelPtr clip = home.addRecording(QStringLiteral("clip.mp4"), minutesAgo(1), 2048);
    RecordFilesWindowController window;
    QSignalSpy watched(window.folderWatch(), &FolderWatch::foldersWatched);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 30000));
    awaitLoaded(window);
    ASSERT_TRUE(testing_support::waitFor([&] { return !watched.isEmpty(); }));
    deliverDataChanges();
    ASSERT_EQ(window.listDataArray().first()->fileSize(), 2048);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(clip->filePath());
        switch (c.change) {
        case Change::Grows:
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write(QByteArray(c.bytes - file.size(), 'g'));
            break;
        case Change::RewrittenInPlace:
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QByteArray(c.bytes, 'r'));
            break;
        case Change::ReplacedByAnother: {
            // Written aside, then moved over the old file at once, as a saving program does.
            const QString aside = home.recordings + QStringLiteral("/.clip.mp4.part");
            QFile other(aside);
            ASSERT_TRUE(other.open(QIODevice::WriteOnly));
            other.write(QByteArray(c.bytes, 'n'));
            other.close();
            ASSERT_EQ(std::rename(QFile::encodeName(aside).constData(), QFile::encodeName(clip->filePath()).constData()), 0);
            break;
        }
        }
        file.close();
        EXPECT_TRUE(testing_support::waitFor([&] {
            return window.listDataArray().first()->fileSize() == c.bytes
                   && window.cellAtRow(0)->sizeLabel()->text() == window.listDataArray().first()->sizeString();
        }));
        EXPECT_EQ(home.database()->getDataWithFileId(clip->fileId()).row->fileSize(), c.bytes);
        EXPECT_TRUE(window.isActiveWindow());
    }
}

} // namespace
