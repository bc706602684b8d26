/*
 * Drives QKWindowManager through its public calls: content in an ordinary window, closes that the
 * delegate may refuse, and a HUD that blocks the window below it. Each test makes its own manager,
 * hands it freshly allocated content and then reads the outcome from the window, the manager and
 * the delegate's counters. The windows are really shown and clicked, so the order of show, click
 * and close within a test matters.
 */
#include "kit_test_support.h"

#include "uikit/BaseWindowController.h"
#include "uikit/QKProgressHUDMaskView.h"
#include "uikit/QKScreen.h"
#include "uikit/QKWindowManager.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class RecordingDelegate : public QKWindowManagerDelegate
{
public:
    bool allowClose = true;
    int asked = 0;
    int closed = 0;
    bool windowShouldClose(QWidget *) override
    {
        ++asked;
        return allowClose;
    }
    void windowWillClose(QWidget *) override { ++closed; }
};

QWidget *content(QSize size)
{
    auto *widget = new QWidget;
    widget->resize(size);
    return widget;
}

TEST(WindowManager, ContentOpensInAWindowOfItsSizeCentredInTheAvailableArea)
{
    QKWindowManager manager;
    manager.showWindowWithViewController(content({300, 200}));
    QKWindowManagerWindowController *window = manager.windowController();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->size(), QSize(300, 200));
    EXPECT_EQ(window->geometry(), qk::centeredRect({300, 200}, qk::mainScreenAvailableArea()));
    EXPECT_EQ(manager.windowStyle(), QKWindowManager::Window);

    // Showing another controller while open reuses the window at the new size.
    QPointer<QWidget> first = manager.viewController();
    manager.showWindowWithViewController(content({420, 260}));
    EXPECT_EQ(manager.windowController(), window);
    EXPECT_EQ(window->size(), QSize(420, 260));
    // A deleteLater() is only a posted event and no event loop runs here, so the deferred deletes
    // are delivered by hand before the QPointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    manager.close();
}

TEST(WindowManager, DelegateMayRefuseTheCloseButNotAForcedOne)
{
    QKWindowManager manager;
    RecordingDelegate delegate;
    delegate.allowClose = false;
    manager.showWindowWithViewController(content({200, 100}), &delegate);
    QKWindowManagerWindowController *window = manager.windowController();

    manager.performClose();
    EXPECT_TRUE(window->isVisible());
    window->titleBarView()->closeButton()->click();
    EXPECT_TRUE(window->isVisible());
    // One question came from performClose() and one from the title bar's button: both routes have
    // to ask.
    EXPECT_EQ(delegate.asked, 2);
    EXPECT_EQ(delegate.closed, 0);
    EXPECT_NE(manager.viewController(), nullptr);

    // allowClose is still false here, yet this close goes through, and the delegate hears of it
    // exactly once.
    manager.close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(delegate.closed, 1);
    EXPECT_EQ(manager.viewController(), nullptr);
    EXPECT_EQ(window->contentViewController(), nullptr);
}

TEST(WindowManager, DelegateThatAllowsGetsTheClose)
{
    QKWindowManager manager;
    RecordingDelegate delegate;
    manager.showWindowWithViewController(content({200, 100}), &delegate);
    manager.performClose();
    EXPECT_FALSE(manager.windowController()->isVisible());
    EXPECT_EQ(delegate.closed, 1);
    EXPECT_EQ(manager.viewController(), nullptr);
}

class PresentWindow : public BaseWindowController
{
    Q_OBJECT
public:
    PresentWindow()
    {
        applyChrome(Chrome::Alert, true);
        button = new QPushButton(QStringLiteral("Below"), this);
        button->setGeometry(20, 60, 100, 30);
        resize(600, 400);
    }
    QPushButton *button;
};

TEST(WindowManager, HudStyleBlocksTheWindowBelowUntilItCloses)
{
    PresentWindow below;
    below.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&below));
    below.move(100, 80);
    QSignalSpy clicks(below.button, &QPushButton::clicked);
    // The click goes to the native window, not to the button, so Qt picks the receiver and
    // whatever covers the button can take it. The button's geometry serves as window coordinates
    // because the window is its direct parent.
    const auto clickBelow = [&below] {
        QTest::mouseClick(below.windowHandle(), Qt::LeftButton, {}, below.button->geometry().center());
    };

    QKWindowManager manager;
    manager.showHUDWindowWithViewController(content({200, 120}), &below);
    QKWindowManagerWindowController *hud = manager.windowController();
    ASSERT_TRUE(hud->isVisible());
    EXPECT_EQ(manager.windowStyle(), QKWindowManager::HUD);
    EXPECT_EQ(manager.presentWindow(), &below);
    EXPECT_EQ(hud->frameGeometry().center(), below.frameGeometry().center());

    clickBelow();
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_FALSE(below.titleBarView()->closeButton()->isEnabled());
    EXPECT_TRUE(manager.maskView()->isVisible());
    EXPECT_EQ(manager.maskView()->geometry(), below.rect());
    below.close();
    EXPECT_TRUE(below.isVisible()) << "the window below cannot be closed while the overlay is on it";
    const QImage veiled = below.grab().toImage();
    // The point (300, 300) lies well outside the button, which ends at x 120 and y 90, so plain
    // window body is sampled. grab() renders child widgets too, which is how the mask darkens the
    // pixel.
    EXPECT_LT(veiled.pixelColor(300, 300).lightness(), QColor(QStringLiteral("#22222D")).lightness());

    manager.performClose();
    EXPECT_FALSE(hud->isVisible());
    EXPECT_FALSE(manager.maskView()->isVisible());
    EXPECT_TRUE(below.titleBarView()->closeButton()->isEnabled());
    // The same click as before now reaches the button, taking the count from 0 to 1.
    clickBelow();
    EXPECT_EQ(clicks.count(), 1);
    below.close();
    EXPECT_FALSE(below.isVisible());
}

TEST(WindowManager, HudWithoutAWindowUsesTheMainWindow)
{
    PresentWindow mainWindow;
    mainWindow.showWindow();
    // The HUD call below names no window, so the manager has to take the one returned here.
    QKKitSettings::setDefaultWindowProvider([&mainWindow] { return &mainWindow; });
    QKWindowManager manager;
    manager.showHUDWindowWithViewController(content({100, 100}));
    EXPECT_EQ(manager.presentWindow(), &mainWindow);
    manager.close();
    // The same manager then shows an ordinary window again.
    manager.showWindowWithViewController(content({100, 100}));
    // Nothing of the HUD may stay behind in the reused manager: neither its parent window nor its
    // modality.
    EXPECT_EQ(manager.windowController()->parentWidget(), nullptr);
    EXPECT_EQ(manager.windowController()->windowModality(), Qt::NonModal);
    manager.close();
    // The provider refers to a local window, so it is removed before that window goes out of
    // scope.
    QKKitSettings::reset();
}

} // namespace

#include "window_manager_test.moc"
