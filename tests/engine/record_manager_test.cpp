#include "capture_test_support.h"
#include "engine/AVFileType.h"
#include "engine/AppSettings.h"
#include "engine/ConfigManager.h"
#include "engine/RecordStore.h"
#include "engine/QVComposition.h"
#include "engine/QVDeviceCapture.h"
#include "engine/QVVideoEncoder.h"
#include "engine/QVVideoRecorder.h"
#include "engine/RecordDeviceHelper.h"
#include "engine/RecordFileManager.h"
#include "engine/RecordManager.h"
#include "engine/RecordSession.h"
#include "engine/RecordingHost.h"
#include "engine_test_home.h"
#include "platform/audio/AudioCaptureInput.h"
#include "platform/core/DispatchQueue.h"
#include "platform/core/NotificationCenter.h"
#include "platform/media/MediaWriter.h"
#include "platform/media/media_test_support.h"
#include "platform/media/mix_test_support.h"
#include "support/busy_loops.h"
#include "support/click_player.h"
#include "support/main_thread_gaps.h"
#include "support/x11_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QImage>

#include <sqlite3.h>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <QThreadPool>
#include <QScopeGuard>
#include <sched.h>
#include <sys/resource.h>
#include <condition_variable>
#include <gtest/gtest.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <csignal>
#include <functional>
#include <cstring>
#include <iostream>

using namespace std::chrono_literals;
using testing_support::ClickPlayer;
using testing_support::spin;
using testing_support::waitFor;

namespace {

constexpr double kFrameRate = 25;
constexpr double kFrame = 1.0 / kFrameRate;
// The manager's reports, as they were heard.
const QString kInfo = QStringLiteral("info");
const QString kFinished = QStringLiteral("finished");
const QString kProcessing = QStringLiteral("processing");

// Stands in for the shell and the recording interface: records what the engine asks of
// them, and follows the manager's reports as the interface does (the main window back at
// every end, the list of recordings for a recording that was listed and for a failed merge).
class RecordingTestHost : public RecordingHost
{
public:
    QWidget window;
    int recordFilesWindowCalls = 0;
    QStringList startEvent;
    QStringList endEvent;
    // The record types of the starts reported: as the capture is made, and once recording.
    QList<quint64> starting;
    QList<quint64> started;

    void follow(RecordManager &manager)
    {
        QObject::connect(&manager, &RecordManager::recordingStarting, &window,
                         [this](const std::shared_ptr<RecordPreset> &preset, QVCapture *capture) {
                             if (capture)
                                 starting << preset->recordType();
                         });
        QObject::connect(&manager, &RecordManager::recordingStarted, &window,
                         [this](const std::shared_ptr<RecordPreset> &preset) { started << preset->recordType(); });
        QObject::connect(&manager, &RecordManager::recordingFinished, &window, [this](const RecordingOutcome &outcome) {
            window.show();
            window.raise();
            if (!outcome.failed())
                ++recordFilesWindowCalls;
        });
        QObject::connect(&manager, &RecordManager::fileProcessingUpdated, &window, [this](const FileProcessingState &state) {
            if (state.finished && state.error)
                ++recordFilesWindowCalls;
        });
    }
    void trackMainWindowEventStartRecording(const QString &a, const QString &b, const QString &c, const QString &d,
                                            const QString &e, const QString &f, const QString &g, const QString &h) override
    {
        startEvent = {a, b, c, d, e, f, g, h};
    }
    void trackMainWindowEventEndRecording(const QString &a, const QString &b, const QString &c, const QString &d,
                                          const QString &e, const QString &f, const QString &g, const QString &h,
                                          const QString &, const QString &) override
    {
        endEvent = {a, b, c, d, e, f, g, h};
    }
};

// A frameless window on top of the others in one flat colour, to be recorded.
class FlatWindow : public QWidget
{
public:
    explicit FlatWindow(const QRect &geometry, QColor colour) : m_colour(colour)
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(geometry);
        show();
        raise();
    }
    // Answers once the display shows the new colour: grabbing a pixel over the same
    // connection is a round trip that the server answers only after drawing our paint.
    void setColour(QColor colour)
    {
        m_colour = colour;
        repaint();
        QScreen *screen = QGuiApplication::primaryScreen();
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QImage pixel = screen->grabWindow(0, geometry().center().x(), geometry().center().y(), 1, 1).toImage();
            if (!pixel.isNull() && pixel.pixelColor(0, 0) == colour)
                return;
            QCoreApplication::processEvents();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), m_colour); }

private:
    QColor m_colour;
};

// A picture that changes all over at every frame, so that the movie grows at its full bit rate.
class NoiseWindow : public QWidget
{
public:
    explicit NoiseWindow(const QRect &geometry)
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(geometry);
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            const QByteArray bytes = media_test::noiseFrameBytes(geometry.width(), geometry.height(), seed);
            m_frames.push_back(QImage(reinterpret_cast<const uchar *>(bytes.constData()), geometry.width(),
                                      geometry.height(), QImage::Format_RGB32)
                                   .copy());
        }
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_index = (m_index + 1) % m_frames.size();
            repaint();
        });
        m_timer.start(20);
        show();
        raise();
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, m_frames[m_index]); }

private:
    std::vector<QImage> m_frames;
    std::size_t m_index = 0;
    QTimer m_timer;
};

// When the `frequency` burst is first heard in the file: the middle of the first 10 ms
// window that holds it at half its full level (a window half covered by it). Not where a
// whole 50 ms burst would have begun: a server may drop the head of a burst written at
// its read position (PipeWire now and then drops about 20 ms), and that start lies before
// the burst was played.
double onsetOf(const mix_test::DecodedSound &sound, double frequency)
{
    constexpr double kWindow = 0.01;
    double loudest = 0;
    for (double t = 0; t + kWindow <= sound.seconds(); t += 0.001)
        loudest = std::max(loudest, sound.level(frequency, t, t + kWindow));
    if (loudest <= 0.05)
        return -1;
    for (double t = 0; t + kWindow <= sound.seconds(); t += 0.0005)
        if (sound.level(frequency, t, t + kWindow) >= loudest / 2)
            return t + kWindow / 2;
    return -1;
}

struct Posted
{
    QString name;
    QVariantMap userInfo;
};

class RecordManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ConfigManager::sharedInstance().loadConfiguration();
        AppSettings &settings = AppSettings::sharedSettings();
        settings.setOutputFilePath(m_output);
        settings.setHighlightClicks(false);
        settings.setAnimationClicks(false);
        settings.setMaxRecordTime(0);
        settings.setFramerate(float(kFrameRate));
        RecordingHost::setShared(m_host);
        m_host->follow(*m_manager);
        QObject::connect(m_manager.get(), &RecordManager::recordingProgressUpdated, &m_context,
                         [this](const RecordingProgress &progress) { m_posted.push_back({kInfo, progress.toUserInfo()}); });
        QObject::connect(m_manager.get(), &RecordManager::recordingFinished, &m_context,
                         [this](const RecordingOutcome &outcome) { m_posted.push_back({kFinished, outcome.toUserInfo()}); });
        QObject::connect(m_manager.get(), &RecordManager::fileProcessingUpdated, &m_context,
                         [this](const FileProcessingState &state) { m_posted.push_back({kProcessing, state.toUserInfo()}); });
        ASSERT_TRUE(m_sound.started()) << m_sound.log().toStdString();
    }
    void TearDown() override
    {
        m_manager.reset();
        RecordingHost::setShared(nullptr);
    }

    std::shared_ptr<RecordPreset> preset(quint64 type, const QRect &region, bool sound = true, bool microphone = true)
    {
        auto preset = RecordPreset::defaultPreset();
        preset->setRecordType(type);
        preset->setCropRect(QRectF(region));
        preset->setScaleFactor(1);
        preset->setFramerate(float(kFrameRate));
        preset->setShowCursor(false);
        preset->setHighlightClicks(false);
        preset->setEnableRecordSound(sound);
        preset->setEnableRecordMicrophone(microphone);
        preset->setDestination(m_output);
        return preset;
    }

    bool waitUntilRecording() { return waitFor([this] { return m_manager->isRecording(); }, 10s); }
    // Waits until the recording's file, and the microphone's file beside it, each hold
    // `seconds` of its time line. A capture's first sound may come a second or more after
    // the recording started on a busy sound server; a recording stopped after a fixed
    // time would then hold none.
    bool waitUntilRecorded(double seconds)
    {
        const std::shared_ptr<RecordSession> session = m_manager->recordSession();
        if (!session)
            return false;
        const bool recorded = waitFor([&] {
            const QVAudioRecorder *microphone = session->mAudioRecorder();
            return session->mRecorder()->currentRecordTime() >= seconds &&
                   (!microphone || microphone->currentRecordTime() >= seconds);
        });
        if (!recorded)
            std::cout << "recorded " << session->mRecorder()->currentRecordTime() << " s, the microphone "
                      << (session->mAudioRecorder() ? session->mAudioRecorder()->currentRecordTime() : 0.0)
                      << " s; waited for " << seconds << " s\n";
        return recorded;
    }
    bool waitForEnd()
    {
        return waitFor([this] { return count(kFinished) > 0; }, 40s);
    }
    bool waitForMergeResult()
    {
        return waitFor([this] { return mergeResult().has_value(); }, 40s);
    }
    int count(const QString &name) const
    {
        return int(std::count_if(m_posted.begin(), m_posted.end(), [&](const Posted &p) { return p.name == name; }));
    }
    std::optional<QVariantMap> mergeResult() const
    {
        for (const Posted &p : m_posted)
            if (p.name == kProcessing && p.userInfo.value(QStringLiteral("state")).toInt() == 1)
                return p.userInfo;
        return std::nullopt;
    }
    QList<RecordFileModelPtr> rows() const
    {
        return ConfigManager::sharedInstance().recordStore()->database().getAllRecordFileData().value_or(QList<RecordFileModelPtr>());
    }
    Error finishError() const
    {
        for (const Posted &p : m_posted)
            if (p.name == kFinished)
                return RecordingOutcome::fromUserInfo(p.userInfo).error.value_or(Error());
        return {};
    }

    EngineTestHome m_home;
    QString m_output = testing_support::makeTempDir(QStringLiteral("recordings"));
    testing_support::PrivateSoundDevices m_sound;
    std::shared_ptr<RecordingTestHost> m_host = std::make_shared<RecordingTestHost>();
    QObject m_context;
    std::vector<Posted> m_posted;
    std::shared_ptr<RecordManager> m_manager = RecordManager::create();
    std::chrono::steady_clock::time_point m_resumedAt;
};

TEST_F(RecordManagerTest, ARecordingReportsInOrderAndLeavesOneFileWithBothSoundsAndItsRow)
{
    AppSettings &settings = AppSettings::sharedSettings();
    settings.setRecordType(0);
    settings.setFileType(AVFileTypeQuickTimeMovie);
    FlatWindow picture(QRect(1500, 100, 160, 120), QColor(40, 120, 200));
    testing_support::TonePlayer system(QStringLiteral("com.tolvane.audio.device"), 440, 0.3);
    testing_support::TonePlayer microphone(QStringLiteral("micfeed"), 1000, 0.3);
    // The server settles the players' new streams before the recording's captures open on the
    // same sinks (see the timing tests below).
    spin(200ms);

    m_manager->startRecordWithPreset(preset(0, QRect(1500, 100, 160, 120)));
    ASSERT_FALSE(m_posted.empty() && !waitFor([this] { return !m_posted.empty(); }, 2s));
    EXPECT_EQ(m_posted.front().name, kInfo);
    EXPECT_EQ(m_posted.front().userInfo.value("duration").toString(), "00:00:00");
    EXPECT_EQ(m_posted.front().userInfo.value("state").toInt(), 0);
    EXPECT_TRUE(m_posted.front().userInfo.value("size").toString().contains('/'));

    ASSERT_TRUE(waitUntilRecording());
    ASSERT_TRUE(waitUntilRecorded(2.5));
    m_manager->finishRecording();
    ASSERT_TRUE(waitForEnd());
    ASSERT_TRUE(waitForMergeResult());
    EXPECT_FALSE(m_manager->isRecording());

    // Info ticks, then the end without user info, then the merge's progress and result.
    QStringList order;
    for (const Posted &p : m_posted) {
        const QString kind = p.name == kProcessing ? (p.userInfo.value("state").toInt() ? "result" : "progress") : p.name;
        if (order.isEmpty() || order.last() != kind)
            order.append(kind);
    }
    order.removeAll("progress"); // a short merge may report no progress at all
    EXPECT_EQ(order, (QStringList{kInfo, kFinished, "result"}));
    for (const Posted &p : m_posted) {
        if (p.name == kFinished) {
            EXPECT_TRUE(p.userInfo.isEmpty());
        }
        if (p.name == kProcessing && p.userInfo.value("state").toInt() == 0) {
            EXPECT_GE(p.userInfo.value("progress").toDouble(), 0.0);
            EXPECT_LE(p.userInfo.value("progress").toDouble(), 1.0);
        }
    }

    const QVariantMap result = *mergeResult();
    const QString path = result.value("url").toString();
    EXPECT_EQ(result.value("size").toLongLong(), QFileInfo(path).size());
    const media_test::FileInfo info = media_test::probeFile(path);
    ASSERT_TRUE(info.video);
    EXPECT_EQ(info.video->codec, AV_CODEC_ID_H264);
    ASSERT_TRUE(info.audio);
    const mix_test::DecodedSound sound = mix_test::decodeSound(path);
    EXPECT_GT(sound.level(440, 0.5, 2.0), 0.05) << "system sound";
    EXPECT_GT(sound.level(1000, 0.5, 2.0), 0.05) << "microphone";
    EXPECT_FALSE(QFile::exists(m_manager->recordSession()->mAudioRecorder()->fileURL().toLocalFile()))
        << "the microphone file is merged away";

    const QList<RecordFileModelPtr> stored = rows();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first()->filePath(), path);
    EXPECT_EQ(stored.first()->fileSize(), QFileInfo(path).size());
    EXPECT_FALSE(stored.first()->isAudio());
    EXPECT_NEAR(stored.first()->fileDuration(), media_test::ffprobeDuration(path), kFrame)
        << "the row holds the length of what was written, not how long the recording ran";

    EXPECT_EQ(m_host->recordFilesWindowCalls, 1);
    EXPECT_TRUE(m_host->window.isVisible());
    const QString format = AppSettings::extensionForAVFileType(settings.fileType());
    const QStringList expected{AppSettings::recordTypeStringForType(settings.recordType()), format,
                               AppSettings::videoQuantityStringForType(settings.quantity()),
                               QString::asprintf("%f", double(settings.framerate())), QString(), format,
                               settings.outputFilePath(), QString()};
    EXPECT_EQ(m_host->endEvent, expected);
    EXPECT_EQ(m_host->startEvent, expected);
    EXPECT_EQ(m_host->starting, QList<quint64>{0});
    EXPECT_EQ(m_host->started, QList<quint64>{0});
}

