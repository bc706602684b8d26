#include "platform/capture/X11ScreenGrabber.h"

#include "platform/capture/CaptureError.h"
#include "platform/core/Log.h"

#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T> Reply<T> reply(T *value) { return Reply<T>(value, &std::free); }

Error captureError(int code, const QString &message)
{
    return Error(CaptureError::kDomain, code, message);
}

// Shared-memory images the pool may keep out at once (frames waiting for the encoder
// hold theirs); beyond that frames are copied.
constexpr std::size_t kPooledImageBytes = 256u << 20;
// Images made ready when the capture opens: about what a steady recording keeps out.
constexpr int kWarmSegments = 4;

bool isWheelButton(std::uint32_t button)
{
    return button >= 4 && button <= 7; // scrolling, not a click
}

struct SharedSegment
{
    xcb_shm_seg_t id = 0;
    std::uint8_t *address = nullptr;
};

// A segment of `bytes` the server can write into, or a null one.
SharedSegment attachSegment(xcb_connection_t *c, std::size_t bytes)
{
    SharedSegment segment;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return segment;
    void *address = shmat(id, nullptr, 0);
    if (address != reinterpret_cast<void *>(-1)) {
        const xcb_shm_seg_t seg = xcb_generate_id(c);
        Reply<xcb_generic_error_t> attachError(xcb_request_check(c, xcb_shm_attach_checked(c, seg, id, 0)), &std::free);
        if (attachError)
            shmdt(address);
        else
            segment = SharedSegment{seg, static_cast<std::uint8_t *>(address)};
    }
    shmctl(id, IPC_RMID, nullptr); // freed once both sides have detached
    return segment;
}

// Maps every page of a fresh segment now: in one call where the kernel can, else by
// writing each page (a page fault apiece, which is dear on a virtual machine).
void prefault(std::uint8_t *address, std::size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    if (madvise(address, bytes, MADV_POPULATE_WRITE) == 0)
        return;
#endif
    std::memset(address, 0, bytes);
}

} // namespace

// Shared-memory images that frames are handed out in, so that a frame reaches the
// encoder without a copy: a segment goes back to the pool when the last copy of its
// frame is gone (on whichever thread), and the next grab reuses it. Outlives the
// grabber while frames are still out.
class X11ScreenGrabber::SegmentPool
{
public:
    SegmentPool(std::size_t bytes, int maximum) : m_bytes(bytes), m_maximum(maximum) {}
    ~SegmentPool()
    {
        for (const SharedSegment &segment : m_free)
            shmdt(segment.address);
    }

    // A free segment, attached now if none is free and the pool may grow; null when
    // every segment is still out.
    SharedSegment take(xcb_connection_t *c)
    {
        std::lock_guard lock(m_mutex);
        if (!m_free.empty()) {
            const SharedSegment segment = m_free.back();
            m_free.pop_back();
            return segment;
        }
        if (m_exhausted || int(m_all.size()) >= m_maximum)
            return {};
        const SharedSegment segment = attachSegment(c, m_bytes);
        if (!segment.address)
            m_exhausted = true; // the system's shared memory ran out: copy from here on
        else
            m_all.push_back(segment.id);
        return segment;
    }

    void give(const SharedSegment &segment)
    {
        std::lock_guard lock(m_mutex);
        m_free.push_back(segment);
    }

    // Every segment the server knows of, to detach before the connection closes.
    std::vector<xcb_shm_seg_t> attached()
    {
        std::lock_guard lock(m_mutex);
        return m_all;
    }

private:
    const std::size_t m_bytes;
    const int m_maximum;
    std::mutex m_mutex;
    std::vector<SharedSegment> m_free;
    std::vector<xcb_shm_seg_t> m_all;
    bool m_exhausted = false;
};

struct X11ScreenGrabber::X11
{
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
    std::uint8_t xfixesFirstEvent = 0;
    bool xfixes = false;
    std::uint8_t xinputOpcode = 0;
    bool xinput = false;
    // Shared memory the server writes the pixels into; null without MIT-SHM.
    xcb_shm_seg_t segment = 0;
    std::uint8_t *shared = nullptr;
    std::shared_ptr<SegmentPool> pool; // with MIT-SHM
    // Damage following: the root window's damage, emptied into `changes` at every frame.
    xcb_damage_damage_t damage = 0;
    xcb_xfixes_region_t changes = 0;

