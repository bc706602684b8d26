// Webcam recordings through the real recorder, with a test pattern standing in for the
// camera (test machines have none): the file keeps the camera's own rate, size and pixels.
#include "engine/AppSettings.h"
#include "engine/ConfigManager.h"
#include "engine/QVDeviceCapture.h"
#include "engine/RecordManager.h"
#include "engine_test_home.h"
#include "platform/capture/CameraInput.h"
#include "platform/core/NotificationCenter.h"
#include "platform/media/media_test_support.h"

#include <QColor>
#include <QFileInfo>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;
using testing_support::spin;
using testing_support::waitFor;

namespace {

// The manager's reports, as they were heard.
const QString kFinished = QStringLiteral("finished");
const QString kProcessing = QStringLiteral("processing");
const QString kPatternId = QStringLiteral("test-pattern-camera");

// A size no camera format or screen region of this machine has.
constexpr QSize kPatternSize(400, 224);
const QColor kTopLeft(220, 30, 30);
const QColor kTopRight(30, 200, 30);
const QColor kBottomLeft(30, 30, 220);
// The bottom-right quarter is grey, one of kLevels steps of kStep, counting the frames.
constexpr int kLevels = 12;
constexpr int kStep = 16;
constexpr int kFirstLevel = 32;

QImage patternPicture(qint64 index)
{
    QImage image(kPatternSize, QImage::Format_ARGB32);
    QPainter painter(&image);
    const int w = kPatternSize.width() / 2;
    const int h = kPatternSize.height() / 2;
    const int grey = kFirstLevel + kStep * int(index % kLevels);
    painter.fillRect(0, 0, w, h, kTopLeft);
    painter.fillRect(w, 0, w, h, kTopRight);
    painter.fillRect(0, h, w, h, kBottomLeft);
    painter.fillRect(w, h, w, h, QColor(grey, grey, grey));
    return image;
}

// One decoded picture: its time and the mean colour at the centre of each quarter.
struct DecodedPicture
{
    double time = 0;
    int width = 0;
    int height = 0;
    QColor quarters[4]; // top left, top right, bottom left, bottom right
};

// The mean colour of the 16 x 16 square around (cx, cy) of a limited-range 4:2:0 picture.
QColor meanColour(const AVFrame *frame, int cx, int cy)
{
    const bool bt709 = frame->colorspace == AVCOL_SPC_BT709;
    double r = 0, g = 0, b = 0;
    int count = 0;
    for (int y = cy - 8; y < cy + 8; ++y) {
        for (int x = cx - 8; x < cx + 8; ++x) {
            const double luma = 1.164 * (frame->data[0][y * frame->linesize[0] + x] - 16);
            const double u = frame->data[1][(y / 2) * frame->linesize[1] + x / 2] - 128;
            const double v = frame->data[2][(y / 2) * frame->linesize[2] + x / 2] - 128;
            if (bt709) {
                r += luma + 1.793 * v;
                g += luma - 0.213 * u - 0.533 * v;
                b += luma + 2.112 * u;
            } else {
                r += luma + 1.596 * v;
                g += luma - 0.392 * u - 0.813 * v;
                b += luma + 2.017 * u;
            }
            ++count;
        }
    }
    const auto channel = [count](double sum) { return std::clamp(int(std::lround(sum / count)), 0, 255); };
    return QColor(channel(r), channel(g), channel(b));
}

std::vector<DecodedPicture> decodePictures(const QString &path)
{
    std::vector<DecodedPicture> pictures;
    media_test::decodeFrames(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame *frame, AVRational timeBase) {
        DecodedPicture picture;
        picture.time = double(frame->best_effort_timestamp) * av_q2d(timeBase);
        picture.width = frame->width;
        picture.height = frame->height;
        if (frame->format == AV_PIX_FMT_YUV420P && frame->width == kPatternSize.width() &&
            frame->height == kPatternSize.height()) {
            const int w = frame->width / 4;
            const int h = frame->height / 4;
            picture.quarters[0] = meanColour(frame, w, h);
            picture.quarters[1] = meanColour(frame, 3 * w, h);
            picture.quarters[2] = meanColour(frame, w, 3 * h);
            picture.quarters[3] = meanColour(frame, 3 * w, 3 * h);
        }
        pictures.push_back(picture);
    });
    return pictures;
}

// The frame counter a grey quarter shows, or -1 when it is not one of the pattern's levels.
int counterOf(const QColor &grey)
{
    const double level = (grey.red() + grey.green() + grey.blue()) / 3.0;
    const double steps = (level - kFirstLevel) / kStep;
    const long rounded = std::lround(steps);
    if (rounded < 0 || rounded >= kLevels || std::fabs(steps - double(rounded)) > 0.3)
        return -1;
    return int(rounded);
}

bool near(const QColor &seen, const QColor &expected, int tolerance = 24)
{
    return std::abs(seen.red() - expected.red()) <= tolerance && std::abs(seen.green() - expected.green()) <= tolerance &&
           std::abs(seen.blue() - expected.blue()) <= tolerance;
}

