/*
 * Checks how QKAlertController takes its queued items through a QKAlertView one after another.
 * Adding an item to an empty queue makes it active at once, but its window appears only when the
 * event loop runs. Closing or removing the active item runs its close block and lets the next one
 * follow. The fixture records the names and codes passed on by the close blocks and reads the
 * visible dialogs from the application's top level windows. The tests cover application modal
 * dialogs, sheets bound to a window and timed items.
 */
#include "kit_test_support.h"

#include "uikit/BaseWindowController.h"
#include "uikit/QKAlertController.h"
#include "uikit/QKAlertView.h"
#include "uikit/QVAlertNibViewController.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class DialogQueueTest : public ::testing::Test
{
protected:
    // The settings are static and outlive a test. One test installs a provider that refers to a
    // local window, which must not be called once that window is gone.
    ~DialogQueueTest() override { QKKitSettings::reset(); }

    // An item whose close block counts its runs under `name`.
    QKAlertItemPtr item(const QString &name, QWidget *window = nullptr)
    {
        // The object name is what onScreen() later reports, so it has to differ between the
        // dialogs of one test. Without a window the item becomes a modal dialog, with one it
        // becomes a sheet.
        auto *content = new QVAlertNibViewController;
        content->setObjectName(name);
        content->setTitle(name);
        content->resize(240, 140);
        return QKAlertItem::initWithController(content, window, [this, name](qint64 code) {
            closes << name;
            codes << code;
        });
    }

    // The names of the dialogs on screen now, after pending turns of the event loop.
    QStringList onScreen()
    {
        // Work done in one turn may post events for another, so a single pass could miss a dialog
        // that is about to appear.
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
        QStringList names;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QKDialogWindowController *>(widget);
            // Hidden dialog windows and those without content are left out, so the list holds what
            // a user would see.
            if (dialog && dialog->isVisible() && dialog->contentViewController())
                names << dialog->contentViewController()->objectName();
        }
        return names;
    }

    // Declared before the queue, which keeps a pointer to it. Members are destroyed in reverse
    // order, so the presenter outlives the queue.
    QKAlertView presenter;
    QKAlertController queue{&presenter};
    QStringList closes;
    QList<qint64> codes;
};

TEST_F(DialogQueueTest, QueuedModalDialogsAppearOneAtATimeInOrder)
{
    const auto first = item("first");
    const auto second = item("second");
    const auto third = item("third");
    queue.add(first);
    queue.add(second);
    queue.add(third);
    // The states change inside add(), before the event loop has run, while the window itself needs
    // the turns taken in onScreen().
    EXPECT_EQ(first->state(), QKAlertItem::Active);
    EXPECT_EQ(second->state(), QKAlertItem::Waiting);
    EXPECT_EQ(onScreen(), QStringList({"first"}));
    EXPECT_EQ(presenter.contentWindowController()->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(presenter.contentWindowController()->size(), QSize(240, 140));

    // Closed with its own close control.
    presenter.contentWindowController()->titleBarView()->closeButton()->click();
    EXPECT_EQ(closes, QStringList({"first"}));
    EXPECT_EQ(onScreen(), QStringList({"second"}));

    // Closed by removal.
    queue.remove(second);
    EXPECT_EQ(closes, QStringList({"first", "second"}));
    EXPECT_EQ(onScreen(), QStringList({"third"}));

    // A null item is accepted and leaves the queue as it is; the third dialog is closed by the
    // next call.
    QKAlertController::removeAlertItem(nullptr);
    queue.dismissTop();
    EXPECT_EQ(closes, QStringList({"first", "second", "third"}));
    // The close control, remove() and dismissTop() all report code 0.
    EXPECT_EQ(codes, QList<qint64>({0, 0, 0}));
    EXPECT_TRUE(onScreen().isEmpty());
    EXPECT_TRUE(queue.items().isEmpty());
    // On an empty queue this does nothing.
    queue.dismissTop();
}

TEST_F(DialogQueueTest, RemovedWaitingDialogNeverAppears)
{
    const auto first = item("first");
    const auto waiting = item("waiting");
    const auto last = item("last");
    queue.add(first);
    queue.add(waiting);
    queue.add(last);
    queue.remove(waiting);
    // The item was never active, so its close block does not run and its state stays Waiting to
    // the end.
    EXPECT_TRUE(closes.isEmpty());
    EXPECT_EQ(onScreen(), QStringList({"first"}));
    queue.remove(first);
    EXPECT_EQ(onScreen(), QStringList({"last"}));
    queue.remove(last);
    EXPECT_EQ(closes, QStringList({"first", "last"}));
    EXPECT_EQ(waiting->state(), QKAlertItem::Waiting);
}

TEST_F(DialogQueueTest, RemovingAFinishedDialogClosesNothing)
{
    const auto first = item("first");
    const auto second = item("second");
    queue.add(first);
    queue.add(second);
    queue.remove(first);
    EXPECT_EQ(onScreen(), QStringList({"second"}));

    // The item has already finished. Removing it again must not close the dialog that has taken
    // its place, nor run its close block twice.
    queue.remove(first);
    EXPECT_EQ(onScreen(), QStringList({"second"}));
    EXPECT_EQ(closes, QStringList({"first"}));
    queue.remove(second);
}

TEST_F(DialogQueueTest, DialogRemovedBeforeItsWindowAppearedNeverShows)
{
    const auto first = item("first");
    queue.add(first);
    // The item is active but its window has not been shown yet. Its close block still runs, and
    // the pending show must not bring the window up afterwards.
    queue.remove(first);
    EXPECT_EQ(closes, QStringList({"first"}));
    EXPECT_TRUE(onScreen().isEmpty());
}

TEST_F(DialogQueueTest, ModalDialogIsCentredOnTheMainWindow)
{
    QWidget mainWindow;
    mainWindow.setGeometry(300, 200, 800, 600);
    mainWindow.show();
    QKKitSettings::setDefaultWindowProvider([&mainWindow] { return &mainWindow; });
    queue.add(item("centred"));
    ASSERT_EQ(onScreen(), QStringList({"centred"}));
    // Both sides use the frame geometry, so that window decorations are counted for the dialog and
    // the main window alike.
    const QRect dialog = presenter.contentWindowController()->frameGeometry();
    EXPECT_EQ(dialog.center(), mainWindow.frameGeometry().center());
    queue.dismissTop();
}

// Gives the sheet tests a real window with a button inside, whose clicks show whether the window
// accepts input.
class ParentWindow : public BaseWindowController
{
    Q_OBJECT
public:
    ParentWindow()
    {
        button = new QPushButton(QStringLiteral("Parent"), this);
        button->setGeometry(10, 10, 80, 30);
        resize(400, 300);
    }
    QPushButton *button;
};

TEST_F(DialogQueueTest, SheetIsModalToItsWindowOnly)
{
    ParentWindow parent;
    ParentWindow other;
    parent.show();
    other.move(600, 0);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));

    const auto sheet = item("sheet", &parent);
    EXPECT_EQ(sheet->type(), QKAlertItem::Sheet);
    EXPECT_EQ(item("modal")->type(), QKAlertItem::Modal);
    queue.add(sheet);
    ASSERT_EQ(onScreen(), QStringList({"sheet"}));
    QKDialogWindowController *window = presenter.contentWindowController();
    EXPECT_EQ(window->parentWidget(), &parent);
    EXPECT_EQ(window->windowModality(), Qt::WindowModal);
    EXPECT_EQ(presenter.sheetWindow(), &parent);

    QSignalSpy parentClicks(parent.button, &QPushButton::clicked);
    QSignalSpy otherClicks(other.button, &QPushButton::clicked);
    // Clicks through the window system, which applies modality.
    const auto clickButtonOf = [](ParentWindow &window) {
        // The button is a direct child of the window, so its geometry is already in window
        // coordinates.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, window.button->geometry().center());
    };
    clickButtonOf(parent);
    clickButtonOf(other);
    // The sheet blocks its own window, so that click is lost, while the other window still gets
    // its click. After the removal below, the parent's count rises from 0 to 1.
    EXPECT_EQ(parentClicks.count(), 0);
    EXPECT_EQ(otherClicks.count(), 1);

    queue.remove(sheet);
    EXPECT_TRUE(onScreen().isEmpty());
    clickButtonOf(parent);
    EXPECT_EQ(parentClicks.count(), 1);
}