    ~X11()
    {
        if (connection && damage)
            xcb_damage_destroy(connection, damage);
        if (connection && changes)
            xcb_xfixes_destroy_region(connection, changes);
        if (connection && pool) {
            for (const xcb_shm_seg_t id : pool->attached())
                xcb_shm_detach(connection, id);
        }
        if (connection && segment)
            xcb_shm_detach(connection, segment);
        if (shared)
            shmdt(shared);
        if (connection)
            xcb_disconnect(connection);
    }

    bool broken() const { return xcb_connection_has_error(connection) != 0; }
};

X11ScreenGrabber::X11ScreenGrabber() = default;

X11ScreenGrabber::~X11ScreenGrabber() = default;

Error X11ScreenGrabber::open(const ScreenGrabOptions &options)
{
    m_options = options;
    m_options.framerate = std::max(1, options.framerate);
    m_x = std::make_unique<X11>();
    int screenNumber = 0;
    m_x->connection = xcb_connect(nullptr, &screenNumber);
    if (m_x->broken()) {
        m_x.reset();
        return captureError(CaptureError::DisplayUnavailable, QStringLiteral("Cannot connect to the X display"));
    }
    xcb_connection_t *c = m_x->connection;
    const xcb_setup_t *setup = xcb_get_setup(c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; screens.rem > 0 && i < screenNumber; ++i)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return captureError(CaptureError::DisplayUnavailable, QStringLiteral("The X display has no screen %1").arg(screenNumber));
    const xcb_screen_t *screen = screens.data;
    m_x->root = screen->root;

    // The frames are BGRA words: only 8-bit TrueColor channels in 32-bit little-endian pixels qualify.
    const xcb_visualtype_t *visual = nullptr;
    for (xcb_depth_iterator_t depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0; xcb_depth_next(&depths)) {
        for (xcb_visualtype_iterator_t visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
             xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == screen->root_visual)
                visual = visuals.data;
        }
    }
    int bitsPerPixel = 0;
    for (xcb_format_iterator_t formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0; xcb_format_next(&formats)) {
        if (formats.data->depth == screen->root_depth)
            bitsPerPixel = formats.data->bits_per_pixel;
    }
    const bool trueColor = visual && visual->_class == XCB_VISUAL_CLASS_TRUE_COLOR && visual->red_mask == 0xff0000U &&
                           visual->green_mask == 0xff00U && visual->blue_mask == 0xffU;
    if (!trueColor || (screen->root_depth != 24 && screen->root_depth != 32) || bitsPerPixel != 32 ||
        setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return captureError(CaptureError::UnsupportedVisual,
                            QStringLiteral("The display's pixels (depth %1, %2 bits per pixel) are not 24/32-bit TrueColor")
                                .arg(screen->root_depth)
                                .arg(bitsPerPixel));

    const QRect rootRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    if (m_options.rect.isEmpty() || !rootRect.contains(m_options.rect))
        return captureError(CaptureError::EmptyRegion, QStringLiteral("The rectangle (%1, %2, %3 x %4) is not on the display")
                                                           .arg(m_options.rect.x())
                                                           .arg(m_options.rect.y())
                                                           .arg(m_options.rect.width())
                                                           .arg(m_options.rect.height()));

    // MIT-SHM: the server writes straight into our memory; without it (a remote display) GetImage.
    const std::size_t frameBytes = std::size_t(m_options.rect.width()) * std::size_t(m_options.rect.height()) * 4;
    const xcb_query_extension_reply_t *shm = xcb_get_extension_data(c, &xcb_shm_id);
    if (shm && shm->present && reply(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr))) {
        // One segment to copy out of when every pooled one is still out.
        const SharedSegment scratch = attachSegment(c, frameBytes);
        m_x->segment = scratch.id;
        m_x->shared = scratch.address;
        if (!m_x->shared)
            LOG_WARN(QStringLiteral("MIT-SHM is not usable, screen capture falls back to GetImage"));
        else
            m_x->pool = std::make_shared<SegmentPool>(frameBytes, std::clamp<int>(int(kPooledImageBytes / frameBytes), 3, 16));
    }
    if (m_x->pool) {
        // Attached and touched now, rather than while the first frames are due: a fresh
        // segment costs a round trip and the kernel's zeroing of every page.
        std::vector<SharedSegment> warm;
        for (int i = 0; i < kWarmSegments; ++i) {
            const SharedSegment segment = m_x->pool->take(c);
            if (!segment.address)
                break;
            prefault(segment.address, frameBytes);
            warm.push_back(segment);
        }
        for (const SharedSegment &segment : warm)
            m_x->pool->give(segment);
    }

    // XFixes: the cursor image, fetched again only when the server says it changed.
    const xcb_query_extension_reply_t *xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (xfixes && xfixes->present &&
        reply(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr))) {
        m_x->xfixes = true;
        m_x->xfixesFirstEvent = xfixes->first_event;
        if (m_options.showCursor)
            xcb_xfixes_select_cursor_input(c, m_x->root, XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    } else if (m_options.showCursor) {
        LOG_WARN(QStringLiteral("The X display has no XFixes: the cursor is not drawn into the capture"));
    }

    // XInput2 raw button events reach the root window whoever holds a grab.
    if (m_options.highlightClicks) {
        const xcb_query_extension_reply_t *xinput = xcb_get_extension_data(c, &xcb_input_id);
        auto version = xinput && xinput->present
                           ? reply(xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr))
                           : reply<xcb_input_xi_query_version_reply_t>(nullptr);
        if (version && version->major_version >= 2) {
            struct
            {
                xcb_input_event_mask_t head;
                std::uint32_t bits;
            } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                   XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE};
            Reply<xcb_generic_error_t> selectError(
                xcb_request_check(c, xcb_input_xi_select_events_checked(c, m_x->root, 1, &mask.head)), &std::free);
            m_x->xinput = !selectError;
            m_x->xinputOpcode = xinput->major_opcode;
        }
        if (!m_x->xinput)
            LOG_WARN(QStringLiteral("The X display has no XInput2: clicks are read from the pointer state"));
    }
    // DAMAGE: which parts of the screen changed since the last frame. Needs XFixes regions
    // to read them and MIT-SHM to read parts into the kept picture.
    if (m_options.followDamage && m_x->pool && m_x->xfixes) {
        const xcb_query_extension_reply_t *damage = xcb_get_extension_data(c, &xcb_damage_id);
        if (damage && damage->present && reply(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr))) {
            m_x->damage = xcb_generate_id(c);
            m_x->changes = xcb_generate_id(c);
            xcb_xfixes_create_region(c, m_x->changes, 0, nullptr);
            Reply<xcb_generic_error_t> createError(
                xcb_request_check(c, xcb_damage_create_checked(c, m_x->damage, m_x->root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)),
                &std::free);
            if (createError)
                m_x->damage = 0;
        }
        if (!m_x->damage)
            LOG_WARN(QStringLiteral("The X display has no usable DAMAGE: every frame is read whole"));
    }
    xcb_flush(c);
    if (m_x->broken())
        return captureError(CaptureError::ConnectionLost, QStringLiteral("The X connection broke while preparing the capture"));
    m_cursorStale = true;
    m_kept = {};
    m_history.clear();
    m_keptUntil.clear();
    m_needWholeGrab = true;
    m_mostlyDamaged = false;
    static std::atomic<std::uint64_t> runs{0};
    m_runId = ++runs;
    m_sequence = 0;
    return {};
}

