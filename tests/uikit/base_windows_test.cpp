/*
 * Drives real Qt widgets through the window and view controllers and checks their window chrome,
 * title bar dragging, shown and closed events, titles, click handling and loading from registered
 * nibs. The near-empty Q_OBJECT subclasses give the tests distinct class names, which reappear in
 * the expected event strings and as a registry key. Event tests create the recorder before the
 * windows so that it is listening when they first appear. Chrome tests that read pixels or
 * visibility wait for exposure first.
 */
#include "kit_test_support.h"

#include "support/test_support.h"
#include "uikit/BaseView.h"
#include "uikit/BaseViewController.h"
#include "uikit/QKNibRegistry.h"
#include "uikit/QVAlertNibViewController.h"
#include "uikit/QVAlertNibWindowController.h"
#include "uikit/QVAlertWindowController.h"
#include "uikit/QVNibWindowController.h"
#include "uikit/QVWindowController.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class SettingsWindowController : public QVAlertNibWindowController
{
    Q_OBJECT
};

class MainWindowController : public QVWindowController
{
    Q_OBJECT
};

class TimerViewController : public BaseViewController
{
    Q_OBJECT
};

// The class name doubles as the registry key in the loading test, so renaming the class means
// changing the strings there too.
class PanelView : public BaseView
{
    Q_OBJECT
};

// Counts presses that reach it, including those a child ignored and Qt passed up to its parent.
class PressRecorder : public QWidget
{
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

// Delivers one event synchronously and straight to the target, with no hit testing, so a drag can
// be stepped through exactly.
void sendMouse(QWidget *target, QEvent::Type type, QPoint local, Qt::MouseButtons buttons)
{
    // Uses the widget's position at the time of the call: after the window moves, the same local
    // point gives a different global one.
    const QPointF global = target->mapToGlobal(QPointF(local));
    // A move is caused by no button, so its button is NoButton, while the buttons argument still
    // tells whether the left one is held.
    QMouseEvent event(type, QPointF(local), global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

TEST(WindowChrome, AlertWindowIsFramelessWithTitleBarOverBodyAndOnlyAClose)
{
    SettingsWindowController window;
    window.setTitle(QStringLiteral("Settings"));
    window.resize(320, 200);
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(window.titleLabel()->text(), QStringLiteral("Settings"));
    EXPECT_TRUE(window.titleLabel()->isVisible());
    ASSERT_NE(window.titleBarView()->closeButton(), nullptr);
    EXPECT_TRUE(window.titleBarView()->closeButton()->isVisible());
    EXPECT_EQ(window.titleBarView()->minimizeButton(), nullptr);

    // With a width of 320 the samples are (316, 4), in the title bar, and (160, 150), in the body.
    const QImage shot = window.grab().toImage();
    EXPECT_TRUE(sameRgb(shot.pixelColor(window.width() - 4, 4), QColor(QStringLiteral("#31313E"))));
    EXPECT_TRUE(sameRgb(shot.pixelColor(window.width() / 2, 150), QColor(QStringLiteral("#22222D"))));
}

TEST(WindowChrome, MainChromeAlsoHasAMinimiseControl)
{
    MainWindowController main;
    QVNibWindowController nib;
    QVAlertWindowController alert;
    ASSERT_NE(main.titleBarView(), nullptr);
    EXPECT_NE(main.titleBarView()->minimizeButton(), nullptr);
    EXPECT_NE(nib.titleBarView()->minimizeButton(), nullptr);
    EXPECT_EQ(alert.titleBarView()->minimizeButton(), nullptr);
    // Without a custom title bar the title stays hidden.
    main.setWindowTitle(QStringLiteral("Movira"));
    // The window is never shown, so isVisible() would be false for any child; isVisibleTo() tells
    // whether the label itself is hidden.
    EXPECT_FALSE(main.titleBarView()->titleLabel()->isVisibleTo(&main));
}

TEST(WindowChrome, DraggingTheTitleBarMovesTheWindow)
{
    SettingsWindowController window;
    window.resize(320, 200);
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.move(100, 100);
    // Read back after the move, so the expectations rest on the position the window reports.
    const QPoint start = window.pos();

    QWidget *bar = window.titleBarView();
    sendMouse(bar, QEvent::MouseButtonPress, {200, 10}, Qt::LeftButton);
    // From (200, 10) to (240, 35) the mouse travels (40, 25).
    sendMouse(bar, QEvent::MouseMove, {240, 35}, Qt::LeftButton);
    // The window moved under the mouse; the next move is measured from the press.
    sendMouse(bar, QEvent::MouseMove, QPoint(260, 45) - (window.pos() - start), Qt::LeftButton);
    sendMouse(bar, QEvent::MouseButtonRelease, QPoint(260, 45) - (window.pos() - start), Qt::NoButton);
    // The total is measured from the press: (260, 45) - (200, 10) = (60, 35). Adding each move's
    // full distance from the press instead would overshoot.
    EXPECT_EQ(window.pos(), start + QPoint(60, 35));

    // After the release, moving the mouse no longer drags.
    sendMouse(bar, QEvent::MouseMove, {10, 10}, Qt::NoButton);
    EXPECT_EQ(window.pos(), start + QPoint(60, 35));
}

TEST(WindowEvents, WindowAndViewControllerEachReportOneShownAndOneClosed)
{
    WindowEventRecorder recorder;
    SettingsWindowController window;
    window.setContentViewController(new TimerViewController);
    window.showWindow();
    window.close();

    // Sorting leaves the order between window and view controller open, while comparing whole
    // lists still catches a missing or repeated event.
    QStringList sorted = recorder.events;
    sorted.sort();
    EXPECT_EQ(sorted, QStringList({"closed:SettingsWindowController", "closed:TimerViewController",
                                   "shown:SettingsWindowController", "shown:TimerViewController"}));
    // Sorting lost the order, so the window's own sequence is checked on the unsorted list.
    EXPECT_TRUE(recorder.events.indexOf("shown:SettingsWindowController")
                < recorder.events.indexOf("closed:SettingsWindowController"));
}

TEST(WindowEvents, DestroyedWhileVisibleStillReportsClosedOnceAndClosesTheWindow)
{
    WindowEventRecorder recorder;
    auto *window = new SettingsWindowController;
    window->setContentViewController(new TimerViewController);
    window->showWindow();
    QPointer<SettingsWindowController> guard(window);
    // Nothing calls close() here, so the closed events have to come from the destruction itself.
    delete window;

    QStringList sorted = recorder.events;
    sorted.sort();
    // The subclass names are expected even here, although a virtual metaObject() call inside a
    // base destructor would already yield the base class.
    EXPECT_EQ(sorted, QStringList({"closed:SettingsWindowController", "closed:TimerViewController",
                                   "shown:SettingsWindowController", "shown:TimerViewController"}));
}

TEST(WindowEvents, ViewControllerDestroyedOnScreenReportsClosed)
{
    WindowEventRecorder recorder;
    QWidget host;
    auto *controller = new TimerViewController;
    controller->setParent(&host);
    host.show();
    // Deleting a child also removes it from its parent, so the host does not delete it again.
    delete controller;
    EXPECT_EQ(recorder.events, QStringList({"shown:TimerViewController", "closed:TimerViewController"}));
}

TEST(WindowEvents, EachAppearanceOfAViewControllerIsReported)
{
    WindowEventRecorder recorder;
    QWidget host;
    auto *controller = new TimerViewController;
    controller->setParent(&host);
    host.show();
    // Hiding counts as closed and showing again as a new appearance; the second closed event comes
    // from closing the host, without a direct hide.
    controller->hide();
    controller->show();
    host.close();
    EXPECT_EQ(recorder.events, QStringList({"shown:TimerViewController", "closed:TimerViewController",
                                            "shown:TimerViewController", "closed:TimerViewController"}));
}

TEST(WindowTitle, ContentTitleBecomesTheWindowTitleOnlyWhenItHasOne)
{
    BaseWindowController window;
    window.setWindowTitle(QStringLiteral("From the file"));
    // This controller has no title, so attaching it must leave the window's title alone.
    window.setContentViewController(new TimerViewController);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("From the file"));
    auto *titled = new TimerViewController;
    titled->setTitle(QStringLiteral("Timer"));
    window.setContentViewController(titled);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Timer"));
}

TEST(AlertNibViewController, ShowsItsTitleOrNothing)
{
    QVAlertNibViewController controller;
    EXPECT_TRUE(controller.titleLabel()->text().isEmpty());
    controller.setTitle(QStringLiteral("Rename"));
    EXPECT_EQ(controller.titleLabel()->text(), QStringLiteral("Rename"));
    EXPECT_EQ(controller.title(), QStringLiteral("Rename"));
    // grab() renders a widget that was never shown, so the size is set by hand to put (2, 2) in
    // the title area and (100, 100) in the body.
    controller.resize(200, 120);
    const QImage shot = controller.grab().toImage();
    EXPECT_TRUE(sameRgb(shot.pixelColor(2, 2), QColor(QStringLiteral("#31313E"))));
    EXPECT_TRUE(sameRgb(shot.pixelColor(100, 100), QColor(QStringLiteral("#22222D"))));
}

TEST(BaseViewEvents, ClicksOnABaseViewNeverReachTheWidgetBehind)
{
    PressRecorder parent;
    parent.resize(200, 100);
    auto *base = new PanelView;
    // Parented before the parent is shown, because a child added to a visible parent stays hidden
    // until shown itself.
    base->setParent(&parent);
    base->setGeometry(0, 0, 100, 100);
    auto *plain = new QWidget(&parent);
    plain->setGeometry(100, 0, 100, 100);
    parent.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));