TEST_F(RecordManagerTest, RegionSoundOnlyAndWebcamRecordingsEachLeaveAFileAndARow)
{
    struct Case
    {
        const char *name;
        quint64 type;
        bool microphone;
    };
    const Case cases[] = {{"region", 1, false}, {"sound only", 3, true}, {"webcam", 2, false}};
    FlatWindow picture(QRect(1500, 300, 96, 64), QColor(200, 60, 60));
    testing_support::TonePlayer system(QStringLiteral("com.tolvane.audio.device"), 440, 0.3);
    testing_support::TonePlayer microphone(QStringLiteral("micfeed"), 1000, 0.3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.type == 2 && AppSettings::defaultVideoDeviceId().isEmpty()) {
            std::cout << "webcam case skipped: this machine has no camera (CI machines have none)\n";
            continue;
        }
        m_posted.clear();
        const qsizetype before = rows().size();
        auto recording = preset(c.type, QRect(1500, 300, 96, 64), true, c.microphone);
        recording->setWebcamId(AppSettings::defaultVideoDeviceId());
        m_manager->startRecordWithPreset(recording);
        ASSERT_TRUE(waitUntilRecording());
        ASSERT_TRUE(waitUntilRecorded(1.2));
        m_manager->finishRecording();
        ASSERT_TRUE(waitForMergeResult());
        EXPECT_FALSE(finishError()) << finishError().description().toStdString();

        const QString path = mergeResult()->value("url").toString();
        const media_test::FileInfo info = media_test::probeFile(path);
        EXPECT_EQ(info.video.has_value(), c.type != 3);
        ASSERT_TRUE(info.audio);
        const mix_test::DecodedSound sound = mix_test::decodeSound(path);
        EXPECT_GT(sound.level(440, 0.3, 0.9), 0.05);
        if (c.microphone) {
            EXPECT_GT(sound.level(1000, 0.3, 0.9), 0.05);
        }
        const QList<RecordFileModelPtr> stored = rows();
        ASSERT_EQ(stored.size(), before + 1);
        const auto row = std::find_if(stored.begin(), stored.end(), [&](const RecordFileModelPtr &m) { return m->filePath() == path; });
        ASSERT_NE(row, stored.end());
        EXPECT_EQ((*row)->isAudio(), c.type == 3);
        EXPECT_EQ((*row)->fileSize(), QFileInfo(path).size());
        EXPECT_NEAR((*row)->fileDuration(), media_test::ffprobeDuration(path), kFrame);
    }
}

// When the recorded window was flashed white and a click played into each sound input,
// on the monotonic clock: the flash was asked for at flashAsked and seen on the display
// by flashShown; each click was handed to the sound server at its time.
struct FlashAndClicks
{
    std::chrono::steady_clock::time_point flashAsked;
    std::chrono::steady_clock::time_point flashShown;
    std::chrono::steady_clock::time_point systemClick;
    std::chrono::steady_clock::time_point microphoneClick;
};

FlashAndClicks flashAndClick(FlatWindow &picture, ClickPlayer &system, ClickPlayer &microphone)
{
    FlashAndClicks moment;
    moment.flashAsked = std::chrono::steady_clock::now();
    picture.setColour(Qt::white);
    moment.flashShown = std::chrono::steady_clock::now();
    moment.systemClick = system.click();
    moment.microphoneClick = microphone.click();
    return moment;
}

// Lip sync is measured in real time.
class RecordManagerTimingTest : public RecordManagerTest
{
protected:
    // Where the file's time zero lies on the monotonic clock: the time of its first picture,
    // plus the pauses that have ended. Asked while recording, after the last resume.
    MediaTime fileOrigin() const
    {
        QVVideoRecorder *recorder = m_manager->recordSession() ? m_manager->recordSession()->mRecorder() : nullptr;
        const auto encoder = recorder ? recorder->videoEncoder() : nullptr;
        if (!encoder || !encoder->assetWriter())
            return MediaTime::invalid();
        const MediaTime start = encoder->assetWriter()->sessionStartTime();
        const MediaTime pauses = recorder->timeOffset();
        return pauses.isValid() ? start + pauses : start;
    }

    // Picture and sound of the file each hold the flash and the clicks where they happened:
    // the flash in the first picture taken after it was shown, each click at the instant it
    // was played. A picture is stamped with the time it was taken, so the flash shows up to
    // a frame after it happened; comparing the click with that picture would build in
    // wherever the flash fell between two pictures (-40..0 ms at 25 frames a second).
    void expectInSync(const QString &path, const FlashAndClicks &moment, const MediaTime &origin)
    {
        ASSERT_TRUE(origin.isValid());
        const auto inFile = [&](std::chrono::steady_clock::time_point time) {
            return (MediaTime::fromHostTime(time) - origin).seconds();
        };
        const media_test::FileInfo info = media_test::probeFile(path);
        ASSERT_TRUE(info.video);
        double flash = -1;
        for (std::size_t i = 0; i < info.video->frameLuma.size(); ++i)
            if (info.video->frameLuma[i] > 128) {
                flash = info.video->frameTimes[i];
                break;
            }
        ASSERT_TRUE(info.audio);
        // The decoded sound begins where the file's sound does, which need not be at 0.
        const double soundStart = info.audio->firstTime();
        const mix_test::DecodedSound sound = mix_test::decodeSound(path);
        const double systemOnset = onsetOf(sound, 3000);
        const double microphoneOnset = onsetOf(sound, 1800);
        ASSERT_GE(systemOnset, 0) << "the system click is not in the file";
        ASSERT_GE(microphoneOnset, 0) << "the microphone click is not in the file";
        const double system = soundStart + systemOnset;
        const double microphone = soundStart + microphoneOnset;
        const double systemError = (system - inFile(moment.systemClick)) * 1000;
        const double microphoneError = (microphone - inFile(moment.microphoneClick)) * 1000;
        std::cout << "flash shown at " << inFile(moment.flashAsked) << ".." << inFile(moment.flashShown)
                  << " s, in the picture of " << flash << " s; system click " << systemError << " ms, microphone click "
                  << microphoneError << " ms from when it was played (" << (system - flash) * 1000 << " and "
                  << (microphone - flash) * 1000 << " ms from the flash's picture; the sound begins at " << soundStart << " s)\n";
        ASSERT_GE(flash, 0) << "no picture shows the flash";
        EXPECT_GE(flash, inFile(moment.flashAsked) - kGrabSlack);
        EXPECT_LE(flash, inFile(moment.flashShown) + kFrame + kGrabSlack);
        EXPECT_LE(std::abs(systemError), kClickTolerance);
        EXPECT_LE(std::abs(microphoneError), kClickTolerance);
    }

    // A picture's grab begins a little after its time, and may still catch a change made then.
    static constexpr double kGrabSlack = 0.005;
    // How far a click may lie from where it was played, in milliseconds: within the frame at
    // 30 frames a second (33 ms) that picture and sound may be apart.
    static constexpr double kClickTolerance = 33;
};