void X11ScreenGrabber::stop()
{
    std::lock_guard lock(m_stopMutex);
    m_stopRequested = true;
    m_stopWake.notify_all();
}

ScreenGrabStatistics X11ScreenGrabber::statistics() const
{
    return {m_framesDelivered.load(), m_framesSkipped.load(), m_wholeGrabs.load()};
}

bool X11ScreenGrabber::followsDamage() const
{
    return m_x && m_x->damage;
}

bool X11ScreenGrabber::usesSharedMemory() const
{
    return m_x && m_x->shared;
}

Error X11ScreenGrabber::run(const FrameHandler &onFrame)
{
    if (!m_x)
        return captureError(CaptureError::DisplayUnavailable, QStringLiteral("The screen grabber is not open"));
    const int framerate = m_options.framerate;
    const Clock::time_point start = Clock::now();
    // Deadlines from the start in whole nanoseconds, so that rounding never accumulates.
    const auto deadline = [&](std::int64_t tick) {
        return start + std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(tick * 1'000'000'000LL / framerate));
    };
    std::int64_t tick = 0;
    while (true) {
        const Clock::time_point due = deadline(tick);
        {
            std::unique_lock lock(m_stopMutex);
            if (m_stopWake.wait_until(lock, due, [this] { return m_stopRequested; }))
                return {};
        }
        SampleBuffer sample;
        if (Error error = m_x->damage ? grabChanges(due, &sample) : grabWhole(due, &sample))
            return error;
        if (onFrame)
            onFrame(sample);
        ++m_framesDelivered;

        // A tick that passed while this frame was on its way is still grabbed, at once and
        // stamped with its own time, as long as the tick after it lies ahead: one slow grab
        // (a whole read of a large screen on a busy machine) costs no frame. Ticks further
        // behind are skipped, never made up.
        ++tick;
        const Clock::time_point now = Clock::now();
        while (deadline(tick + 1) <= now) {
            ++tick;
            ++m_framesSkipped;
        }
    }
}

Error X11ScreenGrabber::grabWhole(Clock::time_point due, SampleBuffer *sample)
{
    // A pooled shared-memory image when one is free: the server writes the frame
    // where the encoder reads it. Otherwise (or without MIT-SHM) a copy.
    const std::size_t frameBytes = std::size_t(m_options.rect.width()) * std::size_t(m_options.rect.height()) * 4;
    const SharedSegment segment = m_x->pool ? m_x->pool->take(m_x->connection) : SharedSegment{};
    std::shared_ptr<const void> owner;
    QByteArray bytes;
    std::uint8_t *pixels = segment.address;
    if (segment.address) {
        owner = std::shared_ptr<const void>(segment.address, [pool = m_x->pool, segment](const void *) { pool->give(segment); });
    } else {
        bytes.resize(qsizetype(frameBytes));
        pixels = reinterpret_cast<std::uint8_t *>(bytes.data());
    }
    QPoint pointer;
    bool buttonDown = false;
    if (Error error = grabInto(pixels, segment.address ? segment.id : m_x->segment, &pointer, &buttonDown))
        return error;
    FrameOverlay::Frame frame{pixels, m_options.rect.width(), m_options.rect.height(), m_options.rect.width() * 4};
    const QPoint inFrame = pointer - m_options.rect.topLeft();
    if (m_options.highlightClicks && buttonDown)
        FrameOverlay::drawClickHighlight(frame, inFrame);
    if (m_options.showCursor)
        FrameOverlay::blendCursor(frame, m_cursor, inFrame);
    const int framerate = m_options.framerate;
    *sample = owner ? SampleBuffer::packedVideoFrame(PixelFormat::BGRA, frame.width, frame.height, frame.stride, pixels,
                                                     qsizetype(frameBytes), std::move(owner), MediaTime::fromHostTime(due),
                                                     MediaTime(1, framerate))
                    : SampleBuffer::packedVideoFrame(PixelFormat::BGRA, frame.width, frame.height, frame.stride, bytes,
                                                     MediaTime::fromHostTime(due), MediaTime(1, framerate));
    ++m_wholeGrabs;
    return {};
}

namespace {

// Row bands [first, end) of the damaged rectangles inside the frame, sorted, with
// bands closer than a few rows merged (one request reads a band).
std::vector<std::pair<int, int>> damagedRows(const xcb_rectangle_t *rects, int count, const QRect &area)
{
    constexpr int kMergeGap = 16;
    std::vector<std::pair<int, int>> bands;
    for (int i = 0; i < count; ++i) {
        const QRect damaged = QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height).intersected(area);
        if (!damaged.isEmpty())
            bands.emplace_back(damaged.top() - area.top(), damaged.bottom() + 1 - area.top());
    }
    std::sort(bands.begin(), bands.end());
    std::vector<std::pair<int, int>> merged;
    for (const auto &band : bands) {
        if (!merged.empty() && band.first <= merged.back().second + kMergeGap)
            merged.back().second = std::max(merged.back().second, band.second);
        else
            merged.push_back(band);
    }
    return merged;
}

// The damaged rectangles inside the frame, in its pixels.
std::vector<ChangedArea> damagedAreas(const xcb_rectangle_t *rects, int count, const QRect &area)
{
    std::vector<ChangedArea> areas;
    areas.reserve(std::size_t(std::max(0, count)));
    for (int i = 0; i < count; ++i) {
        const QRect damaged = QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height).intersected(area);
        if (!damaged.isEmpty())
            areas.push_back({damaged.x() - area.x(), damaged.y() - area.y(), damaged.width(), damaged.height()});
    }
    return areas;
}