TEST_F(DialogQueueTest, ClosingASheetsWindowLaterTouchesNoDialog)
{
    ParentWindow parent;
    parent.show();
    const auto sheet = item("sheet", &parent);
    queue.add(sheet);
    ASSERT_EQ(onScreen(), QStringList({"sheet"}));
    queue.remove(sheet);
    EXPECT_EQ(closes, QStringList({"sheet"}));

    const auto modal = item("modal");
    queue.add(modal);
    ASSERT_EQ(onScreen(), QStringList({"modal"}));
    QSignalSpy parentClosed(&parent, &BaseWindowController::windowWillClose);
    // The sheet finished before this. Its old window must no longer be tied to the dialogs, or
    // closing it would run a close block again or take down the modal one.
    parent.close();
    EXPECT_EQ(parentClosed.count(), 1) << "the window's own close handling still runs";
    EXPECT_EQ(closes, QStringList({"sheet"}));
    EXPECT_EQ(onScreen(), QStringList({"modal"}));
    queue.remove(modal);
}

TEST_F(DialogQueueTest, SheetWhoseWindowGoesAwayLetsTheQueueMoveOn)
{
    auto *parent = new ParentWindow;
    parent->show();
    queue.add(item("sheet", parent));
    queue.add(item("next"));
    ASSERT_EQ(onScreen(), QStringList({"sheet"}));
    delete parent;
    // Checked before the event loop turns: destroying the window runs the sheet's close block at
    // once, and the next dialog appears in the turns that follow.
    EXPECT_EQ(closes, QStringList({"sheet"}));
    EXPECT_EQ(onScreen(), QStringList({"next"}));
    queue.dismissTop();
}

TEST_F(DialogQueueTest, SheetWithoutAnyWindowClosesUnseen)
{
    auto orphan = item("orphan");
    // The item was made without a window and is therefore modal by default. Forcing the type gives
    // a sheet with nothing to attach to, which must end by itself and not hold up the queue.
    orphan->setType(QKAlertItem::Sheet);
    queue.add(orphan);
    queue.add(item("next"));
    EXPECT_EQ(onScreen(), QStringList({"next"}));
    EXPECT_EQ(closes, QStringList({"orphan"}));
    queue.dismissTop();
}

TEST(AlertItem, TimedItemHoldsTheQueueForItsDuration)
{
    QKAlertView presenter;
    QKAlertController queue(&presenter);
    auto timed = std::make_shared<QKAlertItem>();
    timed->setType(QKAlertItem::Timed);
    // The duration is in seconds, so this is 50 milliseconds; the 5000 in the wait below is
    // milliseconds and only limits how long a failure takes.
    timed->setDuration(0.05);
    queue.add(timed);
    EXPECT_EQ(timed->state(), QKAlertItem::Active);
    EXPECT_TRUE(timed->startDate().isValid());
    // A timed item stays in the queue while it runs, even without content to show, and so keeps
    // later items waiting.
    EXPECT_EQ(queue.items().size(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return queue.items().isEmpty(); }, 5000));
}

} // namespace

#include "dialog_queue_test.moc"
