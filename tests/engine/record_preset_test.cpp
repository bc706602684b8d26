/*
 * Checks the values a RecordPreset starts with and the output paths it builds from a destination
 * folder, a file type and a start time. Most path tests feed it a fixed clock through
 * setDateProvider, so the expected names are literal strings; the last one uses the real clock and
 * can only check a range. Asking for either the movie or the microphone path settles a base name
 * that both share, and the preset holds to it until the movie file exists. The default and reset
 * tests need a running QGuiApplication whose primary screen is 1920 by 1080.
 */
#include "engine/AVFileType.h"
#include "engine/RecordPreset.h"
#include "platform/desktop/X11Displays.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace {

// Leaves a file of 8 bytes, a size the collision test checks later. A failed ASSERT in here only
// returns from this helper, so the calling test carries on.
void touch(const QString &path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("recorded");
}

TEST(RecordPresetDefaults, MatchTheMainDisplay)
{
    const auto preset = RecordPreset::defaultPreset();
    QScreen *screen = QGuiApplication::primaryScreen();
    // The lines below dereference the screen, so a null one must end the test here.
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(preset->cropRect(), QRectF(screen->geometry()));
    EXPECT_EQ(preset->cropRect(), QRectF(0, 0, 1920, 1080)); // the test display
    EXPECT_FLOAT_EQ(preset->scaleFactor(), static_cast<float>(screen->devicePixelRatio()));
    EXPECT_EQ(preset->screenId(), X11Displays::mainDisplayId());
    EXPECT_NE(preset->screenId(), 0u);
    EXPECT_EQ(preset->screenId(), X11Displays::displayIdForScreen(screen));

    EXPECT_EQ(preset->recordType(), 0u);
    EXPECT_EQ(preset->fileType(), AVFileTypeQuickTimeMovie);
    EXPECT_EQ(preset->quantity(), 1);
    EXPECT_FLOAT_EQ(preset->framerate(), 30.0f);
    EXPECT_TRUE(preset->showCursor());
    EXPECT_TRUE(preset->highlightClicks());
    EXPECT_TRUE(preset->enableRecordSound());
    EXPECT_TRUE(preset->enableRecordMicrophone());
    EXPECT_TRUE(preset->webcamId().isEmpty()); // no camera on the test machine
    EXPECT_EQ(preset->audioFileType(), AVFileTypeAppleM4A);
    EXPECT_EQ(preset->videoCodec(), AVVideoCodecH264);
    EXPECT_EQ(preset->audioChannels(), 2);
    EXPECT_EQ(preset->audioBitrate(), 64000);
    EXPECT_DOUBLE_EQ(preset->audioSampleRate(), 44100.0);
}

TEST(RecordPresetDefaults, ResetsPutBackTheirKindsDefaults)
{
    RecordPreset preset;
    // A preset built directly starts blank, unlike the one defaultPreset() returns.
    EXPECT_EQ(preset.fileType(), QString());
    EXPECT_EQ(preset.screenId(), 0u);
    preset.setFramerate(29.97f);
    EXPECT_FLOAT_EQ(preset.framerate(), 29.97f);
    preset.resetToSoundRecord();
    EXPECT_EQ(preset.fileType(), AVFileTypeWAVE);
    preset.resetToWebcamRecord();
    EXPECT_EQ(preset.fileType(), AVFileTypeQuickTimeMovie);
    // The frame rate is back from 29.97 to 30 by now, while the screen id is still 0: only the
    // screen reset further down fills in the display and its crop rectangle.
    EXPECT_FLOAT_EQ(preset.framerate(), 30.0f);
    EXPECT_EQ(preset.screenId(), 0u);
    preset.resetToScreenRecord();
    EXPECT_EQ(preset.screenId(), X11Displays::mainDisplayId());
    EXPECT_EQ(preset.cropRect(), QRectF(0, 0, 1920, 1080));
}

TEST(RecordPresetPaths, NamesAreTheLocalStartTime)
{
    // Single digits must be padded, so 14:07:09 on 5 March gives 20240305_140709. The dates around
    // New Year would expose a week-based year: by ISO weeks 30 December 2024 belongs to 2025 and 1
    // January 2021 to 2020.
    const std::pair<QDateTime, QString> cases[] = {
        {QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)), "20240305_140709"},
        {QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59)), "20241231_235959"},
        {QDateTime(QDate(2024, 12, 30), QTime(0, 0, 0)), "20241230_000000"},
        {QDateTime(QDate(2021, 1, 1), QTime(9, 5, 0)), "20210101_090500"},
    };
    for (const auto &[date, name] : cases)
        EXPECT_EQ(RecordPreset::outputBaseNameForDate(date), name);
}

