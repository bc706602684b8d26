// The webcam preview window with stand-in cameras on the test display.

#include "controls_test_support.h"
#include "support/x11_test_support.h"

#include "engine/QVDeviceCapture.h"
#include "platform/core/NotificationCenter.h"
#include "recordui/controls/RecordControlsNotifications.h"
#include "recordui/controls/WebcamManager.h"
#include "recordui/controls/WebcamPreViewController.h"
#include "uikit/QKProgressHUD.h"
#include "uikit/QKProgressHUDContentViewControllers.h"
#include "uikit/QKTitleBarView.h"
#include "uikit/QKTrackView.h"

#include <QLabel>
#include <QMediaDevices>

#include <gtest/gtest.h>

using namespace controls_test;
using testing_support::waitFor;

namespace {

// Both cameras carry the same name on purpose: only the id, and the pattern colour derived from
// it, tells them apart.
const WebcamDevice kCameraA{QStringLiteral("/dev/video-test-a"), QStringLiteral("Test Camera")};
const WebcamDevice kCameraB{QStringLiteral("/dev/video-test-b"), QStringLiteral("Test Camera")};

// Each test gets its own manager instead of the shared one, with a backend the fixture also holds.
// Through that backend the tests see which sources were opened, on which device, and whether they
// run.
class WebcamWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        backend = std::make_shared<TestPatternBackend>();
        // The order matters: camera A comes first and is the one the fallback test expects as the
        // default.
        backend->devices = {kCameraA, kCameraB};
        manager = std::make_unique<WebcamManager>(backend);
        closedObserver = NotificationCenter::defaultCenter().addObserver(
            QLatin1String(recordcontrols::kNotificationWebcamWindowClosed), nullptr,
            [this](const Notification &) { ++closedNotices; });
    }
    void TearDown() override
    {
        // Removed first, so a window closed by the manager's destruction does not reach the
        // counter of a fixture that is ending.
        NotificationCenter::defaultCenter().removeObserver(closedObserver);
        manager.reset();
        QKProgressHUD::sharedInstance().dismissHUD();
        EXPECT_TRUE(test_marks::runPosted()); // the closed windows' own clean-up has run
    }

    // Returns false if the window does not show within the wait, so callers assert on it before
    // they touch the window.
    bool openOn(const QString &cameraId)
    {
        manager->showWebcamPreviewWindowWithCameraId(cameraId);
        return waitFor([this] { return manager->isCameraWindowShowing(); });
    }

    QColor previewCentre()
    {
        // Despite the name, the point lies at half the width and three quarters of the height:
        // (160, 135) in a 320 x 180 window. That is below the title bar, so the bar does not
        // affect the colour read.
        const QImage shot = grabWidget(manager->windowController());
        return shot.pixelColor(shot.width() / 2, shot.height() / 4 * 3);
    }

    std::shared_ptr<TestPatternBackend> backend;
    std::unique_ptr<WebcamManager> manager;
    NotificationCenter::ObserverId closedObserver = 0;
    int closedNotices = 0;
};


} // namespace

