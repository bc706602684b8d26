#pragma once

#include "platform/capture/FrameOverlay.h"
#include "platform/core/Error.h"
#include "platform/media/SampleBuffer.h"

#include <QRect>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

struct ScreenGrabOptions
{
    QRect rect;        // device pixels of the root window
    int framerate = 30; // whole frames per second
    bool showCursor = false;
    bool highlightClicks = false;
    // Follow what changes on the screen (X DAMAGE): the grabber keeps one picture and reads
    // only the rows that changed, and each frame says which rows differ from the one
    // before. Without DAMAGE (or MIT-SHM) every frame is read whole.
    bool followDamage = true;
};

struct ScreenGrabStatistics
{
    quint64 framesDelivered = 0;
    quint64 framesSkipped = 0; // ticks passed over because the grab before ran more than a tick late
    quint64 wholeGrabs = 0;    // frames read whole (every frame without damage following)
};

// Reads a rectangle of the X display at a fixed frame rate over its own xcb connection
// (MIT-SHM where the server offers it, plain GetImage otherwise), with the cursor and
// held mouse buttons drawn in. xcb rather than Xlib: Xlib's default handlers end the
// process on a bad rectangle or a lost display, xcb hands the errors back.
class X11ScreenGrabber
{
public:
    // Gets each frame on the thread that called run(): BGRA, stamped with its tick on the monotonic clock.
    // With MIT-SHM the frame lies in one of a few pooled shared-memory images; a copy of the
    // sample kept beyond the call holds its image (and the pool copies frames when all are out).
    using FrameHandler = std::function<void(const SampleBuffer &)>;

    X11ScreenGrabber();
    ~X11ScreenGrabber();
    X11ScreenGrabber(const X11ScreenGrabber &) = delete;
    X11ScreenGrabber &operator=(const X11ScreenGrabber &) = delete;

    // Connects to the display (DISPLAY), checks that its pixels are 24/32-bit TrueColor
    // and that the rectangle lies on the root window, and prepares the shared memory.
    Error open(const ScreenGrabOptions &options);

    // Grabs on deadlines of the monotonic clock, one every 1/framerate s, until stop().
    // When the grab before it ends late, the latest tick that has passed is grabbed at
    // once; ticks before it are skipped, never made up. Answers the error that ended the capture (the display went away, the
    // server refused a grab), or no error after stop().
    Error run(const FrameHandler &onFrame);

    // Ends run() at its next wait; safe on any thread, also before run().
    void stop();

    ScreenGrabStatistics statistics() const;
    bool usesSharedMemory() const;
    // Whether frames follow the screen's damage (asked for, and the display offers it).
    bool followsDamage() const;
    QRect rect() const { return m_options.rect; }

private:
    struct X11;
    class SegmentPool;

    // Reads a frame whole into a fresh image (every frame without damage following).
    Error grabWhole(std::chrono::steady_clock::time_point due, SampleBuffer *sample);
    // Updates the kept picture where the screen changed and hands it out again.
    Error grabChanges(std::chrono::steady_clock::time_point due, SampleBuffer *sample);
    // The pointer position and button state from a pointer reply; clears the click since the last frame.
    void notePointer(QPoint root, std::uint16_t buttonMask, QPoint *pointer, bool *buttonDown);
    // Draws the cursor and click mark into `frame`, first saving what lies under them.
    QRect drawOverlays(FrameOverlay::Frame frame, QPoint pointer, bool buttonDown);
    void restoreUnderOverlays(FrameOverlay::Frame frame);
    // Makes a pooled image that is to become the kept picture equal to it.
    void bringUpToDate(std::uint8_t *pixels, int stride, int height);
    void handlePendingEvents();
    // Reads the rectangle into `pixels`: through `segment` when it is a pooled one
    // (then `pixels` is its memory), else through the scratch segment or GetImage and a copy.
    Error grabInto(std::uint8_t *pixels, std::uint32_t segment, QPoint *pointer, bool *buttonDown);
    void refreshCursorImage();

    ScreenGrabOptions m_options;
    std::unique_ptr<X11> m_x;
    FrameOverlay::CursorImage m_cursor;
    bool m_cursorStale = true;
    int m_buttonsDown = 0;
    bool m_clickSinceLastFrame = false; // a click shorter than a frame still shows in one frame

    std::mutex m_stopMutex;
    std::condition_variable m_stopWake;
    bool m_stopRequested = false;
    std::atomic<quint64> m_framesDelivered{0};
    std::atomic<quint64> m_framesSkipped{0};
    std::atomic<quint64> m_wholeGrabs{0};

    // Damage following: the kept picture (a pooled image, shared with the frames handed
    // out), what the overlays cover in it and the pixels they hide.
    struct KeptFrame
    {
        std::uint8_t *pixels = nullptr;
        std::uint32_t segment = 0;
        std::shared_ptr<const void> owner;
    };
    KeptFrame m_kept;
    QRect m_overlayRect;
    std::vector<std::uint32_t> m_underOverlay;
    bool m_cursorChanged = false;
    bool m_lastButtonDown = false;
    bool m_needWholeGrab = true;
    bool m_mostlyDamaged = false; // the last frame's damage covered most of the picture
    std::chrono::steady_clock::time_point m_lastWholeGrab; // the tick of the last whole read
    std::uint64_t m_runId = 0;
    std::uint64_t m_sequence = 0;
    // The rows each recent frame changed in the kept picture, and for each image that
    // held it before, the last frame it showed: an image taken up again is updated in
    // those rows only.
    struct HistoryEntry
    {
        std::uint64_t sequence = 0;
        std::vector<std::pair<int, int>> bands;
    };
    static constexpr std::size_t kHistoryLength = 64;
    std::deque<HistoryEntry> m_history;
    std::unordered_map<const std::uint8_t *, std::uint64_t> m_keptUntil;
};
