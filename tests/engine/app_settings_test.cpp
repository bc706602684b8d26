/*
 * Runs the settings object against a real property list file and compares what its getters answer
 * with what is on disk. The fixture supplies a home, a folder and the file path. A test puts a
 * file there or leaves the path empty, then constructs the settings, since it is construction that
 * reads the file, writes the defaults or sets a bad file aside. Checks on disk go through the
 * property list reader, and in two tests through the plistutil command as well. The table tests at
 * the end call static functions and need no file.
 */
#include "engine/EngineLocalization.h"
#include "engine/AVFileType.h"
#include "engine/AppSettings.h"
#include "appcore/PropertyList.h"
#include "engine_test_home.h"
#include "platform/core/NotificationCenter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// GoogleTest builds a new fixture for each test, so no settings file carries over from one test to
// the next.
class AppSettingsTest : public ::testing::Test
{
protected:
    EngineTestHome home;
    QString folder = testing_support::makeTempDir(QStringLiteral("settings"));
    // Members are initialised in the order they are declared, so folder has to stay above path.
    QString path = folder + QStringLiteral("/settings.plist");

    // A failed ASSERT leaves only this helper, not the test that called it. The file closes at the
    // end of the scope, which flushes the bytes before any settings object reads them.
    void writeFile(const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Uses EXPECT because ASSERT needs a function that returns void. A file that doesn't parse as
    // a dictionary gives an empty map, so the caller's comparison fails instead of the test
    // crashing.
    QVariantMap readBack()
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return PropertyList::dictionaryFromData(file.readAll()).value_or(QVariantMap());
    }
};

const QStringList kSevenKeys = {
    "kAppSharedSettingsKeyOutputFilePath", "kAppSharedSettingsKeyShowCursor",   "kAppSharedSettingsKeyHighlightClicks",
    "kAppSharedSettingsKeyAnimationClicks", "kAppSharedSettingsKeyShowCountDown", "kAppSharedSettingsKeyEnableSound",
    "kAppSharedSettingsKeyEnableMicrophone"};

// Nothing exists at the path yet, and the file is read back before any getter or setter is called,
// so the constructor alone must have written it.
TEST_F(AppSettingsTest, FirstRunWritesTheSevenDefaultsReadableByPlistutil)
{
    AppSettings settings(path);

    const QVariantMap stored = readBack();
    QStringList keys = stored.keys();
    keys.sort();
    // The constant isn't in alphabetical order, so a copy is sorted. Comparing whole lists also
    // fails on an eighth key, not just on a missing one.
    QStringList expected = kSevenKeys;
    expected.sort();
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(stored.value("kAppSharedSettingsKeyOutputFilePath").toString(), home.moviesFolder());
    EXPECT_EQ(stored.value("kAppSharedSettingsKeyShowCursor"), QVariant(true));
    EXPECT_EQ(stored.value("kAppSharedSettingsKeyHighlightClicks"), QVariant(false));
    EXPECT_EQ(stored.value("kAppSharedSettingsKeyAnimationClicks"), QVariant(false));
    EXPECT_EQ(stored.value("kAppSharedSettingsKeyShowCountDown"), QVariant(true));
    EXPECT_EQ(stored.value("kAppSharedSettingsKeyEnableSound"), QVariant(true));
    EXPECT_EQ(stored.value("kAppSharedSettingsKeyEnableMicrophone"), QVariant(true));
    EXPECT_TRUE(QFileInfo(home.moviesFolder()).isDir());

    // A second, independent parser has to accept the file. Without an output option plistutil
    // prints the XML to standard output. If the tool can't be started, waitForFinished returns
    // false and the test ends here.
    QProcess plistutil;
    plistutil.start(QStringLiteral("plistutil"), {QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("xml")});
    ASSERT_TRUE(plistutil.waitForFinished(10000));
    EXPECT_EQ(plistutil.exitCode(), 0);
    const QString xml = QString::fromUtf8(plistutil.readAllStandardOutput());
    for (const QString &key : kSevenKeys)
        EXPECT_TRUE(xml.contains(QStringLiteral("<key>%1</key>").arg(key))) << key.toStdString();

    EXPECT_TRUE(settings.showCursor());
    EXPECT_FALSE(settings.highlightClicks());
    EXPECT_FALSE(settings.animationClicks());
    EXPECT_TRUE(settings.showCountDown());
    EXPECT_TRUE(settings.enableRecordSound());
    EXPECT_TRUE(settings.enableRecordMicrophone());
    EXPECT_EQ(settings.outputFilePath(), home.moviesFolder());
}

