// The AAC encoder's priming must not reach the sound: a finished file starts with the
// first sample written and is as long as what was written.
#include "platform/media/mix_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace mix_test;

TEST(MediaWriterPriming, TheSoundStartsWithTheFirstSampleWrittenAndKeepsItsLength)
{
    const QString dir = testing_support::makeTempDir(QStringLiteral("writer-priming"));
    struct Case
    {
        QString fileType;
        QString name;
        bool picture;
    };
    for (const Case &c : {Case{MediaFileTypeId::AppleM4A, QStringLiteral("s.m4a"), false},
                          Case{MediaFileTypeId::MPEG4, QStringLiteral("m.mp4"), true}}) {
        SCOPED_TRACE(c.name.toStdString());
        TestFile spec;
        spec.fileType = c.fileType;
        spec.picture = c.picture;
        spec.seconds = 1.0;
        spec.fragmented = false;
        const QString file = dir + QLatin1Char('/') + c.name;
        ASSERT_TRUE(writeTestFile(file, spec));
        const DecodedSound sound = decodeSound(file);
        EXPECT_NEAR(sound.seconds(), 1.0, 1024.0 / 44100);
        // Priming samples at the front would be near silence.
        EXPECT_NEAR(sound.level(440, 0.0, 0.02), 0.25, 0.04);
    }
}
