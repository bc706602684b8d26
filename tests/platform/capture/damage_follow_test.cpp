// A damage-following grab hands out the same pictures as reading the screen whole, and a
// recording made from it is the same file, frame by frame. The scene is changed in step
// with the frames (from the frame handler), so that each frame has one exact expected
// picture. Each test has an X server of its own: on the shared test display, other tests'
// windows and compositing manager damage the area too (a compositor repaints whole
// regions), and the parts read would no longer be the scene's own.
#include "grab_test_support.h"
#include "platform/capture/FrameOverlay.h"
#include "platform/media/MediaWriter.h"
#include "platform/media/media_test_support.h"
#include "support/x11_test_support.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <gtest/gtest.h>

#include <QDir>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <thread>

using namespace testing_support;

namespace {

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// A plain window drawn with core requests on a connection of the test's own, with the
// pointer in it, and the display as read whole (with the cursor composited as the grabber
// composites it).
class Scene
{
public:
    explicit Scene(const QRect &area, QPoint pointer = QPoint(40, 40)) : m_area(area)
    {
        m_c = xcb_connect(nullptr, nullptr);
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        m_root = screen->root;
        m_window = xcb_generate_id(m_c);
        const std::uint32_t values[] = {0x303040, 1};
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, m_window, m_root, std::int16_t(area.x()), std::int16_t(area.y()),
                          std::uint16_t(area.width()), std::uint16_t(area.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(m_c, m_window);
        m_gc = xcb_generate_id(m_c);
        xcb_create_gc(m_c, m_gc, m_window, 0, nullptr);
        xcb_xfixes_query_version_reply(m_c, xcb_xfixes_query_version(m_c, 4, 0), nullptr);
        movePointer(pointer);
        sync();
    }
    ~Scene()
    {
        xcb_destroy_window(m_c, m_window);
        xcb_disconnect(m_c);
    }

    void fill(const QRect &rect, std::uint32_t rgb)
    {
        xcb_change_gc(m_c, m_gc, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t r{std::int16_t(rect.x()), std::int16_t(rect.y()), std::uint16_t(rect.width()),
                                std::uint16_t(rect.height())};
        xcb_poly_fill_rectangle(m_c, m_window, m_gc, 1, &r);
    }
    void movePointer(QPoint inArea)
    {
        xcb_warp_pointer(m_c, XCB_NONE, m_root, 0, 0, 0, 0, std::int16_t(m_area.x() + inArea.x()),
                         std::int16_t(m_area.y() + inArea.y()));
    }
    // Every request so far has been carried out by the server.
    void sync() { std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }

    // The area read whole, opaque, with the cursor blended in at the pointer.
    QByteArray readWhole()
    {
        Reply<xcb_get_image_reply_t> image(
            xcb_get_image_reply(m_c,
                                xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, std::int16_t(m_area.x()),
                                              std::int16_t(m_area.y()), std::uint16_t(m_area.width()),
                                              std::uint16_t(m_area.height()), ~0U),
                                nullptr),
            &std::free);
        const int bytes = m_area.width() * m_area.height() * 4;
        if (!image || xcb_get_image_data_length(image.get()) < bytes)
            return {};
        QByteArray pixels(reinterpret_cast<const char *>(xcb_get_image_data(image.get())), bytes);
        auto *words = reinterpret_cast<std::uint32_t *>(pixels.data());
        for (int i = 0; i < bytes / 4; ++i)
            words[i] |= 0xff000000U;
        Reply<xcb_xfixes_get_cursor_image_reply_t> cursor(
            xcb_xfixes_get_cursor_image_reply(m_c, xcb_xfixes_get_cursor_image(m_c), nullptr), &std::free);
        if (cursor) {
            FrameOverlay::CursorImage cursorImage{cursor->width, cursor->height, QPoint(cursor->xhot, cursor->yhot), {}};
            const std::uint32_t *data = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
            cursorImage.pixels.assign(data, data + xcb_xfixes_get_cursor_image_cursor_image_length(cursor.get()));
            FrameOverlay::blendCursor({reinterpret_cast<std::uint8_t *>(pixels.data()), m_area.width(), m_area.height(),
                                       m_area.width() * 4},
                                      cursorImage, QPoint(cursor->x, cursor->y) - m_area.topLeft());
        }
        return pixels;
    }

private:
    QRect m_area;
    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = 0;
    xcb_window_t m_window = 0;
    xcb_gcontext_t m_gc = 0;
};

// One step of a scene that changes as people's screens do: the change the next frame must show.
void changeScene(Scene &scene, int step)
{
    switch (step % 6) {
    case 0: // a typed character
        scene.fill(QRect(8 + (step * 9) % 280, 20 + (step / 6) % 10 * 20, 8, 14), 0xe0e0d0);
        break;
    case 1: // nothing at all
        break;
    case 2: // the pointer moves
        scene.movePointer(QPoint(20 + (step * 13) % 260, 30 + (step * 7) % 180));
        break;
    case 3: // two places far apart, one at the very bottom
        scene.fill(QRect(300, 3, 15, 5), 0x10a040 + step);
        scene.fill(QRect(0, 236, 320, 4), 0x2040c0 + step);
        break;
    case 4: // most of the area
        scene.fill(QRect(0, 0 + step % 3, 320, 200), 0x303040 + (step << 8));
        break;
    default: // a change under the cursor
        scene.fill(QRect(0, 0, 320, 240).intersected(QRect(10 + (step * 13) % 260, 20 + (step * 7) % 180, 30, 30)),
                   0xc02020);
        break;
    }
}

std::unique_ptr<MediaWriter> startWriter(const QString &path, const QSize &size)
{
    Error error;
    auto writer = MediaWriter::create(path, MediaFileTypeId::MPEG4, &error);
    if (!writer)
        return writer;
    VideoOutputSettings settings;
    settings.width = size.width();
    settings.height = size.height();
    settings.averageBitRate = qint64(size.width()) * size.height() * 10;
    settings.expectedSourceFrameRate = 30;
    settings.maxKeyFrameInterval = 30;
    if (!writer->addVideoInput(settings) || !writer->startWriting())
        return {};
    return writer;
}

struct Decoded
{
    std::vector<int64_t> times;
    std::vector<std::vector<uint8_t>> pictures; // Y, then U, then V
};

Decoded decode(const QString &path)
{
    Decoded decoded;
    media_test::decodeFrames(path, AVMEDIA_TYPE_VIDEO, [&](const AVFrame *frame, AVRational) {
        decoded.times.push_back(frame->best_effort_timestamp);
        std::vector<uint8_t> picture;
        for (int plane = 0; plane < 3; ++plane) {
            const int shift = plane == 0 ? 0 : 1;
            for (int y = 0; y < frame->height >> shift; ++y) {
                const uint8_t *row = frame->data[plane] + std::ptrdiff_t(y) * frame->linesize[plane];
                picture.insert(picture.end(), row, row + (frame->width >> shift));
            }
        }
        decoded.pictures.push_back(std::move(picture));
    });
    return decoded;
}

// Each test on an X server of its own, where every connection opened meanwhile goes.
class OwnDisplay : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.start()) << "Xvfb did not start";
        m_scope.emplace(m_server.display());
    }
    void TearDown() override { m_scope.reset(); }