// The file exists before the settings are constructed, so a missing key reads false even where a
// first run would have stored true, as for the cursor and the countdown.
TEST_F(AppSettingsTest, SwitchesReadBooleansOrIntegersAndMissingKeysReadNo)
{
    struct Case
    {
        QVariantMap stored;
        bool cursor, highlight, animation, countdown, sound, microphone;
    };
    // The flags follow the order of the struct's fields. In the second case highlight is stored as
    // the integer 1 and expected true, animation as 0 and expected false, while the cursor is a
    // plain boolean. The first case holds only the output path, so all six switches are expected
    // off.
    const Case cases[] = {
        {{{"kAppSharedSettingsKeyOutputFilePath", folder}}, false, false, false, false, false, false},
        {{{"kAppSharedSettingsKeyShowCursor", true},
          {"kAppSharedSettingsKeyHighlightClicks", 1},
          {"kAppSharedSettingsKeyAnimationClicks", 0},
          {"kAppSharedSettingsKeyShowCountDown", false},
          {"kAppSharedSettingsKeyEnableSound", 1},
          {"kAppSharedSettingsKeyEnableMicrophone", true}},
         true, true, false, false, true, true},
        {{{"kAppSharedSettingsKeyEnableSound", 0}, {"kAppSharedSettingsKeyEnableMicrophone", false}},
         false, false, false, false, false, false},
    };
    for (const Case &c : cases) {
        // Each pass overwrites the file of the pass before, and a new settings object then reads
        // it.
        ASSERT_TRUE(PropertyList::writeDictionaryAtomically(c.stored, path));
        AppSettings settings(path);
        EXPECT_EQ(settings.showCursor(), c.cursor);
        EXPECT_EQ(settings.highlightClicks(), c.highlight);
        EXPECT_EQ(settings.animationClicks(), c.animation);
        EXPECT_EQ(settings.showCountDown(), c.countdown);
        EXPECT_EQ(settings.enableRecordSound(), c.sound);
        EXPECT_EQ(settings.enableRecordMicrophone(), c.microphone);
        // An existing file is never replaced by the defaults.
        EXPECT_EQ(readBack(), c.stored);
    }
}

TEST_F(AppSettingsTest, SettersPersistAtOnce)
{
    // Nothing in the test creates this folder, so its existence at the end is the work of the
    // settings.
    const QString output = folder + QStringLiteral("/out");
    {
        AppSettings settings(path);
        settings.setHighlightClicks(true);
        settings.setShowCursor(false);
        settings.setEnableRecordMicrophone(false);
        settings.setOutputFilePath(output);
    }
    // The first object is gone by now, so these values can only have come from the file. The
    // countdown was never set and still reads its default of true, which shows that the setters
    // keep the other keys.
    AppSettings reread(path);
    EXPECT_TRUE(reread.highlightClicks());
    EXPECT_FALSE(reread.showCursor());
    EXPECT_FALSE(reread.enableRecordMicrophone());
    EXPECT_TRUE(reread.showCountDown());
    EXPECT_EQ(reread.outputFilePath(), output);
    EXPECT_TRUE(QFileInfo(output).isDir());
    EXPECT_EQ(readBack().value("kAppSharedSettingsKeyHighlightClicks"), QVariant(true));
}

// Covers two kinds of bad content: XML that breaks off in the middle of a key, and a well-formed
// property list whose root is an array instead of a dictionary.
TEST_F(AppSettingsTest, UnreadableFileIsKeptAsideAndDefaultsWritten)
{
    const QByteArray garbage("<?xml version=\"1.0\"?><plist><dict><key>broken");
    for (const QByteArray &bytes : {garbage, QByteArray("<plist version=\"1.0\"><array><true/></array></plist>")}) {
        // Emptying the folder removes the previous pass's defaults and its kept copy. Otherwise
        // the second pass would find two kept files where exactly one is expected.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        writeFile(bytes);
        AppSettings settings(path);

        const QStringList aside = QDir(folder).entryList({QStringLiteral("settings.plist.corrupt-*")}, QDir::Files);
        // Must be an ASSERT, because first() below may not be called on an empty list.
        ASSERT_EQ(aside.size(), 1);
        QFile kept(QDir(folder).filePath(aside.first()));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), bytes);
        // Seven entries is the size of the default set, so a fresh file now stands at the original
        // path.
        EXPECT_EQ(readBack().size(), 7);
        EXPECT_TRUE(settings.showCursor());
    }
}