// On an idle machine and with a busy loop on every processor (the sound's threads ask
// for real-time priority and keep their turn).
TEST_F(RecordManagerTimingTest, AFlashAndAClickAtOneInstantStayTogetherInTheMergedFile)
{
    struct Case
    {
        const char *name;
        bool busy;
    };
    const Case cases[] = {{"idle", false}, {"a busy loop on every processor", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_posted.clear();
        const QRect region(1700, 100, 96, 64);
        FlatWindow picture(region, Qt::black);
        ClickPlayer system(QStringLiteral("com.tolvane.audio.device"), 3000);
        ClickPlayer microphone(QStringLiteral("micfeed"), 1800);
        // The server settles the players' new streams before the recording's captures open on
        // the same sinks: started the moment the players ran (their streams ready), recordings
        // here missed a click, their captures' first sound coming that late.
        spin(200ms);
        m_manager->startRecordWithPreset(preset(1, region));
        ASSERT_TRUE(waitUntilRecording());
        std::optional<testing_support::BusyLoops> busy;
        testing_support::SchedulingWatchdog watchdog;
        if (c.busy)
            busy.emplace(testing_support::BusyLoops::everyProcessor(), 10s);
        spin(800ms); // the flash comes 0.8 s into the recording, the busy loops running
        const FlashAndClicks moment = flashAndClick(picture, system, microphone);
        const MediaTime origin = fileOrigin();
        spin(700ms); // the recording goes on past the flash and its clicks
        busy.reset();
        m_manager->finishRecording();
        ASSERT_TRUE(waitForMergeResult());

        std::cout << "a real-time thread waited up to " << watchdog.worstLatenessMs() << " ms for its turn\n";
        expectInSync(mergeResult()->value("url").toString(), moment, origin);
    }
}

TEST_F(RecordManagerTimingTest, TwoPausesAreLeftOutAndPictureAndSoundStayAligned)
{
    const QRect region(1700, 300, 96, 64);
    FlatWindow picture(region, Qt::black);
    ClickPlayer system(QStringLiteral("com.tolvane.audio.device"), 3000);
    ClickPlayer microphone(QStringLiteral("micfeed"), 1800);
    spin(200ms); // the server settles the players' new streams, as above
    m_manager->startRecordWithPreset(preset(1, region));
    ASSERT_TRUE(waitUntilRecording());
    const auto recordedSince = std::chrono::steady_clock::now();
    std::chrono::duration<double> recorded{0};
    for (int pause = 0; pause < 2; ++pause) {
        spin(500ms); // the stretch recorded before each pause
        m_manager->pauseRecording();
        recorded += std::chrono::steady_clock::now() - (pause == 0 ? recordedSince : m_resumedAt);
        EXPECT_EQ(m_manager->recordSession()->state(), 2);
        spin(600ms); // the pause's length, left out of the file
        m_manager->resumeRecording();
        m_resumedAt = std::chrono::steady_clock::now();
        EXPECT_EQ(m_manager->recordSession()->state(), 1);
    }
    spin(300ms); // a stretch recorded before the flash
    const FlashAndClicks moment = flashAndClick(picture, system, microphone);
    const MediaTime origin = fileOrigin();
    spin(400ms); // and after it, so that its picture and clicks are in
    m_manager->finishRecording();
    recorded += std::chrono::steady_clock::now() - m_resumedAt;
    ASSERT_TRUE(waitForMergeResult());

    const QString path = mergeResult()->value("url").toString();
    const media_test::FileInfo info = media_test::probeFile(path);
    ASSERT_TRUE(info.video);
    const double length = info.video->endTime() - info.video->firstTime();
    std::cout << "recorded " << recorded.count() << " s without the pauses, the file holds " << length << " s\n";
    // The recording begins at the first picture after the start, which may come up to a frame late.
    EXPECT_NEAR(length, recorded.count(), 2 * kFrame) << "the pauses (1.2 s) must not be in the file";
    expectInSync(path, moment, origin);
}

TEST_F(RecordManagerTest, TheMaximumRecordingTimeStopsTheRecordingNotCountingPauses)
{
    AppSettings::sharedSettings().setMaxRecordTime(1);
    FlatWindow picture(QRect(1500, 500, 64, 64), Qt::gray);
    m_manager->startRecordWithPreset(preset(1, QRect(1500, 500, 64, 64), false, false));
    ASSERT_TRUE(waitUntilRecording());
    const auto start = std::chrono::steady_clock::now();
    spin(400ms); // recorded before the pause
    m_manager->pauseRecording();
    spin(1000ms); // a pause past the limit of recorded time
    EXPECT_TRUE(m_manager->isRecording()) << "paused time counted towards the limit";
    m_manager->resumeRecording();
    ASSERT_TRUE(waitForEnd());
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    EXPECT_GT(wall.count(), 1.9);
    EXPECT_FALSE(finishError());
    ASSERT_TRUE(waitForMergeResult());
    const media_test::FileInfo info = media_test::probeFile(mergeResult()->value("url").toString());
    ASSERT_TRUE(info.video);
    const double length = info.video->endTime() - info.video->firstTime();
    // Stopped at the first 0.5 s tick after 1 s of recording.
    EXPECT_GT(length, 1.0);
    EXPECT_LT(length, 1.0 + 0.5 + 2 * kFrame);
}

TEST_F(RecordManagerTest, AnUnwritableOutputFolderEndsWithTheErrorAndStoresNothing)
{
    QFile blocker(QDir(m_output).filePath("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto recording = preset(1, QRect(1500, 700, 64, 64), true, true);
    recording->setDestination(blocker.fileName() + "/inside");
    FlatWindow picture(QRect(1500, 700, 64, 64), Qt::gray);
    m_manager->startRecordWithPreset(recording);
    ASSERT_TRUE(waitForEnd());
    // Whatever the failed session left to do (its worker's work, what that posted here) has
    // run: nothing is written, listed or merged after the end.
    const std::shared_ptr<RecordSession> session = m_manager->recordSession();
    ASSERT_TRUE(session && session->waitForWork(20s));
    ASSERT_TRUE(testing_support::runMainQueueToHere());
    const Error error = finishError();
    EXPECT_TRUE(error) << "the end must carry the error";
    // The error names where the recording was to go and that nothing was kept, and no
    // empty file is left anywhere.
    EXPECT_EQ(error.userInfo().value(RecordSession::kOutputFolderKey).toString(), recording->destination());
    EXPECT_TRUE(error.userInfo().contains(RecordSession::kKeptFilesKey));
    EXPECT_TRUE(error.userInfo().value(RecordSession::kKeptFilesKey).toStringList().isEmpty());
    EXPECT_EQ(QDir(m_output).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{QStringLiteral("not-a-folder")});
    EXPECT_TRUE(m_host->window.isVisible()) << "the main window comes back";
    EXPECT_TRUE(m_host->endEvent.isEmpty());
    EXPECT_EQ(m_host->recordFilesWindowCalls, 0);
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_FALSE(mergeResult());
    EXPECT_FALSE(m_manager->isRecording());
}

TEST_F(RecordManagerTest, ACaptureThatCannotStartEndsWithTheError)
{
    struct Case
    {
        const char *name;
        quint64 type;
        QRect region;
        int code; // 0: the capture's own error
    };
    const Case cases[] = {
        {"unknown record type", 7, QRect(0, 0, 64, 64), RecordSession::UnknownRecordType},
        {"region off the display", 1, QRect(100000, 100000, 64, 64), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_posted.clear();
        m_host->window.hide();
        m_manager->startRecordWithPreset(preset(c.type, c.region, false, false));
        ASSERT_TRUE(waitForEnd());
        const Error error = finishError();
        ASSERT_TRUE(error);
        if (c.code) {
            EXPECT_EQ(error.code(), c.code);
        }
        EXPECT_TRUE(m_host->window.isVisible());
        EXPECT_FALSE(m_manager->isRecording());
        EXPECT_EQ(count(kFinished), 1);
    }
    EXPECT_TRUE(rows().isEmpty());
}

TEST_F(RecordManagerTest, ACaptureThatNeverReportsItsStartEndsWithTheErrorAndALateStartIsIgnored)
{
    // A sound server that stopped answering: the capture's requests wait, and it never
    // receives a sample. Stopping the server's process starves a capture on every server.
    const pid_t server = pid_t(m_sound.processId());
    ASSERT_GT(server, 0);
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    m_manager->setCaptureStartTimeout(1000ms);
    m_manager->startRecordWithPreset(preset(3, QRect(), true, false));
    const bool ended = waitForEnd();
    ASSERT_EQ(::kill(server, SIGCONT), 0);
    ASSERT_TRUE(ended);
    const Error error = finishError();
    EXPECT_EQ(error.code(), RecordSession::CaptureDidNotStart) << error.description().toStdString();
    EXPECT_TRUE(m_host->window.isVisible());
    spin(1500ms); // the server answers again and samples come: too late to begin a recording
    EXPECT_FALSE(m_manager->isRecording());
    EXPECT_EQ(count(kFinished), 1);
    EXPECT_TRUE(rows().isEmpty());
}

TEST_F(RecordManagerTest, AMicrophoneOnlySoundRecordingHoldsTheMicrophoneWithoutItsPauseInEachContainer)
{
    testing_support::TonePlayer microphone(QStringLiteral("micfeed"), 1000, 0.3);
    const QString types[] = {AVFileTypeAppleM4A, AVFileTypeCoreAudioFormat, AVFileTypeWAVE};
    for (const QString &type : types) {
        SCOPED_TRACE(type.toStdString());
        m_posted.clear();
        const qsizetype before = rows().size();
        auto recording = preset(3, QRect(), false, true);
        recording->setFileType(type);
        m_manager->startRecordWithPreset(recording);
        ASSERT_TRUE(waitUntilRecording()) << finishError().description().toStdString();
        // The file begins with the microphone's first sound, which a busy server may hand over late.
        // A busy machine may look late: what the recorder holds already counts from its start.
        double heldAtFirstLook = 0;
        ASSERT_TRUE(waitFor([&] {
            heldAtFirstLook = m_manager->recordSession()->mRecorder()->currentRecordTime();
            return heldAtFirstLook > 0;
        }));
        const auto start = std::chrono::steady_clock::now() -
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(heldAtFirstLook));
        spin(700ms); // the lengths are what is tested: recorded, paused, recorded
        m_manager->pauseRecording();
        const auto pausedAt = std::chrono::steady_clock::now();
        spin(800ms); // the pause's length
        m_manager->resumeRecording();
        const auto resumedAt = std::chrono::steady_clock::now();
        spin(700ms); // recorded after the pause
        m_manager->finishRecording();
        const std::chrono::duration<double> recorded = (pausedAt - start) + (std::chrono::steady_clock::now() - resumedAt);
        ASSERT_TRUE(waitForMergeResult());
        EXPECT_FALSE(finishError()) << finishError().description().toStdString();

        const QString path = mergeResult()->value("url").toString();
        EXPECT_EQ(QFileInfo(path).suffix(), AppSettings::extensionForAVFileType(type).mid(1));
        const media_test::FileInfo info = media_test::probeFile(path);
        EXPECT_FALSE(info.video);
        ASSERT_TRUE(info.audio);
        const mix_test::DecodedSound sound = mix_test::decodeSound(path);
        EXPECT_GT(sound.level(1000, 0.2, 0.6), 0.05) << "the microphone's tone";
        EXPECT_GT(sound.level(1000, sound.seconds() - 0.5, sound.seconds() - 0.1), 0.05) << "also after the pause";
        EXPECT_NEAR(sound.seconds(), recorded.count(), 0.25) << "the 0.8 s pause must not be in the file";
        const QList<RecordFileModelPtr> stored = rows();
        ASSERT_EQ(stored.size(), before + 1);
        const auto row = std::find_if(stored.begin(), stored.end(), [&](const RecordFileModelPtr &m) { return m->filePath() == path; });
        ASSERT_NE(row, stored.end());
        EXPECT_TRUE((*row)->isAudio());
    }
}

// Unloads the module that made `name` (a sink or a source) on the test's sound server.
bool unloadModuleOf(const testing_support::PrivateSoundDevices &sound, const QString &argument)
{
    const std::optional<QByteArray> modules = sound.pactl({"list", "short", "modules"});
    if (!modules)
        return false;
    for (const QByteArray &line : modules->split('\n')) {
        if (line.contains(argument.toUtf8()))
            return sound.pactl({"unload-module", QString::fromLatin1(line.split('\t').value(0))}).has_value();
    }
    return false;
}

TEST_F(RecordManagerTest, SystemSoundAskedForWhileTheVirtualDeviceIsAbsentDoesNotStartAndNamesIt)
{
    ASSERT_TRUE(unloadModuleOf(m_sound, "sink_name=com.tolvane.audio.device"));
    ASSERT_TRUE(waitFor([this] { return !m_sound.pactl({"list", "short", "sinks"})->contains("com.tolvane.audio.device"); }));
    FlatWindow picture(QRect(1500, 100, 64, 64), Qt::gray);
    m_manager->startRecordWithPreset(preset(1, QRect(1500, 100, 64, 64), true, false));
    ASSERT_TRUE(waitForEnd());
    const Error error = finishError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error.code(), RecordDeviceHelper::SystemSoundUnavailable);
    EXPECT_TRUE(error.message().contains("com.tolvane.audio.device")) << error.message().toStdString();
    EXPECT_TRUE(error.userInfo().value(Error::kLocalizedDescriptionKey).toString().contains("com.tolvane.audio.device"));
    EXPECT_FALSE(m_manager->isRecording());
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(QDir(m_output).entryList(QDir::Files).isEmpty()) << "no file for a recording that did not start";
}

// The description the sound server gives the source `name` (what a desktop shows for it).
QString sourceDescription(const testing_support::PrivateSoundDevices &sound, const QString &name)
{
    const QString listing = QString::fromUtf8(sound.pactl({"list", "sources"}).value_or(QByteArray()));
    bool inSource = false;
    for (const QString &line : listing.split(QLatin1Char('\n'))) {
        const QString field = line.trimmed();
        if (field.startsWith(QStringLiteral("Name: ")))
            inSource = field.mid(6) == name;
        else if (inSource && field.startsWith(QStringLiteral("Description: ")))
            return field.mid(13);
    }
    return {};
}

TEST_F(RecordManagerTest, AMicrophoneLostMidRecordingLeavesAFinishedFileWithPictureAndSystemSoundAndAWarning)
{
    FlatWindow picture(QRect(1500, 300, 96, 64), QColor(200, 60, 60));
    testing_support::TonePlayer system(QStringLiteral("com.tolvane.audio.device"), 440, 0.3);
    testing_support::TonePlayer microphone(QStringLiteral("micfeed"), 1000, 0.3);
    const QString description = sourceDescription(m_sound, QStringLiteral("mic"));
    m_manager->startRecordWithPreset(preset(1, QRect(1500, 300, 96, 64), true, true));
    ASSERT_TRUE(waitUntilRecording());
    ASSERT_TRUE(waitUntilRecorded(0.8));
    ASSERT_TRUE(unloadModuleOf(m_sound, "source_name=mic"));
    ASSERT_TRUE(waitFor([this] { return !m_manager->recordSession()->warnings().isEmpty(); }));
    spin(800ms); // the system sound goes on past the loss (heard at 1.0 to 1.4 s)
    m_manager->finishRecording();
    ASSERT_TRUE(waitForMergeResult());
    EXPECT_FALSE(finishError()) << finishError().description().toStdString();

    QList<Error> warnings;
    for (const Posted &p : m_posted)
        if (p.name == kFinished)
            warnings = p.userInfo.value("warnings").value<QList<Error>>();
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings.first().code(), RecordSession::SoundSourceLost);
    // Named as the desktop names the device, lost to the end of the recording.
    const QString text = warnings.first().userInfo().value(Error::kLocalizedDescriptionKey).toString();
    EXPECT_FALSE(description.isEmpty());
    EXPECT_TRUE(text.contains("\"" + description + "\"")) << text.toStdString();
    EXPECT_TRUE(text.contains("to the end of the recording")) << text.toStdString();
    EXPECT_FALSE(warnings.first().userInfo().contains("lostTo"));

    const QString path = mergeResult()->value("url").toString();
    const media_test::FileInfo info = media_test::probeFile(path);
    ASSERT_TRUE(info.video);
    ASSERT_TRUE(info.audio);
    const mix_test::DecodedSound sound = mix_test::decodeSound(path);
    EXPECT_GT(sound.level(440, 1.0, 1.4), 0.05) << "the system sound goes on after the microphone went";
    EXPECT_GT(sound.level(1000, 0.2, 0.6), 0.05) << "the microphone until it went";
    EXPECT_EQ(rows().size(), 1);
}

// A microphone that goes and comes back: the warning says from when to when (recording
// times) its sound is missing, by the name the desktop shows for it, once; the file has the
// microphone again after it came back.
TEST_F(RecordManagerTest, AMicrophoneThatComesBackIsToldOnceAsTheSpanItWasMissingByItsOwnName)
{
    const QStringList load{"load-module", "module-remap-source", "master=micfeed.monitor", "source_name=mic",
                           "source_properties=device.description=Desk_Microphone"};
    ASSERT_TRUE(unloadModuleOf(m_sound, "source_name=mic"));
    ASSERT_TRUE(m_sound.pactl(load));
    ASSERT_TRUE(waitFor([this] { return sourceDescription(m_sound, QStringLiteral("mic")) == "Desk_Microphone"; }));
    FlatWindow picture(QRect(1500, 300, 96, 64), QColor(60, 200, 60));
    testing_support::TonePlayer microphone(QStringLiteral("micfeed"), 1000, 0.3);
    m_manager->startRecordWithPreset(preset(1, QRect(1500, 300, 96, 64), false, true));
    ASSERT_TRUE(waitUntilRecording());
    spin(1s); // a stretch recorded with the microphone
    const std::shared_ptr<RecordSession> session = m_manager->recordSession();
    ASSERT_TRUE(unloadModuleOf(m_sound, "source_name=mic"));
    ASSERT_TRUE(waitFor([&] { return !session->warnings().isEmpty(); }));
    spin(1500ms); // the span the microphone is missing, told in the warning
    ASSERT_TRUE(m_sound.pactl(load));
    ASSERT_TRUE(waitFor([&] { return session->warnings().value(0).userInfo().contains("lostTo"); }, 20s))
        << "the microphone's return was not noticed";
    spin(2s); // a stretch recorded with it again
    m_manager->finishRecording();
    ASSERT_TRUE(waitForMergeResult());
    EXPECT_FALSE(finishError()) << finishError().description().toStdString();

    QList<Error> warnings;
    for (const Posted &p : m_posted)
        if (p.name == kFinished)
            warnings = p.userInfo.value("warnings").value<QList<Error>>();
    ASSERT_EQ(warnings.size(), 1) << "one loss, told once";
    const Error lost = warnings.first();
    EXPECT_EQ(lost.code(), RecordSession::SoundSourceLost);
    const double from = lost.userInfo().value("lostFrom").toDouble();
    const double to = lost.userInfo().value("lostTo").toDouble();
    EXPECT_GT(from, 0.5);
    EXPECT_GT(to - from, 1.0);
    const QString text = lost.userInfo().value(Error::kLocalizedDescriptionKey).toString();
    EXPECT_TRUE(text.contains("\"Desk_Microphone\"")) << text.toStdString();
    EXPECT_FALSE(text.contains("\"mic\"")) << "the server's internal name: " << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("from %1 to %2").arg(RecordSession::durationText(from), RecordSession::durationText(to))))
        << text.toStdString();
    EXPECT_FALSE(text.contains("the end")) << text.toStdString();

    const QString path = mergeResult()->value("url").toString();
    const mix_test::DecodedSound sound = mix_test::decodeSound(path);
    EXPECT_GT(sound.level(1000, 0.2, from - 0.2), 0.05) << "the microphone before it went";
    EXPECT_GT(sound.level(1000, to + 0.5, sound.seconds() - 0.2), 0.05) << "the microphone after it came back";
}

// Losses told again before the source came back are the same loss; each loss of each
// source is told once, in the order they came.
TEST(RecordSessionWarnings, EachLossIsToldOnceWhateverTheRepeats)
{
    EngineTestHome home;
    auto preset = RecordPreset::defaultPreset();
    preset->setRecordType(3);
    preset->setEnableRecordSound(false);
    preset->setEnableRecordMicrophone(false);
    preset->setDestination(testing_support::makeTempDir(QStringLiteral("warnings")));
    const std::shared_ptr<RecordSession> session = RecordSession::create(preset, {});
    const auto lossOf = [](const char *source) {
        return Error(QStringLiteral("com.tolvane.Movira"), 1, QStringLiteral("lost"),
                     {{QString::fromLatin1(AudioCaptureInput::kSourceNameKey), QString::fromLatin1(source)}});
    };
    session->soundSourceLost(lossOf("mic"));
    session->soundSourceLost(lossOf("mic"));  // the same loss, told again
    session->soundSourceLost(lossOf("system"));
    session->soundSourceResumed("mic");
    session->soundSourceResumed("mic");       // nothing open any more
    session->soundSourceLost(lossOf("mic"));  // a new loss
    const QList<Error> warnings = session->warnings();
    QStringList sources;
    QList<bool> ended;
    for (const Error &warning : warnings) {
        EXPECT_EQ(warning.code(), RecordSession::SoundSourceLost);
        sources << warning.userInfo().value("sourceName").toString();
        ended << warning.userInfo().contains("lostTo");
    }
    // Two losses of the microphone read alike here (both at 00:00:00 of a recording that
    // never ran) only when both ended: the open one reads "to the end".
    EXPECT_EQ(sources, (QStringList{"mic", "system", "mic"}));
    EXPECT_EQ(ended, (QList<bool>{true, false, false}));
    QStringList texts;
    for (const Error &warning : warnings)
        texts << warning.userInfo().value(Error::kLocalizedDescriptionKey).toString();
    EXPECT_EQ(texts.removeDuplicates(), 0) << texts.join('\n').toStdString();
}