private:
    PrivateXServer m_server{QStringLiteral("1024x768x24")};
    std::optional<ScopedDisplay> m_scope;
};

using DamageFollowing = OwnDisplay;

// Opens `grabber`, which follows the display's damage when `options` ask it to.
testing::AssertionResult openGrab(X11ScreenGrabber &grabber, const ScreenGrabOptions &options)
{
    if (const Error error = grabber.open(options))
        return testing::AssertionFailure() << "the grab does not open: " << error.description().toStdString();
    if (grabber.followsDamage() != options.followDamage)
        return testing::AssertionFailure() << "the grab " << (options.followDamage ? "does not follow" : "follows")
                                           << " the damage (the test display offers DAMAGE)";
    return testing::AssertionSuccess();
}

// A 30 fps grab of `area` with the pointer drawn in, as a recording of it makes.
ScreenGrabOptions pointerGrab(const QRect &area)
{
    ScreenGrabOptions options;
    options.rect = area;
    options.framerate = 30;
    options.showCursor = true;
    return options;
}

// Each frame of the damage-following grab equals the area read whole at that moment,
// byte for byte, while the scene changes in small places, in half of it, not at all, and
// under a moving cursor. A recording of those frames (converted only where they changed)
// and one of the whole reads have the same frame count, times and pictures.
TEST_F(DamageFollowing, FramesAndRecordingMatchWholeReads)
{
    const QRect area(601, 301, 320, 240); // odd origin: the rows of the area are not the screen's
    Scene scene(area);

    X11ScreenGrabber grabber;
    ScreenGrabOptions options = pointerGrab(area);
    options.highlightClicks = true;
    ASSERT_TRUE(openGrab(grabber, options));

    const QString dir = makeTempDir(QStringLiteral("damage-follow"));
    auto following = startWriter(QDir(dir).filePath(QStringLiteral("following.mp4")), area.size());
    auto whole = startWriter(QDir(dir).filePath(QStringLiteral("whole.mp4")), area.size());
    ASSERT_TRUE(following && whole);

    constexpr int kFrames = 75; // more than two seconds: whole reads come in between
    int frames = 0, mismatches = 0, unchanged = 0, partial = 0;
    std::vector<std::string> problems;
    X11ScreenGrabber *grabberPointer = &grabber;
    Error runError = grabber.run([&](const SampleBuffer &frame) {
        // The scene has not changed since this frame was read: the expected picture.
        const QByteArray expected = scene.readWhole();
        const bool same = frame.width() == area.width() && frame.height() == area.height() &&
                          std::memcmp(frame.data(), expected.constData(), std::size_t(expected.size())) == 0;
        if (!same && ++mismatches <= 3)
            problems.push_back("frame " + std::to_string(frames) + " differs from the whole read");
        if (const ChangedRows *changed = frame.changedRows()) {
            if (changed->bands.empty())
                ++unchanged;
            else if (changed->bands.size() == 1 && changed->bands[0] == std::pair(0, area.height()))
                ; // read whole
            else
                ++partial;
        }
        if (frames == 0) {
            following->startSession(frame.presentationTime());
            whole->startSession(frame.presentationTime());
        }
        const SampleBuffer reference = SampleBuffer::packedVideoFrame(
            PixelFormat::BGRA, area.width(), area.height(), area.width() * 4, expected, frame.presentationTime(), frame.duration());
        if (!following->appendVideo(frame) || !whole->appendVideo(reference))
            problems.push_back("a writer failed");

        // The change the next frame must show.
        changeScene(scene, frames++);
        scene.sync();
        if (frames >= kFrames)
            grabberPointer->stop();
    });
    ASSERT_FALSE(runError) << runError.description().toStdString();
    for (const std::string &problem : problems)
        ADD_FAILURE() << problem;
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(partial, 10) << "most frames read only the changed rows";
    EXPECT_GT(unchanged, 0) << "a frame without change says so";
    // Most frames tell the encoder which macroblocks stayed the same; the reference
    // frames (no change list) never do.
    EXPECT_GT(following->videoFramesWithUnchangedMacroblocks(), kFrames / 2);
    EXPECT_EQ(whole->videoFramesWithUnchangedMacroblocks(), 0);
    ASSERT_TRUE(following->finishWriting());
    ASSERT_TRUE(whole->finishWriting());

    const Decoded a = decode(following->path());
    const Decoded b = decode(whole->path());
    ASSERT_EQ(a.times.size(), std::size_t(kFrames));
    ASSERT_EQ(a.times, b.times);
    for (std::size_t i = 0; i < a.pictures.size(); ++i) {
        long difference = 0;
        int largest = 0;
        for (std::size_t p = 0; p < a.pictures[i].size(); ++p) {
            const int d = std::abs(int(a.pictures[i][p]) - int(b.pictures[i][p]));
            difference += d;
            largest = std::max(largest, d);
        }
        // The encoder gets the same pictures, so only its own loss could tell them apart:
        // on average less than a level, and nowhere more than a few.
        EXPECT_LE(double(difference) / double(a.pictures[i].size()), 0.5) << "frame " << i;
        EXPECT_LE(largest, 8) << "frame " << i;
    }
}

// A change of a few pixels in one macroblock (at macroblock edges, in the last partial
// row and column of an area that is not whole macroblocks, under the pointer's old and
// new places) shows in the decoded picture at its own frame, and so does its removal
// at the next: the macroblocks the encoder is told are unchanged never hide one.
TEST_F(DamageFollowing, AChangeInOneMacroblockShowsAtItsFrame)
{
    const QRect area(603, 305, 330, 250); // 21 x 16 macroblocks, the last ones partial
    Scene scene(area, QPoint(200, 120));
    constexpr std::uint32_t kBackground = 0x303040, kMark = 0xffffff;
    scene.fill(QRect(QPoint(0, 0), area.size()), kBackground);
    scene.sync();

    X11ScreenGrabber grabber;
    ScreenGrabOptions options = pointerGrab(area);
    ASSERT_TRUE(openGrab(grabber, options));
    const QString dir = makeTempDir(QStringLiteral("one-macroblock"));
    auto writer = startWriter(QDir(dir).filePath(QStringLiteral("marks.mp4")), area.size());
    ASSERT_TRUE(writer);

    // Where a 3x3 mark appears (on even frames) and goes again (on odd ones).
    const std::vector<QPoint> places = {{20, 20},  {15, 40},  {31, 31},  {47, 63},  {160, 8},  {327, 100},
                                        {100, 247}, {327, 247}, {0, 0},    {64, 128}, {250, 30}, {191, 175}};
    const auto placeAt = [&](int frame) { return places[std::size_t(frame / 2) % places.size()]; };
    constexpr int kFrames = 96; // past the whole read once a second, and every place four times
    int frames = 0;
    bool failed = false;
    X11ScreenGrabber *grabberPointer = &grabber;
    const Error runError = grabber.run([&](const SampleBuffer &frame) {
        if (frames == 0)
            writer->startSession(frame.presentationTime());
        failed = failed || !writer->appendVideo(frame);
        // The change the next frame shows: a mark on even frames, gone on odd ones; now
        // and then the pointer moves too.
        const int next = frames + 1;
        const QPoint place = placeAt(next);
        scene.fill(QRect(place, QSize(3, 3)).intersected(QRect(QPoint(0, 0), area.size())),
                   next % 2 == 0 ? kMark : kBackground);
        if (next % 7 == 0)
            scene.movePointer(QPoint(130 + (next * 37) % 150, 190 + (next * 23) % 30));
        scene.sync();
        if (++frames >= kFrames)
            grabberPointer->stop();
    });
    ASSERT_FALSE(runError) << runError.description().toStdString();
    ASSERT_FALSE(failed);
    EXPECT_GT(writer->videoFramesWithUnchangedMacroblocks(), kFrames / 2);
    ASSERT_TRUE(writer->finishWriting());

    const Decoded decoded = decode(writer->path());
    ASSERT_EQ(decoded.times.size(), std::size_t(kFrames));
    const int width = area.width() & ~1;
    // Luma of the mark's middle pixel: white is ~235, the background ~59.
    for (int i = 1; i < kFrames; ++i) {
        const QPoint place = placeAt(i);
        const int x = std::min(place.x() + 1, width - 1), y = std::min(place.y() + 1, (area.height() & ~1) - 1);
        const int luma = decoded.pictures[std::size_t(i)][std::size_t(y * width + x)];
        if (i % 2 == 0) {
            EXPECT_GT(luma, 150) << "frame " << i << ": the mark at " << place.x() << "," << place.y() << " is missing";
        } else {
            EXPECT_LT(luma, 110) << "frame " << i << ": the mark at " << place.x() << "," << place.y() << " stayed";
        }
    }
}

// A frame read whole: no row list (the copy path) or every row.
bool readWhole(const SampleBuffer &frame)
{
    const ChangedRows *changed = frame.changedRows();
    return !changed || (changed->bands.size() == 1 && changed->bands[0] == std::pair(0, frame.height()));
}

struct CadenceCase
{
    const char *name;
    bool followDamage;
    std::chrono::milliseconds handlerDelay; // a slow receiver makes the grabber skip ticks
};

void PrintTo(const CadenceCase &c, std::ostream *out)
{
    *out << c.name;
}

class WholeReads : public OwnDisplay, public testing::WithParamInterface<CadenceCase>
{
};

// Without damage following (switched off, as on a display without DAMAGE) every frame
// is read whole; with it, the picture is still read whole at least once a second, also
// when nothing changes and when ticks are skipped, since a client may draw without the
// server reporting damage. Either way every frame shows the screen as it is.
TEST_P(WholeReads, ComeEveryFrameWithoutDamageAndAtLeastOnceASecondWithIt)
{
    const CadenceCase &c = GetParam();
    const QRect area(611, 311, 320, 240);
    Scene scene(area);

    X11ScreenGrabber grabber;
    ScreenGrabOptions options = pointerGrab(area);
    options.followDamage = c.followDamage;
    ASSERT_TRUE(openGrab(grabber, options));

    const std::chrono::nanoseconds kSpan = std::chrono::milliseconds(2500);
    std::vector<MediaTime> wholeTimes;
    MediaTime first;
    int frames = 0, mismatches = 0, unchanged = 0;
    quint64 wholeBefore = 0;
    X11ScreenGrabber *grabberPointer = &grabber;
    const Error runError = grabber.run([&](const SampleBuffer &frame) {
        if (frames++ == 0)
            first = frame.presentationTime();
        const quint64 wholeNow = grabberPointer->statistics().wholeGrabs;
        EXPECT_EQ(readWhole(frame), wholeNow == wholeBefore + 1) << "frame " << frames;
        wholeBefore = wholeNow;
        if (readWhole(frame)) {
            wholeTimes.push_back(frame.presentationTime());
        } else {
            // A second or more after the last whole read, a frame is read whole.
            ASSERT_FALSE(wholeTimes.empty()) << "the first frame is read whole";
            EXPECT_LT((frame.presentationTime() - wholeTimes.back()).seconds(), 1.0) << "frame " << frames;
            if (frame.changedRows()->bands.empty())
                ++unchanged;
        }
        if (c.followDamage) {
            EXPECT_NE(frame.changedRows(), nullptr);
        } else {
            EXPECT_EQ(frame.changedRows(), nullptr) << "a whole read tells no changed rows";
        }
        const QByteArray expected = scene.readWhole();
        if (std::memcmp(frame.data(), expected.constData(), std::size_t(expected.size())) != 0)
            ++mismatches;
        // Mostly still, now and then a typed character.
        if (frames % 10 == 0)
            changeScene(scene, 0);
        scene.sync();
        std::this_thread::sleep_for(c.handlerDelay); // a slow consumer: ticks pass during the delivery
        if ((frame.presentationTime() - first).seconds() * 1e9 >= double(kSpan.count()))
            grabberPointer->stop();
    });
    ASSERT_FALSE(runError) << runError.description().toStdString();
    EXPECT_EQ(mismatches, 0) << "frames that differ from the screen";
    const ScreenGrabStatistics statistics = grabber.statistics();
    if (c.handlerDelay > std::chrono::milliseconds(0)) {
        EXPECT_GT(statistics.framesSkipped, 0u);
    }
    if (!c.followDamage) {
        EXPECT_EQ(statistics.wholeGrabs, statistics.framesDelivered);
        return;
    }
    EXPECT_GT(unchanged, 0) << "frames without change read nothing";
    ASSERT_FALSE(wholeTimes.empty());
    EXPECT_EQ(wholeTimes.front(), first) << "the first frame is read whole";
    EXPECT_GE(wholeTimes.size(), 3u) << "2.5 s of frames";
    EXPECT_LE(statistics.wholeGrabs, statistics.framesDelivered / 4) << "the rest follows the damage";
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeReads,
                         testing::Values(CadenceCase{"WithoutDamage", false, std::chrono::milliseconds(0)},
                                         CadenceCase{"Following", true, std::chrono::milliseconds(0)},
                                         CadenceCase{"FollowingWithSkippedTicks", true, std::chrono::milliseconds(50)}),
                         [](const testing::TestParamInfo<CadenceCase> &info) { return std::string(info.param.name); });

