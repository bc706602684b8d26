// A movie whose folder is removed, moved or taken by a file while it is written: the
// writer saves what it wrote, in its folder made again, or else somewhere it can and says
// where; it never answers that a file is complete when it is not where it should be.
#include "platform/media/MediaProbe.h"
#include "platform/media/MediaWriter.h"
#include "platform/media/media_test_support.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace media_test;

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr double kRate = 30;

enum class Fate { Stays, Removed, Moved, TakenByAFile };

// Writes `seconds` of picture and sound into `writer`, from `from` on.
void writeSeconds(MediaWriter &writer, double from, double seconds)
{
    for (int f = int(from * kRate); f < int((from + seconds) * kRate); ++f) {
        const double t = f / kRate;
        ASSERT_TRUE(writer.appendVideo(videoFrame(noiseFrameBytes(kWidth, kHeight, f % 7 + 1), kWidth, kHeight, t, kRate)));
        ASSERT_TRUE(writer.appendAudio(audioBlock(t, 1470, 44100, 2, true)));
    }
}

// HOME and the configuration folder in a folder of the test's own, for the writer's
// fallback (the Videos folder); given back at the end.
class ScopedHome
{
public:
    explicit ScopedHome(const QString &home) : m_home(qgetenv("HOME")), m_config(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
    }
    ~ScopedHome()
    {
        qputenv("HOME", m_home);
        qputenv("XDG_CONFIG_HOME", m_config);
    }

private:
    QByteArray m_home;
    QByteArray m_config;
};

struct Case
{
    const char *name;
    Fate fate;
    bool indexed; // rewritten into an indexed file at the end
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class MediaWriterFolderGoneTest : public ::testing::TestWithParam<Case>
{
};

} // namespace

TEST_P(MediaWriterFolderGoneTest, WhatWasWrittenIsSavedAndTheAnswerTellsWhere)
{
    const Case &c = GetParam();
    const QString root = testing_support::makeTempDir(QStringLiteral("folder-gone"));
    ScopedHome home(root + QStringLiteral("/home"));
    const QString folder = root + QStringLiteral("/recordings");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/movie.mov");

    Error error;
    auto writer = MediaWriter::create(path, MediaFileTypeId::QuickTimeMovie, &error);
    ASSERT_TRUE(writer) << error.description().toStdString();
    writer->setFinishesAsIndexedFile(c.indexed);
    ASSERT_TRUE(writer->addVideoInput(smallVideoSettings(kWidth, kHeight, kRate)));
    ASSERT_TRUE(writer->addAudioInput(AudioOutputSettings{}));
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(MediaTime::zero());
    ASSERT_NO_FATAL_FAILURE(writeSeconds(*writer, 0, 1.5));
    switch (c.fate) {
    case Fate::Stays: break;
    case Fate::Removed: ASSERT_TRUE(QDir(folder).removeRecursively()); break;
    case Fate::Moved: ASSERT_TRUE(QDir().rename(folder, root + QStringLiteral("/moved"))); break;
    case Fate::TakenByAFile: {
        ASSERT_TRUE(QDir(folder).removeRecursively());
        QFile taker(folder);
        ASSERT_TRUE(taker.open(QIODevice::WriteOnly));
        taker.write("a file, not a folder");
        break;
    }
    }
    ASSERT_NO_FATAL_FAILURE(writeSeconds(*writer, 1.5, 1.5));
    const bool complete = writer->finishWriting();

    QString saved = path;
    if (c.fate == Fate::TakenByAFile) {
        EXPECT_FALSE(complete) << "not where it belongs, yet told complete";
        saved = writer->error().userInfo().value(MediaWriter::kSavedElsewhereKey).toString();
        EXPECT_EQ(QFileInfo(saved).absolutePath(), root + QStringLiteral("/home/Videos")) << writer->error().description().toStdString();
    } else {
        EXPECT_TRUE(complete) << writer->error().description().toStdString();
    }
    ASSERT_TRUE(QFileInfo(saved).isFile()) << saved.toStdString();
    const MediaInfoPtr info = MediaProbe::probe(saved, &error);
    ASSERT_TRUE(info) << error.description().toStdString();
    EXPECT_NEAR(info->duration.seconds(), 3.0, 0.15) << "what was written before and after the folder went";
    EXPECT_TRUE(info->video && info->audio);
    EXPECT_EQ(hasMovieFragments(saved), !c.indexed || c.fate == Fate::TakenByAFile);
}

INSTANTIATE_TEST_SUITE_P(Fates, MediaWriterFolderGoneTest,
                         ::testing::Values(Case{"stays", Fate::Stays, true}, Case{"removed", Fate::Removed, true},
                                           Case{"removedLeftFragmented", Fate::Removed, false},
                                           Case{"moved", Fate::Moved, true}, Case{"takenByAFile", Fate::TakenByAFile, true}),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });
