// What a failed recording tells the user: a sentence in the interface's language for each
// kind of engine failure, naming the folder, and the files that were kept; never the
// engine's own English text.
#include "engine/QVAudioRecorder.h"
#include "engine/QVVideoEncoder.h"
#include "engine/QVVideoRecorder.h"
#include "engine/RecordDeviceHelper.h"
#include "engine/RecordSession.h"
#include "platform/capture/CaptureError.h"
#include "platform/core/LanguageBundle.h"
#include "platform/media/MediaWriter.h"
#include "recordui/main/RecordFailureText.h"

#include "support/test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cerrno>

using recordui::FailureKind;

namespace {

// Wraps an engine error in an outcome and leaves its other members at their defaults, so whatever
// title or message comes back was derived from the error alone.
RecordingOutcome failed(const Error &error)
{
    RecordingOutcome outcome;
    outcome.error = error;
    return outcome;
}

// Only compared as text: neither this folder nor the files named below it are created, so the
// texts under test have to come from what the error carries.
const QString kFolder = QStringLiteral("/home/u/Videos/Movira");

// The encoder's start failing on the writer's system error `code` (a negated errno).
Error startWritingFailed(int errnoValue)
{
    // The writer's code is the errno with its sign turned: EACCES, 13 on Linux, is stored as -13.
    // The message carries an English phrase on purpose, so that quoting it would show up in the
    // Chinese run and in the checks on the engine's words.
    const Error writer(MediaWriter::kErrorDomain, -errnoValue,
                       QStringLiteral("cannot create \"%1/a.mov\": Some English reason").arg(kFolder));
    // The outer code is StartWritingFailed whatever the errno was, so failureKind() can tell a
    // full disk from a forbidden folder only by reading the underlying error. The kept-files list
    // is empty although a file path is present, which lets a later test check that such a file is
    // not named.
    return Error(QVVideoEncoder::kErrorDomain, QVVideoEncoder::StartWritingFailed,
                 QStringLiteral("VideoWritter startWriting fail error: ") + writer.message(),
                 {{Error::kFilePathKey, kFolder + QStringLiteral("/a.mov")},
                  {Error::kUnderlyingErrorKey, QVariant::fromValue(writer)},
                  {RecordSession::kOutputFolderKey, kFolder},
                  {RecordSession::kKeptFilesKey, QStringList()}});
}

// One row of the table: an error as the engine would raise it, and what the interface has to make
// of it. The name is printed when an expectation fails, since all rows run inside one test.
struct KindCase
{
    const char *name;
    Error error;
    FailureKind kind;
    // True in the rows whose error carries kOutputFolderKey. It is compared both ways, so a folder
    // turning up in a message without one fails as well.
    bool namesFolder;
};

// The parameter is the language code, so each test body runs once per language and compares its
// texts with chinese().
class FailureTextTest : public ::testing::TestWithParam<QString>
{
protected:
    void SetUp() override { LanguageBundle::setLanguage(GetParam()); }
    // The language is set through a static call and outlasts the fixture, so it goes back to
    // English here; otherwise a later test in the same process could read Chinese texts.
    void TearDown() override { LanguageBundle::setLanguage(QStringLiteral("en")); }
    bool chinese() const { return GetParam() == QStringLiteral("zh-Hans"); }
};

// One character from the block of common Chinese ideographs is enough: "麦" is U+9EA6 and lies
// within 4E00 to 9FFF. Latin letters, digits and paths fall outside, so a folder name in a message
// cannot turn the answer.
bool hasChinese(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
}

TEST_P(FailureTextTest, EachKindOfEngineFailureHasASentenceOfItsOwn)
{
    // Three errno values lead to FolderNotWritable, while ENOSPC and EIO in the same wrapper lead
    // elsewhere. A full disk appears twice, once below the encoder's error and once as the
    // writer's own error, because both shapes have to give DiskFull. The last row has a domain
    // that no branch can know and must fall through to Unknown.
    const QList<KindCase> cases{
        {"folder without permission", startWritingFailed(EACCES), FailureKind::FolderNotWritable, true},
        {"folder gone", startWritingFailed(ENOENT), FailureKind::FolderNotWritable, true},
        {"read-only disk", startWritingFailed(EROFS), FailureKind::FolderNotWritable, true},
        {"disk full at the start", startWritingFailed(ENOSPC), FailureKind::DiskFull, true},
        {"disk full while writing", Error(MediaWriter::kErrorDomain, -ENOSPC, QStringLiteral("cannot write: No space left"),
                                          {{RecordSession::kOutputFolderKey, kFolder}}),
         FailureKind::DiskFull, true},
        {"another write error", startWritingFailed(EIO), FailureKind::FileNotWritten, true},
        {"no video input", Error(QVVideoEncoder::kErrorDomain, QVVideoEncoder::UnableToAddVideoInput,
                                 QStringLiteral("VideoWritter unable to add video input")),
         FailureKind::FileNotWritten, false},
        {"nothing recorded", Error(QVVideoRecorder::kErrorDomain, QVVideoRecorder::NothingRecorded,
                                   QStringLiteral("nothing was recorded")),
         FailureKind::NothingRecorded, false},
        {"capture late", Error(RecordSession::kErrorDomain, RecordSession::CaptureDidNotStart,
                               QStringLiteral("the capture did not start")),
         FailureKind::CaptureNotStarted, false},
        {"recorders late", Error(RecordSession::kErrorDomain, RecordSession::RecordersDidNotFinish,
                                 QStringLiteral("the recording did not finish within 30 s of the stop")),
         FailureKind::NotFinished, false},
        {"display gone", Error(CaptureError::kDomain, CaptureError::ConnectionLost,
                               QStringLiteral("The connection to the X display was lost")),
         FailureKind::ScreenUnavailable, false},
        {"camera unplugged", Error(CaptureError::kDomain, CaptureError::CameraMissing, QStringLiteral("camera gone")),
         FailureKind::CameraMissing, false},
        {"camera refused", Error(CaptureError::kDomain, CaptureError::CameraFailed, QStringLiteral("busy")),
         FailureKind::CameraFailed, false},
        {"sound device", Error(QVAudioRecorder::kErrorDomain, QVAudioRecorder::CaptureSessionError,
                               QStringLiteral("capture session has no audio device.")),
         FailureKind::SoundUnavailable, false},
        {"unknown domain", Error(QStringLiteral("elsewhere"), 7, QStringLiteral("Something English")),
         FailureKind::Unknown, false},
    };
    // Collects one sentence per row, to be compared with each other after the loop.
    QStringList sentences;
    for (const KindCase &c : cases) {
        EXPECT_EQ(recordui::failureKind(c.error), c.kind) << c.name;
        const recordui::FailureText text = recordui::failureText(failed(c.error));
        EXPECT_FALSE(text.title.isEmpty()) << c.name;
        // An equality, not a one-sided check: the Chinese run needs at least one ideograph in
        // title and message together, and the English run must have none.
        EXPECT_EQ(hasChinese(text.title + text.message), chinese()) << c.name << ": " << text.message.toStdString();
        // The engine's words stay in the log.
        EXPECT_FALSE(text.message.contains(c.error.message())) << c.name << ": " << text.message.toStdString();
        // The check before this one looks for the engine's whole message and would miss a partial
        // quote, so the encoder's prefix is looked for by itself.
        EXPECT_FALSE(text.message.contains(QStringLiteral("VideoWritter"))) << c.name;
        EXPECT_EQ(text.message.contains(kFolder), c.namesFolder) << c.name << ": " << text.message.toStdString();
        sentences << recordui::failureReason(c.error, QString());
    }
    // Different kinds read differently.
    sentences.removeDuplicates();
    // The 15 rows cover 11 different kinds, so at least 11 sentences must be left once equal ones
    // are dropped. More are allowed, since one kind may have several wordings.
    EXPECT_GE(sentences.size(), 11);
}

TEST_P(FailureTextTest, TheEngineSentenceInTheUsersLanguageIsKeptAndKeptFilesAreListed)
{
    const QString movie = kFolder + QStringLiteral("/20261214_101010.mov");
    const QString microphone = kFolder + QStringLiteral("/20261214_101010.m4a");
    // A recording cut short by a full disk: both files kept.
    Error full(MediaWriter::kErrorDomain, -ENOSPC, QStringLiteral("No space left"),
               {{RecordSession::kOutputFolderKey, kFolder}, {RecordSession::kKeptFilesKey, QStringList{movie, microphone}}});
    // The two paths do not exist on disk, so failureText() has to list the kept files as the error
    // gives them. Leaving out files that do not play is a separate step, covered by the window's
    // tests.
    recordui::FailureText text = recordui::failureText(failed(full));
    EXPECT_TRUE(text.message.contains(movie)) << text.message.toStdString();
    EXPECT_TRUE(text.message.contains(microphone)) << text.message.toStdString();

    // Nothing kept: no file is named.
    text = recordui::failureText(failed(startWritingFailed(EACCES)));
    // The name a.mov sits both in kFilePathKey and in the writer's message, but the kept-files
    // list is empty, and that list decides.
    EXPECT_FALSE(text.message.contains(QStringLiteral("a.mov"))) << text.message.toStdString();

    // An error that the engine words in the user's language already is shown as it stands.
    const Error described(RecordDeviceHelper::kErrorDomain, RecordDeviceHelper::MicrophoneUnavailable,
                          QStringLiteral("no microphone is available"),
                          {{Error::kLocalizedDescriptionKey, QStringLiteral("麦克风不可用")}});
    // A localized description in the error is what makes it Described, ahead of any kind derived
    // from its domain and code.
    EXPECT_EQ(recordui::failureKind(described), FailureKind::Described);
    // The expected text is Chinese in both runs: a ready sentence is returned unchanged and not
    // translated to the current language.
    EXPECT_EQ(recordui::failureReason(described, kFolder), QStringLiteral("麦克风不可用"));

    // A microphone that failed while the movie was kept: said in the user's language too.
    const Error microphoneError(QVAudioRecorder::kErrorDomain, QVAudioRecorder::CaptureSessionError,
                                QStringLiteral("capture session has no audio device."));
    // Here the localized description is itself tainted: it repeats the engine's English after a
    // prefix. Showing it as it stands would fail the checks below, so for MicrophoneFailed the
    // sentence has to be built in another way, with the underlying error at hand to tell the
    // cause.
    const Error warning(RecordSession::kErrorDomain, RecordSession::MicrophoneFailed, microphoneError.description(),
                        {{Error::kLocalizedDescriptionKey, QStringLiteral("x: capture session has no audio device.")},
                         {Error::kUnderlyingErrorKey, QVariant::fromValue(microphoneError)}});
    // No error and one warning: the recording exists, yet the outcome still needs a title and a
    // message.
    text = recordui::failureText({std::nullopt, {warning}, {}});
    EXPECT_FALSE(text.title.isEmpty());
    EXPECT_FALSE(text.message.contains(QStringLiteral("capture session"))) << text.message.toStdString();
    EXPECT_EQ(hasChinese(text.message), chinese()) << text.message.toStdString();
}

// A recording that was saved but is not (yet) in the list did not fail: the alert's title
// says it was saved, and the message where it is and why it is not listed.
TEST_P(FailureTextTest, ASavedRecordingThatIsNotListedYetIsNoFailure)
{
    const QString movie = kFolder + QStringLiteral("/20261214_101010.mov");
    // A real failure's title in the current language, as the one that the titles below must differ
    // from.
    const QString failedTitle = recordui::failureText(failed(startWritingFailed(EACCES)))
                                    .title;
    // Both codes must be treated alike. The casts give the list one plain int type, which can also
    // be printed when a check fails.
    for (const int code : {int(RecordSession::RecordNotYetListed), int(RecordSession::RecordNotStored)}) {
        const QString reason = chinese() ? QStringLiteral("录制文件已保存在 %1。数据库正被其他程序占用。").arg(movie)
                                         : QStringLiteral("The recording is saved at %1; the list is locked.").arg(movie);
        // The path is in the sentence and also under kFilePathKey. A message built by adding the
        // path to the sentence would name the file twice, which the exact comparison at the end
        // rules out.
        const Error error(RecordSession::kErrorDomain, code, QStringLiteral("the database is locked"),
                          {{Error::kLocalizedDescriptionKey, reason}, {Error::kFilePathKey, movie}});
        const recordui::FailureText text = recordui::failureText(failed(error));
        EXPECT_NE(text.title, failedTitle) << code;
        EXPECT_FALSE(text.title.isEmpty()) << code;
        EXPECT_EQ(hasChinese(text.title), chinese()) << text.title.toStdString();
        EXPECT_EQ(text.message, reason) << "the file is named once, with the reason";
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, FailureTextTest, ::testing::Values(QStringLiteral("en"), QStringLiteral("zh-Hans")),
                         [](const ::testing::TestParamInfo<QString> &info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "zh-Hans" with its hyphen cannot serve as a suffix and each
                             // language gets a word instead.
                             return info.param == QStringLiteral("en") ? std::string("English") : std::string("Chinese");
                         });

} // namespace

namespace {

// Makes `path` with the ffmpeg tool from a test source; false when that failed.
bool makeMedia(const QString &path, const QStringList &input)
{
    // With -nostdin ffmpeg does not read the terminal of the test run, and -y overwrites without a
    // question; either could otherwise leave the run waiting.
    QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-v"),
                          QStringLiteral("error"), QStringLiteral("-y")};
    // The test sources have no end of their own, so -t 1 is what stops ffmpeg after one second. It
    // stands after the input and thus limits the output.
    arguments << input << QStringLiteral("-t") << QStringLiteral("1") << path;
    // execute() blocks until the tool ends and gives a negative value when it could not be
    // started, so a machine without ffmpeg yields false. The size check catches a run that exits
    // with 0 but leaves an empty file.
    return QProcess::execute(QStringLiteral("ffmpeg"), arguments) == 0 && QFileInfo(path).size() > 0;
}

} // namespace