TEST_F(WebcamWindowTest, OpensBottomRightShowsFramesAndHidesItsTitleBarAfterOneSecond)
{
    ASSERT_TRUE(openOn(kCameraB.uniqueID));
    WebcamWindowCntroller *window = manager->windowController();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::right() is the left edge plus the width minus one, hence the + 1. In an area of 1920
    // x 1080 at the origin the window starts at x = 1919 + 1 - 20 - 320 = 1580 and y = 1079 + 1 -
    // 20 - 180 = 880, which leaves 20 pixels to both edges.
    const QRect bottomRight(area.right() + 1 - 20 - 320, area.bottom() + 1 - 20 - 180, 320, 180);
    // The X server reports each move of the window as it showed (the first show centres a
    // window before this one places itself) after the show: the report of the last one ends it.
    EXPECT_TRUE(waitFor([&] { return window->geometry() == bottomRight; }))
        << "at " << window->geometry().x() << "," << window->geometry().y() << " " << window->geometry().width() << "x"
        << window->geometry().height();
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    WebcamPreViewController *content = manager->preViewController();
    EXPECT_EQ(content->titleLabel()->text(), kCameraB.localizedName);
    ASSERT_EQ(backend->sources.size(), 1u);
    EXPECT_TRUE(backend->sources[0]->running);
    EXPECT_EQ(backend->sources[0]->device, kCameraB);

    // Frames reach the screen: the camera's colour fills the window (aspect fit, 16:9).
    ASSERT_TRUE(waitFor([&] { return near(previewCentre(), patternColour(kCameraB.uniqueID), 12); }));
    saveScreenshot(grabWidget(window), QStringLiteral("webcam-preview-title-bar"));
    // The bar must still be up here, so the first frames have to arrive within the second it stays
    // visible.
    EXPECT_FALSE(content->isTitleBarHidden());

    // The bar goes after 1 s, with the close button.
    ASSERT_TRUE(waitFor([&] { return content->isTitleBarHidden(); }, std::chrono::seconds(3)));
    EXPECT_FALSE(window->titleBarView()->closeButton()->isVisible());
    const QImage top = grabWidget(window);
    // This point lies where the bar was, so the camera's colour here shows that the picture
    // reaches the top of the window once the bar has gone.
    EXPECT_TRUE(near(top.pixelColor(160, 10), patternColour(kCameraB.uniqueID), 12)) << top.pixelColor(160, 10).name().toStdString();
    saveScreenshot(top, QStringLiteral("webcam-preview"));
}

TEST_F(WebcamWindowTest, TitleBarShowsWhileThePointerIsOverTheWindow)
{
    testing_support::XTestPointer pointer;
    ASSERT_TRUE(pointer.isValid());
    // Parked in the far corner before the window opens at the bottom right; a pointer resting over
    // the window would keep the bar up, and the wait for it to hide would fail.
    pointer.moveTo(QPoint(5, 5));
    ASSERT_TRUE(openOn(kCameraA.uniqueID));
    WebcamPreViewController *content = manager->preViewController();
    ASSERT_TRUE(waitFor([&] { return content->isTitleBarHidden(); }, std::chrono::seconds(3)));

    const QRect frame = manager->windowController()->geometry();
    pointer.moveTo(frame.center());
    ASSERT_TRUE(waitFor([&] { return !content->isTitleBarHidden(); }));
    EXPECT_TRUE(manager->windowController()->titleBarView()->closeButton()->isVisible());
    // Either of two points in the bar may show its colour; one match is enough.
    EXPECT_TRUE(waitFor([&] {
        const QImage shot = grabWidget(manager->windowController());
        return near(shot.pixelColor(160, 30), QColor(QStringLiteral("#31313E")), 4) ||
               near(shot.pixelColor(100, 11), QColor(QStringLiteral("#31313E")), 4);
    }));
    // Leaving the window must hide the bar again, so its return is tied to the pointer and does
    // not last.
    pointer.moveTo(QPoint(5, 5));
    EXPECT_TRUE(waitFor([&] { return content->isTitleBarHidden(); }));
}

