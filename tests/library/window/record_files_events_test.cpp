// The recorded-files window's usage events as the analytics server receives them: one
// per file operation with its fixed value, and the upload site chosen.
#include "window_test_support.h"

#include "shell/analytics_capture.h"
#include "uikit/QKButton.h"
#include "uikit/QKKitSettings.h"
#include "uikit/QKMenu.h"
#include "uikit/QKStyledButtons.h"

#include <QDesktopServices>
#include <QUrl>

#include <gtest/gtest.h>

using namespace library_testing;
using analytics_capture::AnalyticsCapture;
using analytics_capture::expectEvent;

namespace {

// The two event names these tests read; sentValues asks the capture for both and then keeps one.
const QString kFileOperate = QStringLiteral("mvVideoProcess");
const QString kUpload = QStringLiteral("mvClickUploadVideo");

// Takes the desktop's file URLs (the player, the folder) so that nothing opens.
class FileUrlSink : public QObject
{
    Q_OBJECT
public:
    // The handler is found by the slot's name, so renaming "open" or taking it out of the slots
    // would break this without a compile error.
    FileUrlSink() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    // The registration refers to this object and must end with it.
    ~FileUrlSink() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
public slots:
    void open(const QUrl &) {}
};

// Lets the window's real actions run while their effects on the desktop are replaced: the editor,
// the browser and web links here, file links through the sink. What remains to observe is the
// events.
class RecordFilesEventsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(capture.isValid());
        RecordFilesWindowController::setEditorOpener([](const QUrl &) {});
        // Reports a browser that started, so the user-defined site does not end in an error
        // message.
        RecordFilesWindowController::setBrowserLauncher([] { return true; });
        QKKitSettings::setUrlOpener([](const QUrl &) {});
    }
    void TearDown() override
    {
        dismissAlert();
        // The hooks are static and outlive the window, so an empty function puts each back before
        // another test runs.
        RecordFilesWindowController::setEditorOpener({});
        RecordFilesWindowController::setBrowserLauncher({});
        QKKitSettings::reset();
    }

    // The values of the events of that name sent since the mark, each checked for its
    // one key.
    QStringList sentValues(const QString &event, const QString &key) const
    {
        QStringList values;
        for (const auto &sent : capture.sent({kFileOperate, kUpload})) {
            if (sent.name != event)
                continue;
            const QString value = sent.properties.value(key).toString();
            // The expected value is the one just read from the event, so this checks the event's
            // form; comparing the value is left to the caller.
            expectEvent(sent, event, {{key, value}});
            values << value;
        }
        return values;
    }

    // One capture serves the whole process, which is why each step sets a mark before it acts.
    AnalyticsCapture &capture = AnalyticsCapture::shared();
    LibraryTestHome home;
    FileUrlSink urls;
};

} // namespace

TEST_F(RecordFilesEventsTest, EachFileOperationSendsItsValue)
{
    home.addRecording(QStringLiteral("a.mp4"), minutesAgo(1));
    home.addRecording(QStringLiteral("b.mp4"), minutesAgo(2));
    RecordFilesWindowController window;
    awaitLoaded(window);
    window.show();
    ASSERT_TRUE(testing_support::waitFor([&] { return window.isVisible(); }));

    struct Case
    {
        const char *name;
        QList<int> selected;
        std::function<void()> act;
        const char *value; // null: no event
    };
    // The cases run in turn on one window. Opening the folder and deleting send their value even
    // with nothing selected, whereas playing sends nothing then. A double click has its own value
    // and does not count as the play button.
    const Case cases[] = {
        {"play button", {0}, [&] { window.playButton()->click(); }, "播放"},
        {"edit button", {1}, [&] { window.editButton()->click(); }, "剪辑"},
        {"folder button", {0, 1}, [&] { window.folderButton()->click(); }, "打开文件夹"},
        {"folder without selection", {}, [&] { window.openFileFolderAction(); }, "打开文件夹"},
        {"double click", {0}, [&] { emit window.listTableView()->itemDoubleClicked(window.listTableView()->item(0)); },
         "双击"},
        {"right click", {0}, [&] { window.rightClickAction(); }, nullptr},
        {"play without selection", {}, [&] { window.playFileAction(); }, nullptr},
        {"rename button",
         {1},
         [&] {
             // The sheet has to be visible before it is cancelled; cancelling keeps the name and
             // leaves the window free for the next case. A failed assertion in here leaves only
             // the lambda, not the test.
             window.cellAtRow(1)->renameButton()->click();
             ASSERT_TRUE(testing_support::waitFor(
                 [&] { return window.renameController() && window.renameController()->isVisible(); }));
             window.renameController()->clickCancel();
         },
         "重命名"},
        {"delete without selection", {}, [&] { window.deleteFileAction(); }, "删除"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Selected before the mark, so that only the action itself is measured.
        selectRows(window, c.selected);
        ASSERT_TRUE(capture.mark());
        c.act();
        dismissAlert();
        // That no event came can be told only after sending has settled.
        ASSERT_GE(capture.settle(), 0);
        // The whole list is compared, so an event sent twice fails as well.
        EXPECT_EQ(sentValues(kFileOperate, QStringLiteral("mac_operate_choose")),
                  c.value ? QStringList{QString::fromUtf8(c.value)} : QStringList());
    }
}

TEST_F(RecordFilesEventsTest, TheUploadMenuSendsTheSiteKeyOrSafari)
{
    struct Case
    {
        const char *language;
        int row; // in the menu
        const char *value;
    };
    // The rows follow the order of the site keys. The last one, row 1 in English and row 5 in
    // Chinese, is the user-defined site and sends "Safari" in place of its key.
    const Case cases[] = {
        {"en", 0, "Youtube"},   {"en", 1, "Safari"},     {"zh-Hans", 0, "抖音"},     {"zh-Hans", 1, "bilibili"},
        {"zh-Hans", 2, "腾讯视频"}, {"zh-Hans", 3, "优酷视频"}, {"zh-Hans", 4, "西瓜视频"}, {"zh-Hans", 5, "Safari"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.value);
        // Set before the window is built, so that its menu is made for this language.
        ZXLocalization::standardLocalization().setUserLanguage(QString::fromLatin1(c.language));
        RecordFilesWindowController window;
        awaitLoaded(window);
        window.show();
        ASSERT_TRUE(capture.mark());
        window.uploadButton()->click();
        ASSERT_TRUE(testing_support::waitFor([&] { return window.uploadMenu() != nullptr; }));
        window.uploadMenu()->selectRowAtIndex(c.row); // the choice arrives a moment later
        // Waits for the first event, then lets sending settle, so that a second one would show up
        // in the list compared below.
        ASSERT_TRUE(capture.waitForSent(1, {kUpload}));
        ASSERT_GE(capture.settle(), 0);
        EXPECT_EQ(sentValues(kUpload, QStringLiteral("video_portal")), QStringList{QString::fromUtf8(c.value)});
        // Choosing a site is not a file operation and must not be counted as one.
        EXPECT_TRUE(sentValues(kFileOperate, QStringLiteral("mac_operate_choose")).isEmpty());
    }
}

#include "record_files_events_test.moc"