TEST_F(RecordManagerTest, AFailedMergeReportsItsErrorAndKeepsBothFilesAndAnIndexedMovie)
{
    FlatWindow picture(QRect(1500, 500, 64, 64), Qt::gray);
    testing_support::TonePlayer microphone(QStringLiteral("micfeed"), 1000, 0.3);
    auto recording = preset(1, QRect(1500, 500, 64, 64), false, true);
    recording->setFileType(AVFileTypeMPEG4);
    m_manager->startRecordWithPreset(recording);
    ASSERT_TRUE(waitUntilRecording());
    const QString movie = m_manager->recordSession()->mRecorder()->fileURL().toLocalFile();
    const QString audio = m_manager->recordSession()->mAudioRecorder()->fileURL().toLocalFile();
    // The merge writes beside the movie; a folder in that place makes it fail.
    ASSERT_TRUE(QDir().mkpath(QVComposition::temporaryOutputPath(movie)));
    ASSERT_TRUE(waitUntilRecorded(1.0));
    const int listShownBefore = m_host->recordFilesWindowCalls;
    m_manager->finishRecording();
    ASSERT_TRUE(waitForMergeResult());
    EXPECT_FALSE(finishError());
    const QVariantMap result = *mergeResult();
    const Error error = result.value("error").value<Error>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error.code(), RecordSession::MergeFailed);
    // The list comes forward at the finish, and again for the failure, which it tells and whose files it reveals.
    EXPECT_TRUE(waitFor([&] { return m_host->recordFilesWindowCalls >= listShownBefore + 2; }, 5s));
    const QString shown = error.userInfo().value(Error::kLocalizedDescriptionKey).toString();
    EXPECT_TRUE(shown.contains(movie) && shown.contains(audio)) << shown.toStdString();
    EXPECT_TRUE(QFileInfo(movie).isFile());
    EXPECT_TRUE(QFileInfo(audio).isFile());
    EXPECT_FALSE(media_test::hasMovieFragments(movie)) << "the movie kept for a failed merge is an ordinary indexed file";
    const mix_test::DecodedSound kept = mix_test::decodeSound(audio);
    EXPECT_GT(kept.level(1000, 0, kept.seconds()), 0.05) << "the kept microphone file holds its sound";
    // Both files are listed, each with the length it holds.
    const QList<RecordFileModelPtr> stored = rows();
    ASSERT_EQ(stored.size(), 2);
    for (const QString &file : {movie, audio}) {
        const auto row = std::find_if(stored.begin(), stored.end(), [&](const RecordFileModelPtr &m) { return m->filePath() == file; });
        ASSERT_NE(row, stored.end()) << file.toStdString();
        EXPECT_EQ((*row)->isAudio(), file == audio);
        EXPECT_EQ((*row)->fileSize(), QFileInfo(file).size());
        EXPECT_NEAR((*row)->fileDuration(), media_test::ffprobeDuration(file), kFrame);
    }
}