std::string describe(const QColor &colour)
{
    return QStringLiteral("(%1, %2, %3)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).toStdString();
}

class WebcamRecordingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ConfigManager::sharedInstance().loadConfiguration();
        AppSettings::sharedSettings().setOutputFilePath(m_output);
        AppSettings::sharedSettings().setMaxRecordTime(0);
        QObject::connect(m_manager.get(), &RecordManager::recordingFinished, &m_context,
                         [this](const RecordingOutcome &outcome) { m_posted.append({kFinished, outcome.toUserInfo()}); });
        QObject::connect(m_manager.get(), &RecordManager::fileProcessingUpdated, &m_context,
                         [this](const FileProcessingState &state) { m_posted.append({kProcessing, state.toUserInfo()}); });
        installCameraTestPattern(CameraTestPattern{kPatternId, kPatternSize, patternPicture});
    }
    void TearDown() override
    {
        m_manager.reset();
        installCameraTestPattern(std::nullopt);
    }

    std::optional<QVariantMap> mergeResult() const
    {
        for (const auto &[name, userInfo] : m_posted)
            if (name == kProcessing && userInfo.value(QStringLiteral("state")).toInt() == 1)
                return userInfo;
        return std::nullopt;
    }
    Error finishError() const
    {
        for (const auto &[name, userInfo] : m_posted)
            if (name == kFinished)
                return userInfo.value(QStringLiteral("error")).value<Error>();
        return {};
    }

    EngineTestHome m_home;
    QString m_output = testing_support::makeTempDir(QStringLiteral("webcam-recordings"));
    QObject m_context;
    QList<std::pair<QString, QVariantMap>> m_posted;
    std::shared_ptr<RecordManager> m_manager = RecordManager::create();
};

TEST_F(WebcamRecordingTest, TheRecordingKeepsTheCamerasRateSizeAndPixelsFrameForFrame)
{
    // 25 is the rate asked of webcam recordings; 15 shows that the rate is the preset's.
    // Each test runs in a process of its own: the first recording is the first camera
    // picture the process reads, and it must keep its frames like the next one of its rate.
    std::vector<double> leftOutShares;
    for (const int rate : {25, 25, 15}) {
        SCOPED_TRACE(rate);
        m_posted.clear();
        auto preset = RecordPreset::defaultPreset();
        preset->setRecordType(2);
        preset->setWebcamId(kPatternId);
        preset->setFramerate(float(rate));
        preset->setEnableRecordSound(false);
        preset->setEnableRecordMicrophone(false);
        preset->setDestination(m_output);
        m_manager->startRecordWithPreset(preset);
        ASSERT_TRUE(waitFor([this] { return m_manager->isRecording(); }, 10s));
        spin(2s); // the recording's length is what is tested: about two seconds of pictures
        m_manager->finishRecording();
        ASSERT_TRUE(waitFor([this] { return mergeResult().has_value(); }, 40s));
        ASSERT_FALSE(finishError()) << finishError().description().toStdString();
        const QString path = mergeResult()->value(QStringLiteral("url")).toString();
        ASSERT_TRUE(QFileInfo(path).isFile()) << path.toStdString();

        const std::vector<DecodedPicture> pictures = decodePictures(path);
        ASSERT_GE(pictures.size(), std::size_t(rate)) << "about two seconds of pictures";
        int wrongSteps = 0;
        int wrongPixels = 0;
        int leftOut = 0;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const DecodedPicture &picture = pictures[i];
            // The camera's own size: the picture is never scaled.
            ASSERT_EQ(QSize(picture.width, picture.height), kPatternSize) << "picture " << i;
            const bool pixels = near(picture.quarters[0], kTopLeft) && near(picture.quarters[1], kTopRight) &&
                                near(picture.quarters[2], kBottomLeft) && counterOf(picture.quarters[3]) >= 0;
            if (!pixels && ++wrongPixels <= 3) {
                ADD_FAILURE() << "picture " << i << " shows " << describe(picture.quarters[0]) << ' '
                              << describe(picture.quarters[1]) << ' ' << describe(picture.quarters[2]) << ' '
                              << describe(picture.quarters[3]);
            }
            if (i == 0)
                continue;
            // Whole frame times apart, each the camera's frame of that time: none repeated, none
            // out of place. A loaded machine may make the recorder leave a frame out while its
            // encoder is behind (it says so); the frames written keep their own times.
            const double step = picture.time - pictures[i - 1].time;
            const int frames = int(std::lround(step * rate));
            const int counter = counterOf(picture.quarters[3]);
            const int previous = counterOf(pictures[i - 1].quarters[3]);
            const bool onGrid = frames >= 1 && std::fabs(step - double(frames) / rate) <= 0.002;
            const bool itsFrame = counter >= 0 && previous >= 0 && counter == (previous + frames) % kLevels;
            if (onGrid)
                leftOut += frames - 1;
            if ((!onGrid || !itsFrame) && ++wrongSteps <= 3) {
                ADD_FAILURE() << "picture " << i << " comes " << step * 1000 << " ms after the one before and shows frame "
                              << counter << " after " << previous;
            }
        }
        EXPECT_EQ(wrongPixels, 0);
        EXPECT_EQ(wrongSteps, 0);
        EXPECT_LE(leftOut, int(pictures.size()) / 5) << "most of the camera's frames are written";
        leftOutShares.push_back(double(leftOut) / double(pictures.size() + std::size_t(leftOut)));
    }
    ASSERT_EQ(leftOutShares.size(), 3u);
    // A stalled first conversion leaves out a quarter and more of the first recording's
    // frames on a busy machine; a machine that busy may cost any recording a few.
    EXPECT_LE(leftOutShares[0], leftOutShares[1] + 0.2) << "the first recording of the process leaves out frames at its start";
}

} // namespace