    QTest::mouseClick(base, Qt::LeftButton, {}, {50, 50});
    EXPECT_EQ(parent.presses, 0);
    // The control case: a plain QWidget ignores the press and Qt hands it to the parent. Without
    // it, the zero above could merely mean that no press ever propagates.
    QTest::mouseClick(plain, Qt::LeftButton, {}, {50, 50});
    EXPECT_EQ(parent.presses, 1);
}

TEST(BaseViewLoading, LoadsTheClassFromTheFileNamedAfterIt)
{
    // The load below passes no file name, so this entry is found through the class name.
    QKNibRegistry::registerNib(QStringLiteral("PanelView"), [](QObject *) {
        // A controller listed before the view.
        return QList<QObject *>{new TimerViewController, new PanelView};
    });
    // The view is second in the list, so it has to be picked by type rather than by position.
    std::unique_ptr<PanelView> view(BaseView::loadFromNib<PanelView>());
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(view->metaObject()->className(), "PanelView");
    EXPECT_EQ(BaseView::loadWithNibNamed<PanelView>(QStringLiteral("NoSuchFile")), nullptr);
    // The registry is reached through static calls and outlives this test, so the entry is removed
    // for the tests that follow.
    QKNibRegistry::unregisterNib(QStringLiteral("PanelView"));
}

} // namespace

#include "base_windows_test.moc"