TEST_F(AppSettingsTest, OutputFolderIsCreatedAgainAndAFileInItsPlaceFails)
{
    AppSettings settings(path);
    const QString output = settings.outputFilePath();
    // The folder is removed behind the back of a live settings object. The next call of the getter
    // has to bring it back, under the same path.
    ASSERT_TRUE(QDir(output).removeRecursively());
    EXPECT_EQ(settings.outputFilePath(), output);
    EXPECT_TRUE(QFileInfo(output).isDir());

    const QString blocked = folder + QStringLiteral("/blocked");
    QFile file(blocked);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    // Closing flushes the single byte. Still buffered, it could leave the size on disk at 0 and
    // fail the last check.
    file.close();
    // No folder can be made where a file stands. The path is still stored and returned, and the
    // file keeps its one byte.
    settings.setOutputFilePath(blocked);
    EXPECT_EQ(settings.outputFilePath(), blocked);
    EXPECT_TRUE(QFileInfo(blocked).isFile()); // the user's file stays as it was
    EXPECT_EQ(QFileInfo(blocked).size(), 1);
}

// The count is checked right after each setter with no event loop in between, so the notification
// has to be delivered synchronously. From the initial 0, setting 0 posts nothing, 90 posts once,
// 90 again posts nothing, and going back to 0 posts the second one.
TEST_F(AppSettingsTest, MaxRecordTimeNotifiesOnlyARealChange)
{
    AppSettings settings(path);
    int posted = 0;
    QObject context;
    NotificationCenter::defaultCenter().addObserver(QStringLiteral("kNotificationMaxRecordTimeChanged"), &context,
                                                    [&](const Notification &) { ++posted; });
    settings.setMaxRecordTime(0);
    EXPECT_EQ(posted, 0);
    settings.setMaxRecordTime(90);
    EXPECT_EQ(posted, 1);
    settings.setMaxRecordTime(90);
    EXPECT_EQ(posted, 1);
    settings.setMaxRecordTime(0);
    EXPECT_EQ(posted, 2);
    EXPECT_EQ(settings.maxRecordTime(), 0);
}

// Apart from the webcam checks, these values have no key among the seven stored on a first run.
TEST_F(AppSettingsTest, InMemorySettingsStartFromTheirDefaults)
{
    AppSettings settings(path);
    EXPECT_EQ(settings.recordType(), 0u);
    EXPECT_EQ(settings.fileType(), AVFileTypeQuickTimeMovie);
    EXPECT_EQ(settings.audioFileType(), AVFileTypeAppleM4A);
    EXPECT_EQ(settings.quantity(), 1);
    EXPECT_FLOAT_EQ(settings.framerate(), 30.0f);
    EXPECT_FALSE(settings.enablewebcam());
    EXPECT_EQ(settings.maxRecordTime(), 0);
    // The test machine has no camera.
    EXPECT_TRUE(settings.webcamId().isEmpty());
    EXPECT_TRUE(AppSettings::availableVideoDevice().isEmpty());
    EXPECT_TRUE(settings.webcamName().isEmpty());
    // With no devices listed no id can match, so an unknown id gives an empty name just as an
    // empty id does.
    settings.setWebcamId(QStringLiteral("/dev/video-missing"));
    EXPECT_TRUE(settings.webcamName().isEmpty());
}

// The last two rows are a type outside the table and an empty type. Both give an empty extension.
TEST(AppSettingsTables, ExtensionsOfEveryContainerType)
{
    const std::pair<QString, QString> cases[] = {
        {AVFileTypeQuickTimeMovie, ".mov"}, {AVFileTypeMPEG4, ".mp4"},   {AVFileTypeAppleM4V, ".m4v"},
        {AVFileTypeWAVE, ".wav"},           {AVFileTypeAMR, ".amr"},     {AVFileTypeAppleM4A, ".m4a"},
        {AVFileTypeCoreAudioFormat, ".caf"}, {AVFileTypeAIFC, ".aifc"},  {AVFileTypeAIFF, ".aiff"},
        {"public.mpeg-2-transport-stream", ""}, {"", ""},
    };
    for (const auto &[type, extension] : cases)
        EXPECT_EQ(AppSettings::extensionForAVFileType(type), extension) << type.toStdString();
}