// Frames kept by the receiver keep their pictures while the screen goes on changing:
// the kept picture moves to another image, and once every pooled image is held the
// frames are copies. When the receiver lets go, the grabber follows the damage again.
TEST_F(DamageFollowing, HeldFramesKeepTheirPicturesThroughPoolExhaustion)
{
    const QRect area(621, 321, 320, 240);
    Scene scene(area);

    X11ScreenGrabber grabber;
    ScreenGrabOptions options = pointerGrab(area);
    ASSERT_TRUE(openGrab(grabber, options));

    constexpr int kHeld = 24;    // more than the pool's images for this size (16)
    constexpr int kAfter = 12;
    std::vector<SampleBuffer> held;
    std::vector<QByteArray> expectedHeld;
    int frames = 0, mismatches = 0, partialAfter = 0, copies = 0;
    X11ScreenGrabber *grabberPointer = &grabber;
    const Error runError = grabber.run([&](const SampleBuffer &frame) {
        const QByteArray expected = scene.readWhole();
        if (std::memcmp(frame.data(), expected.constData(), std::size_t(expected.size())) != 0)
            ++mismatches;
        if (frames < kHeld) {
            held.push_back(frame);
            expectedHeld.push_back(expected);
            copies += frame.changedRows() ? 0 : 1;
        } else {
            if (frames == kHeld) {
                for (int i = 0; i < kHeld; ++i) {
                    EXPECT_EQ(std::memcmp(held[i].data(), expectedHeld[i].constData(), std::size_t(expectedHeld[i].size())), 0)
                        << "held frame " << i << " was changed after it was handed out";
                }
                held.clear();
            }
            if (!readWhole(frame))
                ++partialAfter;
        }
        // Small changes only: each frame would otherwise be read whole anyway.
        changeScene(scene, frames * 6 + (frames % 2) * 2); // a typed character, the pointer moving
        scene.sync();
        if (++frames == kHeld + kAfter)
            grabberPointer->stop();
    });
    ASSERT_FALSE(runError) << runError.description().toStdString();
    EXPECT_EQ(mismatches, 0) << "frames that differ from the screen";
    EXPECT_GT(copies, 0) << "the pool ran out while the frames were held";
    EXPECT_GT(partialAfter, kAfter / 2) << "damage following resumes once the frames are let go";
}