// Faults that end or cripple a recording while the application lives on: what was
// recorded is listed at once, each file with the length it holds, and a microphone file
// with sound is never removed (it is mixed into the movie, or listed beside it).
TEST_F(RecordManagerTest, WhatAFaultLeavesIsListedAtOnceWithItsOwnLengthAndTheMicrophoneIsKept)
{
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
    const auto restoreLimit = qScopeGuard([&] { setrlimit(RLIMIT_FSIZE, &original); });
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN); // writes past the limit fail with EFBIG
    const auto restoreHandler = qScopeGuard([&] { std::signal(SIGXFSZ, previousHandler); });
    const pid_t server = pid_t(m_sound.processId());
    ASSERT_GT(server, 0);
    struct Case
    {
        const char *name;
        bool fails;
        std::function<void()> beforeStart;
        std::function<void()> whileRecording;
    };
    const Case cases[] = {
        // No file may grow past 1.5 MB: the movie fails with EFBIG within a few seconds, as on a full disk.
        {"a file-size limit", true,
         [&] {
             const rlimit limit{1500000, original.rlim_max};
             ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
         },
         [] {}},
        {"the sound server gone", false, [] {},
         [&] {
             ASSERT_TRUE(waitUntilRecorded(1.5));
             ASSERT_EQ(::kill(server, SIGKILL), 0);
             spin(1000ms); // the recording goes on a second without the server
             m_manager->finishRecording();
         }},
    };
    const QRect region(1200, 100, 640, 480);
    NoiseWindow picture(region);
    testing_support::TonePlayer system(QStringLiteral("com.tolvane.audio.device"), 440, 0.3);
    testing_support::TonePlayer microphoneTone(QStringLiteral("micfeed"), 1000, 0.3);
    spin(300ms); // the server settles the players' new streams, as in the first test
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_posted.clear();
        const qsizetype before = rows().size();
        c.beforeStart();
        m_manager->startRecordWithPreset(preset(1, region, true, true));
        ASSERT_TRUE(waitUntilRecording()) << finishError().description().toStdString();
        const QString movie = m_manager->recordSession()->mRecorder()->fileURL().toLocalFile();
        const QString microphone = m_manager->recordSession()->mAudioRecorder()->fileURL().toLocalFile();
        c.whileRecording();
        if (!waitForEnd()) {
            m_manager->finishRecording();
            ASSERT_TRUE(waitForEnd());
            FAIL() << "the fault did not end the recording";
        }
        ASSERT_TRUE(waitForMergeResult()) << "the kept part is processed as a finished recording is";
        setrlimit(RLIMIT_FSIZE, &original);

        const Error error = finishError();
        EXPECT_EQ(bool(error), c.fails) << error.description().toStdString();
        if (c.fails) {
            EXPECT_NE(error.code(), RecordSession::RecordNotStored) << "the alert says why the recording failed";
            EXPECT_TRUE(error.userInfo().value(RecordSession::kKeptFilesKey).toStringList().contains(movie));
        }
        ASSERT_TRUE(QFileInfo(movie).isFile());
        const QList<RecordFileModelPtr> stored = rows();
        int listed = 0;
        for (const QString &file : {movie, microphone}) {
            if (!QFileInfo::exists(file))
                continue;
            SCOPED_TRACE(file.toStdString());
            const auto row = std::find_if(stored.begin(), stored.end(),
                                          [&](const RecordFileModelPtr &m) { return m->filePath() == file; });
            ASSERT_NE(row, stored.end()) << "a kept file that plays is listed";
            ++listed;
            const double probed = media_test::ffprobeDuration(file);
            EXPECT_GT(probed, 1.0);
            EXPECT_NEAR((*row)->fileDuration(), probed, kFrame);
            EXPECT_EQ((*row)->fileSize(), QFileInfo(file).size());
            EXPECT_EQ((*row)->isAudio(), file == microphone);
        }
        EXPECT_EQ(stored.size(), before + listed);
        // The microphone's sound is in the movie, or in its own file beside it.
        const mix_test::DecodedSound sound = mix_test::decodeSound(QFileInfo::exists(microphone) ? microphone : movie);
        EXPECT_GT(sound.level(1000, 0.3, 1.0), 0.05) << "the microphone's sound is kept";
    }
}

TEST_F(RecordManagerTest, AMovieWhoseMergeWasSkippedIsAnOrdinaryIndexedFile)
{
    FlatWindow picture(QRect(1500, 600, 64, 64), Qt::gray);
    auto recording = preset(1, QRect(1500, 600, 64, 64), false, true);
    recording->setFileType(AVFileTypeQuickTimeMovie);
    m_manager->startRecordWithPreset(recording);
    ASSERT_TRUE(waitUntilRecording());
    // The microphone file goes while it is written: the merge finds nothing to mix.
    ASSERT_TRUE(waitFor([this] { return QFileInfo::exists(m_manager->recordSession()->mAudioRecorder()->fileURL().toLocalFile()); }));
    ASSERT_TRUE(QFile::remove(m_manager->recordSession()->mAudioRecorder()->fileURL().toLocalFile()));
    spin(800ms); // frames recorded after the microphone file went
    m_manager->finishRecording();
    ASSERT_TRUE(waitForMergeResult());
    EXPECT_FALSE(mergeResult()->contains("error"));
    const QString movie = mergeResult()->value("url").toString();
    EXPECT_FALSE(media_test::hasMovieFragments(movie));
    const media_test::FileInfo info = media_test::probeFile(movie);
    ASSERT_TRUE(info.video);
    EXPECT_GT(info.video->frameTimes.size(), 10u);
}