// Values and display texts are parallel lists: the entry at one index describes the same option in
// both. Quantity 1, the default, stands at index 1 next to the "video_quantity_hd" text. Changing
// the order of one list means changing the other.
TEST(AppSettingsTables, OptionListsAndTheirDisplayTexts)
{
    EXPECT_EQ(AppSettings::availableVideoFileType(),
              QStringList({AVFileTypeQuickTimeMovie, AVFileTypeMPEG4, AVFileTypeAppleM4V}));
    EXPECT_EQ(AppSettings::availableVideoFileTypeStr(), QStringList({".mov", ".mp4", ".m4v"}));
    EXPECT_EQ(AppSettings::availableAudioFileType(), QStringList({AVFileTypeAppleM4A, AVFileTypeCoreAudioFormat}));
    EXPECT_EQ(AppSettings::availableAudioFileTypeStr(), QStringList({".m4a", ".caf"}));
    EXPECT_EQ(AppSettings::availableQuantityType(), QList<qint64>({0, 1, 2}));
    EXPECT_EQ(AppSettings::availableQuantityTypeStr(),
              QStringList({engineLocalizedString("video_quantity_fhd"), engineLocalizedString("video_quantity_hd"),
                           engineLocalizedString("video_quantity_sd")}));
    EXPECT_EQ(AppSettings::availableVideoFrameRate(), QStringList({"20", "23.976", "24", "25", "29.97", "30", "60"}));
    EXPECT_EQ(AppSettings::availableVideoFrameRateStr(),
              QStringList({"20 fps", "23.976 fps", "24 fps", "25 fps", "29.97 fps", "30 fps", "60 fps"}));
    EXPECT_FLOAT_EQ(AppSettings::defaultVideoFrameRate(), 30.0f);
    EXPECT_EQ(AppSettings::defaultQuantityType(), 1);
    EXPECT_EQ(AppSettings::defaultRecordType(), 0u);

    const std::pair<quint64, QString> types[] = {{0, "record_type_fullscreen"}, {1, "record_type_cropscreen"},
                                                 {2, "record_type_camera"},     {3, "record_type_sound"}};
    for (const auto &[type, key] : types) {
        EXPECT_EQ(AppSettings::recordTypeStringForType(type), engineLocalizedString(key));
        // The check above compares two lookups of the same key, so it would also hold if the
        // lookup merely handed the key back. This one demands a real text.
        EXPECT_NE(engineLocalizedString(key), key) << "the string tables lack " << key.toStdString();
    }
    // Record types run from 0 to 3 and quantities from 0 to 2, so these are the values just
    // outside the ranges. They give an empty string.
    EXPECT_EQ(AppSettings::recordTypeStringForType(4), QString());
    EXPECT_EQ(AppSettings::videoQuantityStringForType(3), QString());
    EXPECT_EQ(AppSettings::videoQuantityStringForType(-1), QString());
}

} // namespace

namespace {

TEST_F(AppSettingsTest, ABinaryPropertyListIsReadToo)
{
    ASSERT_TRUE(PropertyList::writeDictionaryAtomically(
        {{"kAppSharedSettingsKeyHighlightClicks", true}, {"kAppSharedSettingsKeyEnableSound", 0}}, path));
    QProcess plistutil;
    // Converts the file in place, with the same path as input and output.
    plistutil.start(QStringLiteral("plistutil"),
                    {QStringLiteral("-i"), path, QStringLiteral("-o"), path, QStringLiteral("-f"), QStringLiteral("bin")});
    ASSERT_TRUE(plistutil.waitForFinished(10000));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Proves that the conversion took place. Without it the test could pass on a file that had
    // never become binary.
    ASSERT_TRUE(file.read(8) == "bplist00");
    file.close();

    AppSettings settings(path);
    EXPECT_TRUE(settings.highlightClicks());
    EXPECT_FALSE(settings.enableRecordSound());
    // No kept copy means the binary file was accepted as it was, not set aside and replaced by
    // defaults.
    EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("*.corrupt-*")}, QDir::Files).isEmpty());
}

} // namespace
