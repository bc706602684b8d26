// Five minutes of a full-screen recording where only a corner moves (a video playing in a
// window of a still desktop), fed through the recorder as fast as it encodes. Every frame
// tells the encoder which parts changed, so x264 gets its list of unchanged macroblocks with
// each picture while its slice threads work on the picture before. The file must hold every
// picture, each one as it was drawn: a macroblock coded from stale or freed information
// shows as a wrong picture in the moving corner, and a use of freed memory may crash.
#include "engine/QVVideoRecorder.h"
#include "platform/media/media_test_support.h"
#include "support/completion_counter.h"
#include "support/test_support.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

using namespace media_test;
using testing_support::waitFor;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080; // not a whole number of macroblocks: x264 pads the last row
constexpr double kRate = 30;
constexpr int kFrames = 5 * 60 * 30 + 1; // the recorder's first frame only announces the format
constexpr int kMovingWidth = 960;
constexpr int kMovingHeight = 540;

// Grey level of the moving picture at column `x` of frame `frame`: vertical bars a quarter
// period further on every frame, so every macroblock of the corner changes every time.
int movingGrey(int x, int frame)
{
    return int(std::lround(128 + 90 * std::sin(2 * M_PI * (x + 16 * frame) / 64.0)));
}

// A still desktop: a dark background with a lighter window frame around the moving picture.
int desktopGrey(int x, int y)
{
    if (x < kMovingWidth + 40 && y < kMovingHeight + 40)
        return 200;
    return 40 + (x / 240 + y / 270) % 2 * 30;
}

// Which corner moves.
struct Corner
{
    const char *name;
    bool right;
    bool bottom;
};

void PrintTo(const Corner &corner, std::ostream *out)
{
    *out << corner.name;
}

class RecorderSoakTest : public testing::TestWithParam<Corner>
{
protected:
    int left() const { return GetParam().right ? kWidth - kMovingWidth : 0; }
    int top() const { return GetParam().bottom ? kHeight - kMovingHeight : 0; }
    bool inCorner(int x, int y) const
    {
        return x >= left() && x < left() + kMovingWidth && y >= top() && y < top() + kMovingHeight;
    }
    int grey(int x, int y, int frame) const { return inCorner(x, y) ? movingGrey(x - left(), frame) : desktopGrey(x, y); }
};