TEST_F(RecordManagerTest, AFailedInsertEndsWithTheErrorNamingTheKeptFile)
{
    FlatWindow picture(QRect(1500, 700, 64, 64), Qt::gray);
    // The table exists after the first query; from then on every insert is refused.
    ASSERT_TRUE(ConfigManager::sharedInstance().recordStore()->database().getAllRecordFileData().has_value());
    const QString database = QDir(ConfigManager::sharedInstance().configFolderPath()).filePath("qv_data.db");
    QProcess sqlite;
    sqlite.start("sqlite3", {database, "CREATE TRIGGER refuse BEFORE INSERT ON qv_record_file "
                                       "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;"});
    ASSERT_TRUE(sqlite.waitForFinished(10000) && sqlite.exitCode() == 0) << sqlite.readAllStandardError().toStdString();
    m_manager->startRecordWithPreset(preset(1, QRect(1500, 700, 64, 64), false, false));
    ASSERT_TRUE(waitUntilRecording());
    ASSERT_TRUE(waitUntilRecorded(0.6));
    m_manager->finishRecording();
    ASSERT_TRUE(waitForEnd());
    const Error error = finishError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error.code(), RecordSession::RecordNotStored);
    const QString kept = error.userInfo().value(Error::kFilePathKey).toString();
    EXPECT_TRUE(QFileInfo(kept).isFile());
    EXPECT_TRUE(error.message().contains(kept));
    EXPECT_TRUE(error.userInfo().value(Error::kLocalizedDescriptionKey).toString().contains(kept));
    EXPECT_TRUE(rows().isEmpty());
}

// Another program holds the list's database past the wait for its lock when the
// recording ends: the file is kept and said to be, with the reason it is not listed yet,
// and its row (with the merged file's size) is written once the database is free.
TEST_F(RecordManagerTest, ARowThatCannotBeWrittenWhileTheDatabaseIsLockedIsWrittenOnceItIsFree)
{
    FlatWindow picture(QRect(1500, 700, 64, 64), Qt::gray);
    ASSERT_TRUE(ConfigManager::sharedInstance().recordStore()->database().getAllRecordFileData().has_value());
    const QString database = QDir(ConfigManager::sharedInstance().configFolderPath()).filePath("qv_data.db");
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(database.toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    m_manager->startRecordWithPreset(preset(1, QRect(1500, 700, 64, 64), false, true));
    ASSERT_TRUE(waitUntilRecording());
    ASSERT_TRUE(waitUntilRecorded(0.8));
    m_manager->finishRecording();
    ASSERT_TRUE(waitForEnd());
    const Error error = finishError();
    ASSERT_TRUE(error);
    EXPECT_EQ(error.code(), RecordSession::RecordNotYetListed);
    const QString kept = error.userInfo().value(Error::kFilePathKey).toString();
    EXPECT_TRUE(QFileInfo(kept).isFile());
    const QString told = error.userInfo().value(Error::kLocalizedDescriptionKey).toString();
    EXPECT_TRUE(told.contains(kept)) << told.toStdString();
    ASSERT_TRUE(waitForMergeResult());

    sqlite3_exec(other, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_TRUE(waitFor([this] { return rows().size() == 1 && rows().first()->fileSize() > 0; }, 60s));
    const RecordFileModelPtr stored = rows().first();
    EXPECT_EQ(stored->filePath(), kept);
    EXPECT_EQ(stored->fileSize(), QFileInfo(kept).size());
    EXPECT_GT(stored->fileDuration(), 0.3);
}

TEST_F(RecordManagerTimingTest, StartingWithTheSoundServerAwayNeverHoldsTheMainThread)
{
    // Every sound-server request now waits up to its connection time-out.
    PulseConnection::resetShared(QStringLiteral("unix:") + m_output + QStringLiteral("/no-server"));
    FlatWindow picture(QRect(1500, 800, 64, 64), Qt::gray);
    testing_support::MainThreadGapWatch mainThread;
    m_manager->startRecordWithPreset(preset(1, QRect(1500, 800, 64, 64), true, true));
    ASSERT_TRUE(waitForEnd());
    m_posted.clear();
    m_manager->startRecordWithPreset(preset(3, QRect(), false, true));
    ASSERT_TRUE(waitForEnd());
    mainThread.expectNeverHeld();
    EXPECT_TRUE(finishError()) << "without a sound server the sound asked for is not there";
}

// Qt's shared pool is as large as the processors the process may use: one under a
// one-processor affinity. A recording's own work (the start that waits for its files, the
// finish, the merge) never takes it, so a recording starts and stops while something else,
// such as the previous recording's merge in the old design, holds the pool's one thread.
TEST_F(RecordManagerTest, ARecordingStartsAndStopsWhileTheSharedPoolsOnlyThreadIsHeld)
{
    cpu_set_t oneProcessor;
    CPU_ZERO(&oneProcessor);
    CPU_SET(sched_getcpu(), &oneProcessor);
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
    ASSERT_EQ(sched_setaffinity(0, sizeof(oneProcessor), &oneProcessor), 0);
    QThreadPool *pool = QThreadPool::globalInstance();
    const int poolSize = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    struct Held
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool running = false;
        bool released = false;
    };
    auto held = std::make_shared<Held>();
    auto release = [&] {
        {
            std::lock_guard lock(held->mutex);
            held->released = true;
        }
        held->changed.notify_all();
        pool->waitForDone(10000);
        pool->setMaxThreadCount(poolSize);
        sched_setaffinity(0, sizeof(before), &before);
    };
    const auto restore = qScopeGuard(release);
    pool->start([held] {
        std::unique_lock lock(held->mutex);
        held->running = true;
        held->changed.notify_all();
        held->changed.wait(lock, [&] { return held->released; });
    });
    {
        std::unique_lock lock(held->mutex);
        ASSERT_TRUE(held->changed.wait_for(lock, 10s, [&] { return held->running; }));
    }

    FlatWindow picture(QRect(1500, 600, 64, 64), Qt::gray);
    testing_support::TonePlayer microphone(QStringLiteral("micfeed"), 1000, 0.3);
    const auto asked = std::chrono::steady_clock::now();
    m_manager->startRecordWithPreset(preset(1, QRect(1500, 600, 64, 64), false, true));
    // Generous for a loaded machine; with the start on the shared pool it never comes while the pool is held.
    ASSERT_TRUE(waitFor([this] { return m_manager->isRecording(); }, 5s)) << "the start waited for the shared pool";
    std::cout << "started after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()
              << " ms\n";
    ASSERT_TRUE(waitUntilRecorded(0.6));
    // What the start/stop hot key does: the recording ends, is stored, and its merge finishes.
    m_manager->finishRecording();
    ASSERT_TRUE(waitForEnd());
    EXPECT_FALSE(finishError());
    ASSERT_TRUE(waitForMergeResult()) << "the merge waited for the shared pool";
    EXPECT_FALSE(mergeResult()->contains("error"));
    EXPECT_EQ(rows().size(), 1);
}

TEST(CaptureSessionSetup, AWebcamCaptureRunsTheCameraAtThePresetsRate)
{
    auto preset = RecordPreset::defaultPreset();
    preset->setRecordType(2);
    preset->setFramerate(25);
    preset->setEnableRecordSound(false);
    CaptureSession session(preset);
    auto *device = dynamic_cast<QVDeviceCapture *>(session.mCapture());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->framerate(), 25);
}

TEST(RecordSessionTexts, DurationsAreWholeHoursMinutesAndSeconds)
{
    const std::pair<double, QString> cases[] = {
        {0, "00:00:00"}, {3725.7, "01:02:05"}, {360000, "100:00:00"}, {59.99, "00:00:59"}, {-1, "00:00:00"}};
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(RecordSession::durationText(seconds), text) << seconds;
}

} // namespace