void addArea(std::vector<ChangedArea> *areas, const QRect &rect)
{
    if (!rect.isEmpty())
        areas->push_back({rect.x(), rect.y(), rect.width(), rect.height()});
}

void addRows(std::vector<std::pair<int, int>> *bands, const QRect &rect)
{
    if (!rect.isEmpty())
        bands->emplace_back(rect.top(), rect.bottom() + 1);
}

std::vector<std::pair<int, int>> mergedBands(std::vector<std::pair<int, int>> bands)
{
    std::sort(bands.begin(), bands.end());
    std::vector<std::pair<int, int>> merged;
    for (const auto &band : bands) {
        if (!merged.empty() && band.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, band.second);
        else
            merged.push_back(band);
    }
    return merged;
}

} // namespace

// The kept picture is updated in place while no frame handed out still shows it; when
// one does (the encoder is behind), the update goes into a fresh image, copied first
// unless the whole picture is read anyway. At least once a second, when the damage
// covers most of the picture, and after anything went amiss, the picture is read whole:
// that also repairs what a client drew without the server reporting damage.
Error X11ScreenGrabber::grabChanges(Clock::time_point due, SampleBuffer *sample)
{
    xcb_connection_t *c = m_x->connection;
    const QRect &rect = m_options.rect;
    const int width = rect.width(), height = rect.height(), stride = width * 4;
    const std::size_t frameBytes = std::size_t(stride) * std::size_t(height);
    handlePendingEvents();
    if (m_options.showCursor && m_x->xfixes && m_cursorStale) {
        refreshCursorImage();
        m_cursorChanged = true;
    }

    // The frames handed out share the kept picture: it may change only when none is left.
    // False when every image is out.
    const auto takeKeptImage = [&](bool whole) {
        if (m_kept.pixels && m_kept.owner.use_count() == 1)
            return true;
        const SharedSegment segment = m_x->pool->take(c);
        if (!segment.address)
            return false;
        KeptFrame fresh{segment.address, segment.id,
                        std::shared_ptr<const void>(segment.address,
                                                    [pool = m_x->pool, segment](const void *) { pool->give(segment); })};
        if (m_kept.pixels)
            m_keptUntil[m_kept.pixels] = m_sequence;
        if (!whole)
            bringUpToDate(fresh.pixels, stride, height);
        m_kept = std::move(fresh);
        return true;
    };
    const auto wholeIntoCopy = [&] {
        // Every image is out: this frame is read whole into a copy, and the next one too.
        m_needWholeGrab = true;
        m_kept = {};
        m_keptUntil.clear();
        m_history.clear();
        return grabWhole(due, sample);
    };

    // A whole read known before the damage is (the first, the once-a-second one, and the
    // next while most of the picture changes every frame) leaves with the damage request:
    // one round trip for the frame. The second is counted in time, not in frames: ticks
    // skipped while the machine is busy must not stretch it.
    const bool wholeAhead = m_needWholeGrab || !m_kept.pixels || due - m_lastWholeGrab >= std::chrono::seconds(1) ||
                            m_mostlyDamaged;
    if (wholeAhead && !takeKeptImage(true))
        return wholeIntoCopy();

    // What changed since the last frame, and where the pointer is: one round trip.
    const bool wantPointer = m_options.showCursor || m_options.highlightClicks;
    const xcb_query_pointer_cookie_t pointerCookie = wantPointer ? xcb_query_pointer(c, m_x->root) : xcb_query_pointer_cookie_t{0};
    xcb_damage_subtract(c, m_x->damage, XCB_NONE, m_x->changes);
    const xcb_xfixes_fetch_region_cookie_t regionCookie = xcb_xfixes_fetch_region(c, m_x->changes);
    std::vector<xcb_shm_get_image_cookie_t> cookies;
    const auto requestRows = [&](int first, int end) {
        cookies.push_back(xcb_shm_get_image(c, m_x->root, std::int16_t(rect.x()), std::int16_t(rect.y() + first),
                                            std::uint16_t(width), std::uint16_t(end - first), ~0U,
                                            XCB_IMAGE_FORMAT_Z_PIXMAP, m_kept.segment, std::uint32_t(first * stride)));
    };
    if (wholeAhead)
        requestRows(0, height);
    auto region = reply(xcb_xfixes_fetch_region_reply(c, regionCookie, nullptr));
    auto pointerReply = wantPointer ? reply(xcb_query_pointer_reply(c, pointerCookie, nullptr))
                                    : reply<xcb_query_pointer_reply_t>(nullptr);
    if (m_x->broken() || !region)
        return captureError(CaptureError::ConnectionLost, QStringLiteral("The connection to the X display was lost"));
    const xcb_rectangle_t *damageRects = xcb_xfixes_fetch_region_rectangles(region.get());
    const int damageCount = xcb_xfixes_fetch_region_rectangles_length(region.get());
    std::vector<std::pair<int, int>> bands = damagedRows(damageRects, damageCount, rect);
    int damagedHeight = 0;
    for (const auto &band : bands)
        damagedHeight += band.second - band.first;
    m_mostlyDamaged = 2 * damagedHeight > height;

    const bool whole = wholeAhead || m_mostlyDamaged;
    if (!wholeAhead && !takeKeptImage(whole))
        return wholeIntoCopy();
    FrameOverlay::Frame frame{m_kept.pixels, width, height, stride};
    const QRect oldOverlay = m_overlayRect;
    if (whole) {
        bands = {{0, height}};
        m_overlayRect = {};
        m_lastWholeGrab = due;
        m_needWholeGrab = false;
        ++m_wholeGrabs;
    } else {
        restoreUnderOverlays(frame);
    }

    // Every band's request leaves before the first reply is awaited.
    if (!wholeAhead) {
        for (const auto &band : bands)
            requestRows(band.first, band.second);
    }
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        xcb_generic_error_t *rawError = nullptr;
        auto image = reply(xcb_shm_get_image_reply(c, cookies[i], &rawError));
        Reply<xcb_generic_error_t> error(rawError, &std::free);
        if (m_x->broken())
            return captureError(CaptureError::ConnectionLost, QStringLiteral("The connection to the X display was lost"));
        if (error || !image) {
            m_needWholeGrab = true;
            return captureError(CaptureError::GrabFailed,
                                QStringLiteral("The X server refused the grab (error %1)").arg(error ? int(error->error_code) : 0));
        }
        FrameOverlay::makeOpaque(m_kept.pixels + std::size_t(bands[i].first) * stride, std::size_t(bands[i].second - bands[i].first) * stride);
    }

    QPoint pointer;
    bool buttonDown = false;
    if (pointerReply)
        notePointer(QPoint(pointerReply->root_x, pointerReply->root_y), pointerReply->mask, &pointer, &buttonDown);
    const QRect newOverlay = drawOverlays(frame, pointer - rect.topLeft(), buttonDown);
    // Where the picture changed, for the encoder: the damage and the overlays' old and
    // new places. A whole read does not say (what a client drew unreported shows there).
    std::vector<ChangedArea> areas;
    if (!whole)
        areas = damagedAreas(damageRects, damageCount, rect);
    if (!whole && (newOverlay != oldOverlay || m_cursorChanged || buttonDown != m_lastButtonDown)) {
        addRows(&bands, oldOverlay);
        addRows(&bands, newOverlay);
        addArea(&areas, oldOverlay);
        addArea(&areas, newOverlay);
    }
    m_cursorChanged = false;
    m_lastButtonDown = buttonDown;

    auto changed = std::make_shared<ChangedRows>();
    changed->source = m_runId;
    changed->sequence = ++m_sequence;
    changed->bands = mergedBands(std::move(bands));
    changed->areasKnown = !whole;
    changed->areas = std::move(areas);
    m_history.push_back({m_sequence, changed->bands});
    if (m_history.size() > kHistoryLength)
        m_history.pop_front();
    *sample = SampleBuffer::packedVideoFrame(PixelFormat::BGRA, width, height, stride, m_kept.pixels, qsizetype(frameBytes),
                                             m_kept.owner, MediaTime::fromHostTime(due), MediaTime(1, m_options.framerate));
    sample->setChangedRows(std::move(changed));
    return {};
}