TEST_P(RecorderSoakTest, FiveMinutesOfAMovingCornerAreRecordedPictureForPicture)
{
    const QString path = QDir(testing_support::makeTempDir()).filePath(QStringLiteral("soak.mp4"));
    testing_support::CompletionCounter done;
    QVVideoRecorder recorder(QUrl::fromLocalFile(path), MediaFileTypeId::MPEG4, QSizeF(kWidth, kHeight), kRate, false);
    recorder.setMaximumPendingVideoFrames(0); // every frame reaches the file: the test waits instead
    recorder.startRecordWithCompletion(done.completion(), MediaTime::zero());

    // The desktop once; each frame draws the corner's picture over it.
    QByteArray desktop(qsizetype(kWidth) * kHeight * 4, Qt::Uninitialized);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            auto *pixel = reinterpret_cast<std::uint8_t *>(desktop.data()) + (std::size_t(y) * kWidth + x) * 4;
            pixel[0] = pixel[1] = pixel[2] = std::uint8_t(desktopGrey(x, y));
            pixel[3] = 0xff;
        }
    }
    std::vector<QByteArray> pool(8, desktop);
    for (QByteArray &buffer : pool)
        buffer.detach();
    std::vector<std::uint8_t> row(std::size_t(kMovingWidth) * 4);
    // The system sound goes along, as in a real recording: 1024-frame blocks of a tone.
    constexpr int kBlockFrames = 1024, kSampleRate = 44100;
    std::int64_t block = 0;
    for (int i = 0; i < kFrames; ++i) {
        for (; block * kBlockFrames <= std::int64_t(i) * kSampleRate / std::int64_t(kRate); ++block) {
            recorder.writeSampleBuffer(SampleBuffer::audioBlock(
                SampleFormat::S16, kSampleRate, 2, pcmBytes(kBlockFrames, 2, true, kSampleRate, block * kBlockFrames),
                MediaTime(block * kBlockFrames, kSampleRate)));
        }
        // A few frames ahead of the encoder at most (a frame is 8 MB).
        ASSERT_TRUE(waitFor(
            [&] {
                const QVVideoRecorder::VideoFrameCounts c = recorder.videoFrameCounts();
                return c.captured - c.written - c.dropped < 4;
            },
            std::chrono::seconds(60)))
            << "the encoder stopped taking frames at frame " << i;
        // Pictures come from a few pooled buffers, as a screen grab's do: one the recorder
        // let go of gets the new corner drawn into it.
        QByteArray *unused = nullptr;
        ASSERT_TRUE(waitFor(
            [&] {
                for (QByteArray &buffer : pool) {
                    if (buffer.isDetached())
                        unused = &buffer;
                }
                return unused != nullptr;
            },
            std::chrono::seconds(60)))
            << "the recorder kept every picture at frame " << i;
        QByteArray &bytes = *unused;
        for (int x = 0; x < kMovingWidth; ++x) {
            std::memset(row.data() + std::size_t(x) * 4, movingGrey(x, i), 3);
            row[std::size_t(x) * 4 + 3] = 0xff;
        }
        for (int y = top(); y < top() + kMovingHeight; ++y)
            std::memcpy(bytes.data() + (std::size_t(y) * kWidth + left()) * 4, row.data(), row.size());
        SampleBuffer frame = videoFrame(bytes, kWidth, kHeight, i / kRate, kRate);
        auto changed = std::make_shared<ChangedRows>();
        changed->source = 61;
        changed->sequence = std::uint64_t(i) + 1;
        if (i == 0) {
            changed->bands = {{0, kHeight}}; // read whole: where it changed is not known
        } else {
            changed->bands = {{top(), top() + kMovingHeight}};
            changed->areasKnown = true;
            changed->areas = {ChangedArea{left(), top(), kMovingWidth, kMovingHeight}};
        }
        frame.setChangedRows(changed);
        recorder.writeSampleBuffer(frame);
    }
    recorder.stopRecording();
    ASSERT_TRUE(waitFor([&] { return done.count() > 0; }, std::chrono::seconds(120)));
    ASSERT_FALSE(done.last()) << done.last().description().toStdString();
    const QVVideoRecorder::VideoFrameCounts counts = recorder.videoFrameCounts();
    EXPECT_EQ(counts.dropped, 0);

    // Every picture decodes and shows its own frame: checked at the centre of every
    // macroblock of the corner and of a band of the desktop around it.
    int pictures = 0, wrongPictures = 0;
    const bool decoded = decodeFrames(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame *picture, AVRational) {
        const bool full = picture->color_range == AVCOL_RANGE_JPEG;
        const auto luma = [full](int grey) { return full ? grey : 16 + grey * 219 / 255; };
        int wrong = 0, worst = 0, worstX = 0, worstY = 0;
        for (int y = 8; y < kHeight; y += 16) {
            for (int x = 8; x < kWidth; x += 16) {
                const bool near = x >= left() - 160 && x < left() + kMovingWidth + 160 && y >= top() - 160 &&
                                  y < top() + kMovingHeight + 160;
                if (!near)
                    continue;
                const int drawn = luma(grey(x, y, pictures + 1));
                const int difference = std::abs(picture->data[0][y * picture->linesize[0] + x] - drawn);
                if (difference > 40)
                    ++wrong;
                if (difference > worst) {
                    worst = difference;
                    worstX = x;
                    worstY = y;
                }
            }
        }
        if (wrong > 0 && ++wrongPictures <= 5) {
            ADD_FAILURE() << "picture " << pictures << ": " << wrong << " macroblocks differ from the frame drawn, the worst by "
                          << worst << " at " << worstX << "," << worstY;
        }
        ++pictures;
    });
    ASSERT_TRUE(decoded);
    EXPECT_EQ(pictures, kFrames - 1);
    EXPECT_EQ(counts.written, kFrames - 1);
    EXPECT_EQ(wrongPictures, 0);
    std::int64_t samples = 0;
    int sampleRate = 0;
    ASSERT_TRUE(decodeFrames(path, AVMEDIA_TYPE_AUDIO, [&](const AVFrame *sound, AVRational) {
        samples += sound->nb_samples;
        sampleRate = sound->sample_rate;
    }));
    ASSERT_GT(sampleRate, 0);
    EXPECT_NEAR(double(samples) / sampleRate, (kFrames - 1) / kRate, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Corners, RecorderSoakTest,
                         testing::Values(Corner{"TopLeft", false, false}, Corner{"BottomRight", true, true}),
                         [](const testing::TestParamInfo<Corner> &info) { return std::string(info.param.name); });

} // namespace