// A kept file is called saved only when it plays: real files, whole and damaged.
TEST(KeptFilePlays, OnlyAFileWithALengthAndAPictureThatDecodesPlays)
{
    const QString dir = testing_support::makeTempDir(QStringLiteral("kept"));
    const QString movie = dir + QStringLiteral("/whole.mov");
    const QString sound = dir + QStringLiteral("/whole.m4a");
    // Asserted and not just expected, because the damaged files below are cut from this one and
    // would prove nothing without it.
    ASSERT_TRUE(makeMedia(movie, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("testsrc=size=160x120:rate=25"), QStringLiteral("-c:v"),
                                  QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")}));
    ASSERT_TRUE(makeMedia(sound, {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("sine=frequency=440:sample_rate=48000"), QStringLiteral("-c:a"),
                                  QStringLiteral("aac")}));
    QFile whole(movie);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    // Returns the path so that the table can create its files in place. It uses EXPECT because a
    // fatal assertion returns without a value, which a lambda returning a path cannot do.
    const auto write = [&](const char *name, const QByteArray &content) {
        const QString path = dir + QLatin1Char('/') + QLatin1String(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    };
    struct Case
    {
        QString path;
        bool plays;
    };
    // The sound file has no picture and still must play. Of the damaged ones, the third cut from
    // the movie is the hardest: it starts like a proper file, but ffmpeg by default writes a
    // .mov's index after the media data, so the index is lost with the rest.
    const Case cases[] = {
        {movie, true},
        {sound, true},
        {write("empty.mov", {}), false},
        {write("head-only.mov", bytes.left(48)), false},
        {write("cut-short.mov", bytes.left(bytes.size() / 3)), false},
        {write("noise.mov", QByteArray(4096, '\x5a')), false},
        {dir + QStringLiteral("/missing.mov"), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(recordui::filePlays(c.path), c.plays) << QFileInfo(c.path).fileName().toStdString();
}