// A pooled image that held the kept picture before differs from it only in the rows
// that changed since: those are copied, unless the history no longer reaches back that
// far (or the image is new), and then the whole picture is.
void X11ScreenGrabber::bringUpToDate(std::uint8_t *pixels, int stride, int height)
{
    const auto known = m_keptUntil.find(pixels);
    const std::uint64_t since = known == m_keptUntil.end() ? 0 : known->second;
    std::vector<std::pair<int, int>> rows;
    bool complete = since > 0 && since <= m_sequence;
    if (complete && since < m_sequence) {
        complete = !m_history.empty() && m_history.front().sequence <= since + 1;
        for (const HistoryEntry &entry : m_history) {
            if (entry.sequence > since)
                rows.insert(rows.end(), entry.bands.begin(), entry.bands.end());
        }
    }
    if (!complete)
        rows = {{0, height}};
    for (const auto &[first, end] : mergedBands(std::move(rows)))
        std::memcpy(pixels + std::size_t(first) * stride, m_kept.pixels + std::size_t(first) * stride,
                    std::size_t(end - first) * stride);
}

QRect X11ScreenGrabber::drawOverlays(FrameOverlay::Frame frame, QPoint pointer, bool buttonDown)
{
    QRect area;
    const bool click = m_options.highlightClicks && buttonDown;
    const bool cursor = m_options.showCursor && !m_cursor.isEmpty();
    if (click) {
        const int r = FrameOverlay::kClickHighlightRadius;
        area = QRect(pointer - QPoint(r, r), QSize(2 * r + 1, 2 * r + 1));
    }
    if (cursor)
        area |= QRect(pointer - m_cursor.hotSpot, QSize(m_cursor.width, m_cursor.height));
    area &= QRect(0, 0, frame.width, frame.height);
    m_overlayRect = area;
    if (area.isEmpty())
        return area;
    m_underOverlay.resize(std::size_t(area.width()) * area.height());
    for (int y = 0; y < area.height(); ++y)
        std::memcpy(&m_underOverlay[std::size_t(y) * area.width()],
                    frame.pixels + std::size_t(area.top() + y) * frame.stride + std::size_t(area.left()) * 4,
                    std::size_t(area.width()) * 4);
    if (click)
        FrameOverlay::drawClickHighlight(frame, pointer);
    if (cursor)
        FrameOverlay::blendCursor(frame, m_cursor, pointer);
    return area;
}

