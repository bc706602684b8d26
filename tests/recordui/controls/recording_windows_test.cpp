// The windows a recording brings, opened by the interface from the recording manager's
// reports: the webcam window of a webcam recording (a stand-in camera pattern as its
// camera), and the click overlay that a start which fails never opens.

#include "controls_test_support.h"

#include "engine/AppSettings.h"
#include "engine/ConfigManager.h"
#include "engine/QVDeviceCapture.h"
#include "engine/RecordManager.h"
#include "engine/RecordPreset.h"
#include "platform/capture/CameraInput.h"
#include "recordui/controls/ClickEffects.h"
#include "recordui/controls/OverlaySupport.h"
#include "recordui/controls/RecordControlsHost.h"
#include "recordui/controls/WebcamManager.h"
#include "recordui/controls/WebcamPreViewController.h"
#include "recordui/main/RecordEngineAdapter.h"

#include <gtest/gtest.h>

using namespace controls_test;
using namespace std::chrono_literals;
using testing_support::waitFor;

namespace {

// The id under which SetUp() installs the camera pattern. preset() stores the same id as the
// webcam of the recording, so the two must stay equal or the recording would look for some other
// camera. The webcam window's own camera is a different one, kWindowCamera, which it gets from the
// test backend.
const QString kPatternId = QStringLiteral("recording-windows-camera");
const WebcamDevice kWindowCamera{QStringLiteral("/dev/video-test-window"), QStringLiteral("Test Camera")};

// The controls' windows, counting the overlays asked for.
class CountingControls : public RecordControlsHost
{
public:
    int overlaysMade = 0;
    std::unique_ptr<MouseAnimationWindowController> makeMouseAnimationWindow(QScreen *screen, bool highlight,
                                                                             bool animation) override
    {
        // Counted before the base class is called, so a request counts whatever comes back from
        // it.
        ++overlaysMade;
        return RecordControlsHost::makeMouseAnimationWindow(screen, highlight, animation);
    }
};

// The members are initialised in the order they are declared and before SetUp() runs, so the
// temporary folders, the backend and the engine exist when it uses them. The webcam manager and
// the settings are shared by the whole process and outlive the fixture, which is why TearDown()
// puts them back.
class RecordingWindowsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The three paths are set before loadConfiguration(), so that a configuration found
        // through them comes from the temporary home and not from the user's own.
        qputenv("HOME", m_home.toUtf8());
        qputenv("XDG_DATA_HOME", (m_home + QStringLiteral("/data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_home + QStringLiteral("/config")).toUtf8());
        ConfigManager::sharedInstance().loadConfiguration();
        AppSettings &settings = AppSettings::sharedSettings();
        settings.setOutputFilePath(m_output);
        // 0 is what the timer page stores for no limit, so a recording here ends only when the
        // test finishes it.
        settings.setMaxRecordTime(0);
        // The picture ignores the time it is given: one flat colour at the size the pattern
        // declares.
        installCameraTestPattern(CameraTestPattern{kPatternId, QSize(320, 180), [](qint64) {
                                                       QImage image(320, 180, QImage::Format_ARGB32);
                                                       image.fill(QColor(20, 90, 230));
                                                       return image;
                                                   }});
        // The device is listed before the manager gets the backend. The fixture keeps its own
        // pointer to the backend, through which the tests read the sources the window opened.
        m_backend->devices = {kWindowCamera};
        WebcamManager::defaultManager().setBackend(m_backend);
        // The lambda captures the fixture without a context object. That holds because m_engine is
        // declared after m_outcomes and so is destroyed, with its connections, before the list.
        QObject::connect(&m_engine, &RecordEngine::finished, [this](const RecordingOutcome &outcome) {
            m_outcomes << outcome;
        });
    }
    void TearDown() override
    {
        // The window goes before its backend does: the shared manager is asked to close it, the
        // wait lets that happen, and only then is the backend taken away.
        WebcamManager::defaultManager().dismissWebcamPreviewWindow();
        waitFor([] { return !WebcamManager::defaultManager().isCameraWindowShowing(); });
        WebcamManager::defaultManager().setBackend(nullptr);
        installCameraTestPattern(std::nullopt);
        AppSettings::sharedSettings().setAnimationClicks(false);
        recordcontrols::setCompositingProbe(nullptr);
    }

    // The type is a raw number. With 2 the session's capture is a QVDeviceCapture, as the first
    // test checks; with 99 the start fails.
    std::shared_ptr<RecordPreset> preset(quint64 type)
    {
        auto preset = RecordPreset::defaultPreset();
        preset->setRecordType(type);
        preset->setWebcamId(kPatternId);
        preset->setFramerate(25);
        // Both audio sources are off, so the tests ask for no sound device.
        preset->setEnableRecordSound(false);
        preset->setEnableRecordMicrophone(false);
        preset->setDestination(m_output);
        return preset;
    }

    QString m_home = testing_support::makeTempDir(QStringLiteral("recording-windows-home"));
    QString m_output = testing_support::makeTempDir(QStringLiteral("recording-windows"));
    std::shared_ptr<TestPatternBackend> m_backend = std::make_shared<TestPatternBackend>();
    std::shared_ptr<CountingControls> m_controls = std::make_shared<CountingControls>();
    QList<RecordingOutcome> m_outcomes;
    std::shared_ptr<RecordManager> m_manager = RecordManager::create();
    // Declared last because it is built from m_manager and m_controls; it is also destroyed first,
    // while both still exist.
    RecordManagerEngine m_engine{m_manager, m_controls};
};

// A webcam recording shows its own capture in the webcam window: a window opened for it,
// or the window already open on its camera, whose camera is stopped first so that the
// recording can have it.
TEST_F(RecordingWindowsTest, AWebcamRecordingShowsItsCaptureInTheWebcamWindowUntilTheInterfaceResets)
{
    WebcamManager &webcam = WebcamManager::defaultManager();
    // Both passes use the same manager, backend and engine, so the second one relies on the first
    // having closed its window at the end.
    for (const bool windowOpenBefore : {false, true}) {
        SCOPED_TRACE(windowOpenBefore ? "window open before" : "window closed before");
        // Without this the second pass would take the outcome of the first for its own and not
        // wait for the finish.
        m_outcomes.clear();
        if (windowOpenBefore) {
            webcam.showWebcamPreviewWindowWithCameraId(kWindowCamera.uniqueID);
            ASSERT_TRUE(waitFor([&] { return webcam.isCameraWindowShowing(); }));
            // The emptiness test comes first because back() on an empty list is undefined. Waiting
            // for a running source gives the later check that it was stopped its meaning.
            ASSERT_TRUE(waitFor([&] { return !m_backend->sources.empty() && m_backend->sources.back()->running; }));
        }

        m_engine.startRecordWithPreset(preset(2));
        // Read with no wait in between, so the session and its capture must exist when
        // startRecordWithPreset() returns.
        auto *capture = dynamic_cast<QVDeviceCapture *>(m_manager->captureSession()->mCapture());
        ASSERT_NE(capture, nullptr);
        ASSERT_TRUE(waitFor([&] { return webcam.isCameraWindowShowing(); }));
        ASSERT_NE(webcam.preViewController()->previewLayer(), nullptr);
        // The pointers are compared, not the pictures: the window has to show the very layer the
        // capture fills.
        EXPECT_EQ(webcam.preViewController()->previewLayer()->layer(), capture->videoPreviewLayer());
        if (windowOpenBefore) {
            EXPECT_FALSE(m_backend->sources.back()->running) << "the window's own camera was not stopped";
        }

        // Finishing is asked for only once the manager reports a running recording. The outcome
        // then arrives through the finished signal, with up to 40 s allowed for it.
        ASSERT_TRUE(waitFor([&] { return m_manager->isRecording(); }, 10s));
        m_engine.finishRecording();
        ASSERT_TRUE(waitFor([&] { return !m_outcomes.isEmpty(); }, 40s));
        m_engine.resetRecording(); // as the main window does at every finish
        EXPECT_TRUE(waitFor([&] { return !webcam.isCameraWindowShowing(); }));
    }
    EXPECT_EQ(m_controls->overlaysMade, 0) << "click effects are off";
}

// Click effects on, and a start that fails: the finish comes with the error and no
// overlay was made for it; a recording that starts has its overlay.
TEST_F(RecordingWindowsTest, TheClickOverlayComesOnlyWithARecordingThatStarted)
{
    // Switched on before the first start, so the missing overlay is due to the failure and not to
    // the setting.
    AppSettings::sharedSettings().setAnimationClicks(true);
    recordcontrols::setCompositingProbe([] { return compositorRunning(); });
    m_engine.startRecordWithPreset(preset(99)); // no capture records this type
    // A failed start reports through the same finished signal as a completed recording, so the
    // same list is watched.
    ASSERT_TRUE(waitFor([&] { return !m_outcomes.isEmpty(); }));
    EXPECT_TRUE(m_outcomes.first().failed());
    // The count shows that no overlay was made and then dropped; the null pointer below shows that
    // none is held.
    EXPECT_EQ(m_controls->overlaysMade, 0);
    EXPECT_EQ(m_engine.mouseAnimationWindow(), nullptr);

    m_outcomes.clear();
    m_engine.startRecordWithPreset(preset(2));
    ASSERT_TRUE(waitFor([&] { return m_manager->isRecording(); }, 10s));
    ASSERT_TRUE(waitFor([&] { return m_engine.mouseAnimationWindow() != nullptr; }));
    // One in total over both starts, so the failed one has still added nothing.
    EXPECT_EQ(m_controls->overlaysMade, 1);
    auto *overlay = dynamic_cast<ClickEffectsWindowController *>(m_engine.mouseAnimationWindow());
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(waitFor([&] { return overlay->window() && overlay->window()->isVisible(); }));
    m_engine.finishRecording();
    ASSERT_TRUE(waitFor([&] { return !m_outcomes.isEmpty(); }, 40s));
    // Checked without waiting: the overlay must already be hidden when the outcome is reported.
    // The plain pointer is read before resetRecording() is called.
    EXPECT_FALSE(overlay->window() && overlay->window()->isVisible()) << "the overlay stays after the finish";
    m_engine.resetRecording();
}

} // namespace