TEST_F(WebcamWindowTest, EveryCloseStopsThePictureAndPostsTheNoticeOnce)
{
    struct Case
    {
        const char *name;
        std::function<void(WebcamManager &)> close;
    };
    const Case cases[] = {
        {"close button", [](WebcamManager &m) { m.windowController()->titleBarView()->closeButton()->click(); }},
        {"dismissal", [](WebcamManager &m) { m.dismissWebcamPreviewWindow(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The notices and the recorded sources both start afresh in each pass, so sources[0] below
        // is the source opened by this one.
        closedNotices = 0;
        backend->sources.clear();
        ASSERT_TRUE(openOn(kCameraA.uniqueID));
        // The guarded pointer turns null when the window is destroyed, which is what the wait asks
        // for; a window that is merely hidden would not do.
        QPointer<WebcamWindowCntroller> window = manager->windowController();
        // The button goes away with the title bar after a second. Showing it here keeps the click
        // from depending on how long the opening took.
        window->titleBarView()->closeButton()->setVisible(true);
        c.close(*manager);
        EXPECT_TRUE(waitFor([&] { return window.isNull(); }));
        EXPECT_EQ(closedNotices, 1);
        EXPECT_FALSE(manager->isCameraWindowShowing());
        EXPECT_FALSE(backend->sources[0]->running);
        // One stop exactly: the ways a window ends must not stop its camera a second time.
        EXPECT_EQ(backend->sources[0]->stops, 1);
        manager->dismissWebcamPreviewWindow(); // nothing left to close
        EXPECT_EQ(closedNotices, 1);
    }
}

TEST_F(WebcamWindowTest, DeviceChangeNoticeSwitchesThePictureAndAnUnknownCameraChangesNothing)
{
    ASSERT_TRUE(openOn(kCameraA.uniqueID));
    ASSERT_TRUE(waitFor([&] { return near(previewCentre(), patternColour(kCameraA.uniqueID), 12); }));
    const QString title = manager->preViewController()->titleLabel()->text();

    NotificationCenter::defaultCenter().post(QLatin1String(recordcontrols::kNotificationVideoDeviceChanged), nullptr,
                                             {{QStringLiteral("uniqueID"), QStringLiteral("/dev/gone")}});
    // Checked right after the post, with no wait, so the notice has been handled when post()
    // returns. An id that is not in the device list leaves the current camera in place.
    EXPECT_EQ(backend->sources[0]->device, kCameraA);

    NotificationCenter::defaultCenter().post(QLatin1String(recordcontrols::kNotificationVideoDeviceChanged), nullptr,
                                             {{QStringLiteral("uniqueID"), kCameraB.uniqueID}});
    EXPECT_EQ(backend->sources[0]->device, kCameraB);
    // The device changes at once, but the picture has to be awaited until a frame of camera B has
    // been drawn.
    EXPECT_TRUE(waitFor([&] { return near(previewCentre(), patternColour(kCameraB.uniqueID), 12); }));
    EXPECT_EQ(manager->preViewController()->titleLabel()->text(), title);
    // Still one source: the switch points the existing one at another device instead of opening a
    // second beside it.
    EXPECT_EQ(backend->sources.size(), 1u);
}

TEST_F(WebcamWindowTest, ASecondRequestReusesTheOpenWindowAndSwitchesItsCamera)
{
    ASSERT_TRUE(openOn(kCameraA.uniqueID));
    WebcamWindowCntroller *first = manager->windowController();
    manager->showWebcamPreviewWindowWithCameraId(kCameraB.uniqueID);
    ASSERT_TRUE(waitFor([&] { return backend->sources[0]->device == kCameraB; }));
    EXPECT_EQ(manager->windowController(), first);
    EXPECT_EQ(backend->sources.size(), 1u);
    EXPECT_TRUE(backend->sources[0]->running);
    int previews = 0;
    // Looks through the application's own windows, because a stray second preview would not show
    // up in windowController(). The conditional takes the whole && expression, so only visible
    // webcam windows add 1.
    for (QWidget *widget : QApplication::topLevelWidgets())
        previews += qobject_cast<WebcamWindowCntroller *>(widget) && widget->isVisible() ? 1 : 0;
    EXPECT_EQ(previews, 1);
    // Changing the camera is not a close, so no notice may go out.
    EXPECT_EQ(closedNotices, 0);
}

TEST_F(WebcamWindowTest, AnUnknownIdFallsBackToTheDefaultCamera)
{
    ASSERT_TRUE(openOn(QStringLiteral("/dev/unplugged")));
    EXPECT_EQ(backend->sources[0]->device, kCameraA);
}

TEST_F(WebcamWindowTest, NoCameraOrRefusedAccessShowsTheAlertAndPostsTheNotice)
{
    struct Case
    {
        const char *name;
        bool granted;
        QList<WebcamDevice> devices;
        QString titleKey;
    };
    // In the refused case a camera is listed, so the alert can only come from the missing access.
    const Case cases[] = {
        {"no camera", true, {}, QStringLiteral("webcam_no_camera_alert_title")},
        {"access refused", false, {kCameraA}, QStringLiteral("privacy_camera_alert_title")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        closedNotices = 0;
        backend->accessGranted = c.granted;
        backend->devices = c.devices;
        manager->showWebcamPreviewWindowWithCameraId(QString());
        ASSERT_TRUE(waitFor([&] { return alertOnScreen() != nullptr; }));
        EXPECT_EQ(alertOnScreen()->alertTitle(), ZXLocalizedString(c.titleKey));
        EXPECT_NE(alertOnScreen()->alertTitle(), c.titleKey); // the text exists
        // The notice is posted although no window ever opened, so whoever listens for the close
        // also learns of an opening that failed.
        EXPECT_EQ(closedNotices, 1);
        EXPECT_EQ(manager->windowController(), nullptr);
        // The request ends before a camera source is created, in both cases.
        EXPECT_TRUE(backend->sources.empty());
        // The alert has to be gone before the next case, or its wait would be met by the old one.
        QKProgressHUD::sharedInstance().dismissHUD();
        ASSERT_TRUE(waitFor([&] { return alertOnScreen() == nullptr; }));
    }
}

TEST_F(WebcamWindowTest, HandingTheCameraToARecordingStopsThePreviewFirstAndShowsTheRecordingsPicture)
{
    ASSERT_TRUE(openOn(kCameraA.uniqueID));
    WebcamWindowCntroller *window = manager->windowController();

    // The recording's road: the preview's camera is free when the call returns.
    manager->stopCameraCapture();
    EXPECT_FALSE(backend->sources[0]->running);

    // This layer lives on the stack and is destroyed at the end of the test, while the window
    // stays open until TearDown(). That works because a preview widget lets go of a layer that
    // disappears.
    CameraPreviewLayer recordingPicture;
    QImage frame(320, 180, QImage::Format_ARGB32);
    frame.fill(QColor(20, 90, 230));
    // Set before the layer is handed over, so the window must show a frame the layer already
    // holds; no later one follows.
    recordingPicture.setFrame(frame);
    manager->changeCameraPreviewLayer(&recordingPicture);
    ASSERT_NE(manager->preViewController()->previewLayer(), nullptr);
    EXPECT_EQ(manager->preViewController()->previewLayer()->layer(), &recordingPicture);
    // The picture is exchanged inside the open window, which is neither closed nor replaced.
    EXPECT_EQ(manager->windowController(), window);
    EXPECT_TRUE(waitFor([&] { return near(previewCentre(), QColor(20, 90, 230), 12); }));
    EXPECT_EQ(closedNotices, 0);
}

TEST_F(WebcamWindowTest, RealCameraPreviewUsesTheEngineCapture)
{
    if (QMediaDevices::videoInputs().isEmpty())
        GTEST_SKIP() << "no camera is connected to this machine; the preview of a real camera needs one";
    // Built without a test backend, so it opens the machine's own camera through the engine's
    // capture.
    WebcamManager real;
    real.showWebcamPreviewWindowWithCameraId(QString());
    ASSERT_TRUE(waitFor([&] { return real.isCameraWindowShowing(); }));
    // Only the presence of a frame is checked, since what a real camera sees cannot be predicted.
    EXPECT_TRUE(waitFor([&] { return !real.preViewController()->previewLayer()->frame().isNull(); }));
    real.stopCameraCapture();
    EXPECT_FALSE(real.preViewController()->capture()->isRunning());
    real.dismissWebcamPreviewWindow();
}

TEST(CameraPreview, FillsTheWidgetKeepingTheAspectOnTheGreyGround)
{
    // Filling takes the larger of the two scales: 320/640 = 0.5 against 120/480 = 0.25. The
    // picture becomes 320 x 240, and centring it in a height of 120 gives y = (120 - 240) / 2 =
    // -60.
    EXPECT_EQ(CameraPreviewWidget::aspectFillRect(QSize(640, 480), QSize(320, 120)), QRectF(0, -60, 320, 240));
    // Here the height decides, as 720 / 100 = 7.2, and the width becomes 1280 / 7.2, about 177.8.
    // Only the size is compared.
    EXPECT_EQ(CameraPreviewWidget::aspectFillRect(QSize(1280, 720), QSize(100, 100)).size(), QSizeF(1280.0 / 7.2, 100));
    // An empty source size gives a null rectangle and no division by zero.
    EXPECT_TRUE(CameraPreviewWidget::aspectFillRect(QSize(), QSize(100, 100)).isNull());

    CameraPreviewWidget preview;
    preview.resize(200, 100);
    QImage empty = preview.grab().toImage();
    EXPECT_EQ(empty.pixelColor(100, 50), CameraPreviewWidget::backgroundColor());

    // A square frame, left half red, right half blue: filling 200 x 100 shows it 200 x 200, cut top and bottom.
    QImage frame(100, 100, QImage::Format_ARGB32);
    frame.fill(Qt::blue);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 50; ++x)
            frame.setPixelColor(x, y, Qt::red);
    preview.setFrame(frame);
    const QImage shown = preview.grab().toImage();
    // The picture is scaled by 2 and shifted up by 50, so (2, 2) shows frame pixel (1, 26) in the
    // red half and (197, 97) shows (98, 73) in the blue half.
    EXPECT_EQ(shown.pixelColor(2, 2), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(197, 97), QColor(Qt::blue));
}

// The engine hands out a preview layer; the widget shows the layer's frames, the one it
// had when it was made and every later one, and keeps the last once the layer has gone.
TEST(CameraPreview, TheWidgetFollowsItsLayerAndKeepsTheLastFrameWhenItGoes)
{
    const auto filled = [](const QColor &colour) {
        QImage frame(64, 36, QImage::Format_ARGB32);
        frame.fill(colour);
        return frame;
    };
    // On the heap, so that the test can destroy the layer while the widget is still alive.
    auto *layer = new CameraPreviewLayer();
    layer->setFrame(filled(QColor(200, 40, 40)));
    CameraPreviewWidget preview(layer);
    preview.resize(128, 72);
    EXPECT_EQ(preview.layer(), layer);
    EXPECT_EQ(preview.grab().toImage().pixelColor(64, 36), QColor(200, 40, 40));
    // Only the layer is told; the widget has to take the new frame from it without any call of its
    // own.
    layer->setFrame(filled(QColor(40, 40, 200)));
    EXPECT_EQ(preview.grab().toImage().pixelColor(64, 36), QColor(40, 40, 200));
    delete layer;
    // The widget must notice the deletion: its layer reads as null and no dangling pointer
    // remains, while the last blue frame is still drawn.
    EXPECT_EQ(preview.layer(), nullptr);
    EXPECT_EQ(preview.grab().toImage().pixelColor(64, 36), QColor(40, 40, 200));
}

TEST(WebcamPreviewFitTest, TheWholePictureIsShownCentredOnTheGround)
{
    // Fitting takes the smaller scale: 180/480 = 0.375 against 320/640 = 0.5. The picture becomes
    // 240 x 180, and the 80 pixels left over in width are split evenly, so x = 40.
    EXPECT_EQ(CameraPreviewWidget::aspectFitRect(QSize(640, 480), QSize(320, 180)), QRectF(40, 0, 240, 180));
    // Both sides shrink by 6, so a 16:9 picture covers the window with no ground left.
    EXPECT_EQ(CameraPreviewWidget::aspectFitRect(QSize(1920, 1080), QSize(320, 180)), QRectF(0, 0, 320, 180));
    // An upright picture is limited by its height: 1080 x 180 / 1920 = 101.25 pixels wide.
    EXPECT_EQ(CameraPreviewWidget::aspectFitRect(QSize(1080, 1920), QSize(320, 180)).size(), QSizeF(101.25, 180));
    EXPECT_TRUE(CameraPreviewWidget::aspectFitRect(QSize(), QSize(320, 180)).isNull());
    // The default stays aspect-fill.
    EXPECT_EQ(CameraPreviewWidget::aspectFillRect(QSize(640, 480), QSize(320, 180)), QRectF(0, -30, 320, 240));
}