// A receiver that keeps each frame for a few frames' time (an encoder running behind)
// makes the kept picture move from image to image; an image taken up again is brought
// up to date in the rows that changed since it was last kept. Every frame, when it
// arrives and when it is let go, shows the screen as it was at its time.
TEST_F(DamageFollowing, FramesHeldForAWhileKeepTheirPicturesWhileTheKeptOneMoves)
{
    const QRect area(631, 331, 320, 240);
    Scene scene(area);

    X11ScreenGrabber grabber;
    ScreenGrabOptions options = pointerGrab(area);
    options.highlightClicks = true;
    ASSERT_TRUE(openGrab(grabber, options));

    constexpr int kFrames = 60;
    constexpr std::size_t kHeldFor = 3;
    std::deque<std::pair<SampleBuffer, QByteArray>> held;
    int frames = 0, mismatches = 0, changedWhileHeld = 0, partial = 0;
    X11ScreenGrabber *grabberPointer = &grabber;
    const Error runError = grabber.run([&](const SampleBuffer &frame) {
        const QByteArray expected = scene.readWhole();
        if (std::memcmp(frame.data(), expected.constData(), std::size_t(expected.size())) != 0)
            ++mismatches;
        partial += readWhole(frame) ? 0 : 1;
        held.emplace_back(frame, expected);
        if (held.size() > kHeldFor) {
            const auto &[old, picture] = held.front();
            if (std::memcmp(old.data(), picture.constData(), std::size_t(picture.size())) != 0)
                ++changedWhileHeld;
            held.pop_front();
        }
        changeScene(scene, frames);
        scene.sync();
        if (++frames == kFrames)
            grabberPointer->stop();
    });
    ASSERT_FALSE(runError) << runError.description().toStdString();
    EXPECT_EQ(mismatches, 0) << "frames that differ from the screen";
    EXPECT_EQ(changedWhileHeld, 0) << "frames whose picture changed while they were held";
    EXPECT_GT(partial, kFrames / 3) << "the frames still follow the damage";
}

} // namespace