// The date provider reads clock at the moment it is called, so a test can move time between two
// questions, and clockReads shows how often the preset asked.
class RecordPresetOutputTest : public ::testing::Test
{
protected:
    QString folder = testing_support::makeTempDir(QStringLiteral("preset"));
    RecordPreset preset;
    QDateTime clock = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9));
    int clockReads = 0;

    void SetUp() override
    {
        preset.setDestination(folder);
        preset.setFileType(AVFileTypeQuickTimeMovie);
        preset.setDateProvider([this] {
            ++clockReads;
            return clock;
        });
    }
};

TEST_F(RecordPresetOutputTest, MovieAndMicrophoneShareOneStamp)
{
    const QString audio = preset.formatOutputAudioPath();
    clock = clock.addSecs(1); // the second turns between the two questions
    const QString movie = preset.formatOutputFilePath();
    EXPECT_EQ(audio, folder + QStringLiteral("/20240305_140709(1).m4a"));
    EXPECT_EQ(movie, folder + QStringLiteral("/20240305_140709.mov"));
    // A second read would have named the movie 20240305_140710, and it would no longer match its
    // microphone file.
    EXPECT_EQ(clockReads, 1);

    // The microphone recorder may create its file before the movie path is asked for.
    touch(audio);
    EXPECT_EQ(preset.formatOutputFilePath(), movie);
}

TEST_F(RecordPresetOutputTest, ExtensionsFollowTheContainers)
{
    const std::pair<QString, QString> cases[] = {
        {AVFileTypeMPEG4, ".mp4"}, {AVFileTypeAppleM4V, ".m4v"}, {AVFileTypeCoreAudioFormat, ".caf"},
        {AVFileTypeWAVE, ".wav"},  {QStringLiteral("public.unknown"), ""},
    };
    // No file is created in this loop, so one stamp serves all the types and just the extension
    // changes. An unknown type gives the bare name, without a dot.
    for (const auto &[type, extension] : cases) {
        preset.setFileType(type);
        EXPECT_EQ(preset.formatOutputFilePath(), folder + QStringLiteral("/20240305_140709") + extension);
    }
}

TEST_F(RecordPresetOutputTest, ANameInUseGetsANumberInsteadOfOverwriting)
{
    touch(folder + QStringLiteral("/20240305_140709.mov"));
    touch(folder + QStringLiteral("/20240305_140709_2(1).m4a"));
    const QString movie = preset.formatOutputFilePath();
    // The plain name is taken by a movie and number 2 by a microphone file alone, so 3 is the
    // first number free for both files.
    EXPECT_EQ(movie, folder + QStringLiteral("/20240305_140709_3.mov"));
    EXPECT_EQ(preset.formatOutputAudioPath(), folder + QStringLiteral("/20240305_140709_3(1).m4a"));

    // Once this recording's movie exists, the preset's next recording in the same second gets a new name.
    touch(movie);
    EXPECT_EQ(preset.formatOutputFilePath(), folder + QStringLiteral("/20240305_140709_4.mov"));
    EXPECT_EQ(QFile(folder + QStringLiteral("/20240305_140709.mov")).size(), 8);
}

TEST(RecordPresetPaths, RealClockGivesAStampOfTheCurrentSecond)
{
    RecordPreset preset;
    const QString folder = testing_support::makeTempDir(QStringLiteral("preset-clock"));
    preset.setDestination(folder);
    preset.setFileType(AVFileTypeMPEG4);
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QString name = QFileInfo(preset.formatOutputFilePath()).fileName();
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    ASSERT_TRUE(name.endsWith(QStringLiteral(".mp4")));
    const QDateTime stamp = QDateTime::fromString(name.chopped(4), QStringLiteral("yyyyMMdd_HHmmss"));
    ASSERT_TRUE(stamp.isValid()) << name.toStdString();
    // The stamp has whole seconds, so the lower bound drops its milliseconds too: 10:00:04.700
    // becomes 10:00:04.000.
    EXPECT_GE(stamp, before.addMSecs(-before.time().msec()));
    EXPECT_LE(stamp, after);
}

} // namespace