void X11ScreenGrabber::restoreUnderOverlays(FrameOverlay::Frame frame)
{
    const QRect area = m_overlayRect;
    for (int y = 0; y < area.height(); ++y)
        std::memcpy(frame.pixels + std::size_t(area.top() + y) * frame.stride + std::size_t(area.left()) * 4,
                    &m_underOverlay[std::size_t(y) * area.width()], std::size_t(area.width()) * 4);
    m_overlayRect = {};
}

void X11ScreenGrabber::notePointer(QPoint root, std::uint16_t buttonMask, QPoint *pointer, bool *buttonDown)
{
    *pointer = root;
    if (m_x->xinput) {
        *buttonDown = m_buttonsDown > 0 || m_clickSinceLastFrame;
    } else {
        constexpr std::uint16_t kButtons = XCB_KEY_BUT_MASK_BUTTON_1 | XCB_KEY_BUT_MASK_BUTTON_2 | XCB_KEY_BUT_MASK_BUTTON_3;
        *buttonDown = (buttonMask & kButtons) != 0;
    }
    m_clickSinceLastFrame = false;
}

void X11ScreenGrabber::handlePendingEvents()
{
    xcb_connection_t *c = m_x->connection;
    while (xcb_generic_event_t *raw = xcb_poll_for_event(c)) {
        Reply<xcb_generic_event_t> event(raw, &std::free);
        const std::uint8_t type = event->response_type & 0x7f;
        if (m_x->xfixes && type == m_x->xfixesFirstEvent + XCB_XFIXES_CURSOR_NOTIFY) {
            m_cursorStale = true;
        } else if (m_x->xinput && type == XCB_GE_GENERIC) {
            const auto *generic = reinterpret_cast<const xcb_ge_generic_event_t *>(event.get());
            if (generic->extension != m_x->xinputOpcode)
                continue;
            const auto *button = reinterpret_cast<const xcb_input_raw_button_press_event_t *>(event.get());
            if (isWheelButton(button->detail))
                continue;
            if (generic->event_type == XCB_INPUT_RAW_BUTTON_PRESS) {
                ++m_buttonsDown;
                m_clickSinceLastFrame = true;
            } else if (generic->event_type == XCB_INPUT_RAW_BUTTON_RELEASE) {
                m_buttonsDown = std::max(0, m_buttonsDown - 1);
            }
        }
    }
}

