// A recording made through the engine sends its start and finish usage events, with the
// recording settings' values, through the shell's recording host to the analytics server.
#include "engine/AVFileType.h"
#include "engine/AppSettings.h"
#include "engine/ConfigManager.h"
#include "engine/QVVideoRecorder.h"
#include "engine/RecordManager.h"
#include "engine/RecordPreset.h"
#include "engine/RecordSession.h"
#include "engine/RecordingHost.h"
#include "engine/engine_test_home.h"
#include "shell/AnalyticsConfig.h"
#include "shell/ShellRecordingHost.h"
#include "shell/ZXLogServer.h"
#include "shell/base/JsonVariant.h"
#include "support/online/https_test_server.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace testing_support::online;
using namespace std::chrono_literals;

namespace {

// Searches the bodies posted to /sa in stored order and returns the first event with this name. A
// body that does not parse becomes an empty list and is skipped, so an empty map means the event
// has not been found yet and the caller can poll on isEmpty.
QVariantMap sentEvent(const HttpsTestServer &server, const QString &name)
{
    for (const Request &request : server.requests(QStringLiteral("/sa")))
        for (const QVariant &event : JsonVariant::parse(request.body).value_or(QVariant()).toList())
            if (event.toMap().value(QStringLiteral("event")).toString() == name)
                return event.toMap();
    return {};
}

TEST(AnalyticsRecordingTest, ARecordingSendsItsStartAndFinishWithTheSettingsValues)
{
    EngineTestHome home;
    TestCertificates certificates;
    ASSERT_TRUE(certificates.isValid());
    HttpsTestServer server(certificates.server());
    ASSERT_TRUE(server.start());
    server.setReply(QStringLiteral("/sa"), Reply::json("{}"));

    ConfigManager::sharedInstance().loadConfiguration();
    const QString output = testing_support::makeTempDir(QStringLiteral("recordings"));
    AppSettings &settings = AppSettings::sharedSettings();
    settings.setOutputFilePath(output);
    settings.setHighlightClicks(false);
    settings.setAnimationClicks(false);
    settings.setMaxRecordTime(0);
    settings.setFileType(AVFileTypeQuickTimeMovie);
    settings.setFramerate(25);
    settings.setEnablewebcam(false);

    // The port is known only once the server has started, so the address is built here. The extra
    // CA file lets the client accept the test certificate, and the 50 ms interval keeps sending
    // well inside the waits below.
    AnalyticsConfig config;
    config.serverBase = QStringLiteral("https://127.0.0.1:%1").arg(server.port());
    config.extraCaFiles = {certificates.caPemPath()};
    config.databasePath = home.root + QStringLiteral("/analytics.db");
    config.sendInterval = 50ms;
    ZXLogServer::setupLogServerWithLaunchOptions(QStringLiteral("0123456789ABCDEF0123456789ABCDEF"),
                                                 QStringLiteral("56785206"), QStringLiteral("Website"), config);
    // The log server and the shared host are both in place before the recording starts, because
    // the start event is checked as well as the finish event.
    RecordingHost::setShared(std::make_shared<ShellRecordingHost>());

    auto preset = RecordPreset::defaultPreset();
    preset->setRecordType(1);
    preset->setCropRect(QRectF(100, 100, 160, 120));
    preset->setScaleFactor(1);
    // The frame rate and the destination repeat the values given to the settings, so the expected
    // properties hold whichever of the two sources they are read from.
    preset->setFramerate(25);
    preset->setShowCursor(false);
    preset->setHighlightClicks(false);
    preset->setEnableRecordSound(false);
    preset->setEnableRecordMicrophone(false);
    preset->setDestination(output);
    const std::shared_ptr<RecordManager> manager = RecordManager::create();
    manager->startRecordWithPreset(preset);
    ASSERT_TRUE(testing_support::waitFor([&] { return manager->isRecording(); }, 10s));
    // A short recording, as a person makes one: half a second of it written.
    ASSERT_TRUE(testing_support::waitFor(
        [&] {
            // The session and its recorder can still be null while this is polled, so both are
            // checked on each pass before the time is read.
            QVVideoRecorder *recorder = manager->recordSession() ? manager->recordSession()->mRecorder() : nullptr;
            return recorder && recorder->currentRecordTime() >= 0.5;
        },
        30s));
    manager->finishRecording();
    // Only the finish event is waited for. The start event is read afterwards without a wait,
    // which relies on it reaching the server no later than this one.
    ASSERT_TRUE(testing_support::waitFor(
        [&] { return !sentEvent(server, QStringLiteral("mvScreencapFinish")).isEmpty(); }, 30s));

    // The record type and the definition come from the settings, not the preset. "%f" prints six
    // decimals, so 25 is sent as "25.000000", and autio_mode carries the same file extension as
    // video_format.
    const QVariantMap expected{
        {"video_operate_type", AppSettings::recordTypeStringForType(settings.recordType())},
        {"video_format", AppSettings::extensionForAVFileType(AVFileTypeQuickTimeMovie)},
        {"definition", AppSettings::videoQuantityStringForType(settings.quantity())},
        {"frame_rate", QString::asprintf("%f", 25.0)},
        {"camera", ""},
        {"autio_mode", AppSettings::extensionForAVFileType(AVFileTypeQuickTimeMovie)},
        {"save_path", output},
        {"mac_sound_source", ""},
    };
    for (const char *name : {"mvBeginScreencap", "mvScreencapFinish"}) {
        SCOPED_TRACE(name);
        QVariantMap props = sentEvent(server, QString::fromLatin1(name)).value(QStringLiteral("properties")).toMap();
        // These properties are not recording settings. They are removed so that the exact map
        // comparison still fails on an unexpected or absent setting.
        for (const char *common : {"platformType", "appId", "channel", "__APPState__"})
            props.remove(QString::fromLatin1(common));
        EXPECT_EQ(props, expected);
    }
    // The log server is shut down while the HTTPS server and the temporary home still exist, since
    // both are locals destroyed at the end of the test.
    ZXLogServer::sharedInstance().shutdown();
    RecordingHost::setShared(nullptr);
}

} // namespace
