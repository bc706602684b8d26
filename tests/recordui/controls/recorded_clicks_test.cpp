// A short real recording with "animate clicks" on: the ripple of a click is in the
// decoded pictures, because the overlay is on screen when the display is captured.

#include "controls_test_support.h"
#include "support/screenshots.h"
#include "support/x11_test_support.h"
#include "platform/media/media_test_support.h"

#include "engine/AppSettings.h"
#include "engine/ConfigManager.h"
#include "engine/RecordManager.h"
#include "engine/RecordPreset.h"
#include "recordui/controls/ClickEffects.h"
#include "recordui/controls/OverlaySupport.h"
#include "recordui/controls/RecordControlsHost.h"
#include "recordui/main/RecordEngineAdapter.h"

#include <QDir>

#include <iostream>

#include <gtest/gtest.h>

using namespace controls_test;
using namespace std::chrono_literals;
using testing_support::waitFor;

namespace {

// The recording controls' windows, noting the screen the overlay was made for.
class ClickEffectsHost : public RecordControlsHost
{
public:
    QScreen *overlayScreen = nullptr;
    std::unique_ptr<MouseAnimationWindowController> makeMouseAnimationWindow(QScreen *screen, bool highlight,
                                                                             bool animation) override
    {
        overlayScreen = screen;
        return RecordControlsHost::makeMouseAnimationWindow(screen, highlight, animation);
    }
};

class BlackWindow : public QWidget
{
public:
    explicit BlackWindow(const QRect &geometry)
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(geometry);
        show();
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), Qt::black); }
};

// The click overlay's view of the recording under way, if any.
MouseAnimationView *overlayView()
{
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *view = qobject_cast<MouseAnimationView *>(window))
            return view;
        if (auto *view = window->findChild<MouseAnimationView *>())
            return view;
    }
    return nullptr;
}

} // namespace

TEST(RecordedClicksTest, ARecordingWithAnimatedClicksContainsTheRipple)
{
    const QString home = testing_support::makeTempDir(QStringLiteral("recorded-clicks-home"));
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toUtf8());
    ConfigManager::sharedInstance().loadConfiguration();
    const QString output = testing_support::makeTempDir(QStringLiteral("recorded-clicks"));
    AppSettings &settings = AppSettings::sharedSettings();
    settings.setOutputFilePath(output);
    settings.setHighlightClicks(false);
    settings.setAnimationClicks(true);
    settings.setMaxRecordTime(0);
    recordcontrols::setCompositingProbe([] { return compositorRunning(); });
    auto host = std::make_shared<ClickEffectsHost>();

    const QRect region(1600, 200, 96, 96);
    BlackWindow ground(region);
    testing_support::XTestPointer pointer;
    pointer.moveTo(QPoint(100, 900));
    ASSERT_TRUE(waitFor([&] { return ground.isVisible(); }));
    // The display shows it: black all over.
    ASSERT_TRUE(waitFor([&] {
        const QImage shot = testing_support::grabScreen(region);
        for (const QPoint at : {QPoint(2, 2), QPoint(93, 2), QPoint(48, 48), QPoint(2, 93), QPoint(93, 93)})
            if (!testing_support::sameColour(shot.pixelColor(at), Qt::black, 8))
                return false;
        return true;
    }, 30s)) << "the black window does not show";

    auto preset = RecordPreset::defaultPreset();
    preset->setRecordType(1);
    preset->setCropRect(QRectF(region));
    preset->setScaleFactor(1);
    preset->setFramerate(25);
    preset->setShowCursor(false);
    preset->setHighlightClicks(false);
    preset->setEnableRecordSound(false);
    preset->setEnableRecordMicrophone(false);
    preset->setDestination(output);

    QString movie;
    bool finished = false;
    std::shared_ptr<RecordManager> manager = RecordManager::create();
    RecordManagerEngine engine(manager, host); // opens the overlay as the application does
    QObject::connect(manager.get(), &RecordManager::fileProcessingUpdated, [&](const FileProcessingState &state) {
        if (state.finished)
            movie = state.file;
    });
    QObject::connect(manager.get(), &RecordManager::recordingFinished, [&](const RecordingOutcome &) { finished = true; });
    manager->startRecordWithPreset(preset);
    ASSERT_TRUE(waitFor([&] { return manager->isRecording(); }, 10s));
    ASSERT_TRUE(waitFor([&] { return host->overlayScreen != nullptr; }));
    ASSERT_TRUE(waitFor([&] { return overlayView() != nullptr; }, 30s));
    QPointer<MouseAnimationView> view = overlayView();
    // The recording's length is what is tested: black pictures for a while before the click.
    testing_support::spin(600ms);
    pointer.moveTo(region.center());
    pointer.press(1);
    pointer.release(1);
    // The ripple comes with the press and goes after its life.
    ASSERT_TRUE(waitFor([&] { return view && view->rippleCount() > 0; }, 30s)) << "no ripple after the click";
    ASSERT_TRUE(waitFor([&] { return !view || view->rippleCount() == 0; }, 30s)) << "the ripple stayed";
    // Black pictures again for a while after the ripple (a length of the recording, as above).
    testing_support::spin(500ms);
    manager->finishRecording();
    ASSERT_TRUE(waitFor([&] { return finished; }, 40s));
    EXPECT_TRUE(!view || !view->isVisible()) << "the overlay stays after the finish";
    ASSERT_TRUE(waitFor([&] { return !movie.isEmpty(); }, 40s)) << "no finished movie";
    recordcontrols::setCompositingProbe(nullptr);
    settings.setAnimationClicks(false);
    EXPECT_EQ(host->overlayScreen, QGuiApplication::primaryScreen()); // the recorded display

    const media_test::FileInfo info = media_test::probeFile(QUrl(movie).isLocalFile() ? QUrl(movie).toLocalFile() : movie);
    ASSERT_TRUE(info.opened);
    ASSERT_TRUE(info.video.has_value());
    const std::vector<double> &luma = info.video->frameLuma;
    ASSERT_GT(luma.size(), 20u);
    // Black before the click; the blue ring lifts the picture's brightness for a few
    // frames; black again once the ripple has gone.
    const double before = luma.front();
    const double brightest = *std::max_element(luma.begin(), luma.end());
    std::cout << "luma before " << before << ", brightest " << brightest << ", last " << luma.back() << std::endl;
    EXPECT_LT(before, 20);
    EXPECT_GT(brightest, before + 2) << "no ripple in the recorded pictures";
    EXPECT_LT(luma.back(), before + 1);
}