void X11ScreenGrabber::refreshCursorImage()
{
    xcb_connection_t *c = m_x->connection;
    auto image = reply(xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!image)
        return;
    m_cursor.width = image->width;
    m_cursor.height = image->height;
    m_cursor.hotSpot = QPoint(image->xhot, image->yhot);
    const std::uint32_t *pixels = xcb_xfixes_get_cursor_image_cursor_image(image.get());
    const int count = xcb_xfixes_get_cursor_image_cursor_image_length(image.get());
    m_cursor.pixels.assign(pixels, pixels + std::max(0, count));
    m_cursorStale = false;
}

Error X11ScreenGrabber::grabInto(std::uint8_t *pixels, std::uint32_t segment, QPoint *pointer, bool *buttonDown)
{
    xcb_connection_t *c = m_x->connection;
    const QRect &rect = m_options.rect;
    handlePendingEvents();
    if (m_options.showCursor && m_x->xfixes && m_cursorStale)
        refreshCursorImage();

    // Both requests leave before the first reply is awaited: one round trip per frame.
    const bool wantPointer = m_options.showCursor || m_options.highlightClicks;
    const xcb_query_pointer_cookie_t pointerCookie = wantPointer ? xcb_query_pointer(c, m_x->root) : xcb_query_pointer_cookie_t{0};
    xcb_generic_error_t *rawError = nullptr;
    const std::size_t frameBytes = std::size_t(rect.width()) * std::size_t(rect.height()) * 4;
    if (m_x->shared) {
        auto image = reply(xcb_shm_get_image_reply(
            c,
            xcb_shm_get_image(c, m_x->root, std::int16_t(rect.x()), std::int16_t(rect.y()), std::uint16_t(rect.width()),
                              std::uint16_t(rect.height()), ~0U, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
            &rawError));
        if (image && segment == m_x->segment)
            std::memcpy(pixels, m_x->shared, frameBytes);
    } else {
        auto image = reply(xcb_get_image_reply(c,
                                               xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_x->root, std::int16_t(rect.x()),
                                                             std::int16_t(rect.y()), std::uint16_t(rect.width()),
                                                             std::uint16_t(rect.height()), ~0U),
                                               &rawError));
        if (image && std::size_t(xcb_get_image_data_length(image.get())) >= frameBytes)
            std::memcpy(pixels, xcb_get_image_data(image.get()), frameBytes);
        else if (image && !rawError)
            return captureError(CaptureError::GrabFailed, QStringLiteral("The X server answered a short image"));
    }
    Reply<xcb_generic_error_t> error(rawError, &std::free);
    auto pointerReply = wantPointer ? reply(xcb_query_pointer_reply(c, pointerCookie, nullptr))
                                    : reply<xcb_query_pointer_reply_t>(nullptr);
    if (m_x->broken())
        return captureError(CaptureError::ConnectionLost, QStringLiteral("The connection to the X display was lost"));
    if (error)
        return captureError(CaptureError::GrabFailed,
                            QStringLiteral("The X server refused the grab (error %1)").arg(int(error->error_code)));

    FrameOverlay::makeOpaque(pixels, frameBytes);
    if (pointerReply)
        notePointer(QPoint(pointerReply->root_x, pointerReply->root_y), pointerReply->mask, pointer, buttonDown);
    else
        m_clickSinceLastFrame = false;
    return {};
}
