/*
 * Plays a composition with two threads. The GUI thread keeps the player's state, the position
 * timer and the sound output, and puts commands in a queue; the worker takes them in order,
 * decodes, and sends pictures, the end and errors back as calls queued on the application object.
 * Both sides share a clock, a start position plus the time since then, guarded by the worker's
 * mutex. Loads and seeks raise a generation number that travels with pictures and end reports, so
 * late ones can be dropped. Sound goes through a buffer the worker fills and the output drains.
 */
#include "platform/media/MediaPlayer.h"

#include "platform/core/Log.h"
#include "platform/core/ProcessMemory.h"
#include "platform/media/MediaThumbnailer.h"
#include "platform/media/MediaTimelineReader.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QPointer>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace {

constexpr int kSoundRate = 44100;
constexpr int kSoundChannels = 2;
// Two bytes per 16-bit sample, so 4 per frame; the quarter second of kSoundAhead is 11025 frames,
// or 44100 bytes.
constexpr int kBytesPerFrame = kSoundChannels * 2;
// Sound decoded ahead of the clock.
constexpr int kSoundAhead = kSoundRate / 4;

using Clock = std::chrono::steady_clock;

int64_t microseconds(const MediaTime &time)
{
    return time.convertedTo(1'000'000).value();
}

} // namespace

// Decoded sound waiting for the output; the output pulls it on the GUI thread and hears
// silence when the worker falls behind.
struct MediaPlayer::SoundBuffer : QIODevice
{
    std::mutex mutex;
    QByteArray data;

    // Fills what is missing with zeros, up to the last whole frame, so that the left and right
    // samples never swap. With 1000 bytes buffered and a request for 4098, it copies 1000, adds
    // 3096 zeros and returns 4096.
    qint64 readData(char *out, qint64 max) override
    {
        std::lock_guard lock(mutex);
        const qint64 n = std::min<qint64>(max, data.size());
        memcpy(out, data.constData(), size_t(n));
        data.remove(0, n);
        const qint64 whole = max - max % kBytesPerFrame;
        memset(out + n, 0, size_t(std::max<qint64>(0, whole - n)));
        return std::max(n, whole);
    }
    qint64 writeData(const char *, qint64) override { return -1; }
    // A constant, not the real fill: the output must go on asking while the buffer is empty, and
    // readData() then answers with silence.
    qint64 bytesAvailable() const override { return 1 << 16; }
    bool isSequential() const override { return true; }
    // Called by the worker. Nothing here limits the size; tick() stops pushing once enough is
    // buffered.
    void push(const uint8_t *bytes, int size)
    {
        std::lock_guard lock(mutex);
        data.append(reinterpret_cast<const char *>(bytes), size);
    }
    int buffered()
    {
        std::lock_guard lock(mutex);
        return int(data.size());
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        data.clear();
    }
};

// The state and loop of the decoding thread. The GUI thread touches the command queue and the
// clock, under the mutex; the fields marked worker-only are used without it and must stay on that
// thread.
struct MediaPlayer::Worker
{
    enum class Kind { Load, Seek, Play, Pause, Quit };
    // Only a seek reads `time` and only a load reads `plan`; the generation is taken over by these
    // two kinds alone.
    struct Command
    {
        Kind kind;
        quint64 generation = 0;
        MediaTime time;
        MediaCompositionPlan plan;
    };

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Command> commands;
    // The clock: the position at `origin`, running or not. Read by the GUI.
    bool running = false;
    Clock::time_point origin;
    int64_t originPosition = 0; // microseconds
    // Upper limit of the clock. load() writes it on the GUI thread and the worker writes it again
    // when it handles the load.
    int64_t durationUs = 0;

    QPointer<MediaPlayer> owner;
    std::shared_ptr<SoundBuffer> sound; // null without an output

    // Worker-only state.
    MediaCompositionPlan plan;
    std::unique_ptr<VideoTimelineReader> video;
    std::unique_ptr<AudioTimelineReader> audio;
    // The picture read ahead but not yet shown; it counts only while haveNext is true.
    TimelinePicture next;
    bool haveNext = false;
    bool playing = false;
    quint64 generation = 0;

    void send(Command command)
    {
        std::lock_guard lock(mutex);
        commands.push_back(std::move(command));
        wake.notify_one();
    }

    int64_t position()
    {
        std::lock_guard lock(mutex);
        return positionLocked();
    }
    // The caller holds the mutex. Started at 2,000,000 with 500,000 elapsed it gives 2,500,000, or
    // the duration if that is less.
    int64_t positionLocked() const
    {
        if (!running)
            return originPosition;
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - origin).count();
        return std::min(durationUs, originPosition + elapsed);
    }
    void setClock(int64_t at, bool run)
    {
        std::lock_guard lock(mutex);
        originPosition = at;
        origin = Clock::now();
        running = run;
    }
    // The clock stands where it is.
    void stopClock()
    {
        std::lock_guard lock(mutex);
        // Read before the other two fields change: with `running` already false the elapsed time
        // would be lost.
        originPosition = positionLocked();
        origin = Clock::now();
        running = false;
    }

    // The call is queued on the application object, not on the player, and the player is looked up
    // only when the call runs, so one still waiting when the player is gone does nothing.
    void post(std::function<void(MediaPlayer *)> call)
    {
        QPointer<MediaPlayer> target = owner;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [target, call] {
            if (target)
                call(target);
        }, Qt::QueuedConnection);
    }
    // Ends playing but not the thread: the worker goes back to waiting and takes the next command.
    void fail(const Error &error)
    {
        LOG_WARN(error.description());
        playing = false;
        stopClock();
        post([error](MediaPlayer *player) { emit player->failed(error); });
    }

    // The conversion to an image is done here on the worker, which spares the GUI thread. A
    // picture without a frame becomes black at the plan's size, at least 2 by 2.
    void postPicture(const TimelinePicture &picture)
    {
        QImage image;
        if (picture.frame) {
            image = imageFromFrame(picture.frame.get(), QSize(), picture.rotation);
        } else {
            image = QImage(plan.videoSize.expandedTo(QSize(2, 2)), QImage::Format_RGB32);
            image.fill(Qt::black);
        }
        // Copied now, because `generation` may have moved on by the time the GUI thread runs the
        // call.
        const quint64 tag = generation;
        post([tag, image](MediaPlayer *player) { player->onFrame(tag, image); });
    }

    void readNext()
    {
        bool end = false;
        // Cleared first, so that an error or the end leaves no old picture for tick() to show
        // again.
        haveNext = false;
        if (!video)
            return;
        if (Error error = video->read(&next, &end))
            return fail(error);
        haveNext = !end;
    }

    // Shows the picture at `time` and gets the one after it ready.
    void showAt(const MediaTime &time)
    {
        if (audio)
            audio->seek(time.convertedTo(kSoundRate).value());
        if (sound)
            sound->clear();
        if (!video)
            return;
        // At the very end the last picture stays.
        const MediaTime last = plan.duration - MediaTime(1, 90000);
        // For a plan of 10 s, a seek to 10 s reads at 899999/90000 s.
        if (Error error = video->seek(time < last ? time : last))
            return fail(error);
        // The first read gives the picture to show at once; the second gives the one tick() holds
        // until its time comes.
        readNext();
        if (haveNext) {
            postPicture(next);
            readNext();
        }
    }

    // Runs without the mutex, so the GUI thread can queue commands and read the clock during slow
    // decoding.
    void handle(Command &command)
    {
        switch (command.kind) {
        case Kind::Load:
            generation = command.generation;
            plan = std::move(command.plan);
            video = plan.hasVideo ? std::make_unique<VideoTimelineReader>(plan) : nullptr;
            audio = plan.hasAudio ? std::make_unique<AudioTimelineReader>(plan, kSoundRate, kSoundChannels,
                                                                          AV_SAMPLE_FMT_S16)
                                  : nullptr;
            playing = false;
            {
                // The lock ends with this block because setClock() takes the same mutex, which
                // cannot be locked twice.
                std::lock_guard lock(mutex);
                durationUs = microseconds(plan.duration);
            }
            setClock(0, false);
            showAt(MediaTime::zero());
            break;
        case Kind::Seek: {
            generation = command.generation;
            MediaTime time = std::max(command.time, MediaTime::zero());
            if (time > plan.duration)
                time = plan.duration;
            showAt(time);
            // Set again after the decoding, so that the time it took does not count as played.
            setClock(microseconds(time), playing);
            break;
        }
        case Kind::Play:
            if (!playing) {
                // Play at the end starts over: the clock goes back to 0 first, and the position
                // read below is then 0.
                if (position() >= durationUs) {
                    showAt(MediaTime::zero());
                    setClock(0, false);
                }
                playing = true;
                setClock(position(), true);
            }
            break;
        case Kind::Pause:
            if (playing) {
                playing = false;
                // pause() has stopped the clock already, but a play still in the queue at that
                // moment starts it again when handled; this stops it for good.
                stopClock();
                // The sound goes on from the picture on screen.
                if (audio)
                    audio->seek(av_rescale(position(), kSoundRate, 1'000'000));
                // Drops the sound decoded ahead, which the reader will give again: paused at 1.5
                // s, it was just sent back to frame 66150.
                if (sound)
                    sound->clear();
            }
            break;
        case Kind::Quit:
            break;
        }
    }

    void tick()
    {
        // Read once, so that the pictures and the end test below are judged by the same time.
        const int64_t now = position();
        const MediaTime at(now, 1'000'000);
        // After a delay several pictures may be due; each is posted, in order.
        while (haveNext && next.time <= at) {
            postPicture(next);
            readNext();
        }
        if (audio && sound) {
            ffmpeg::FramePtr frame(av_frame_alloc());
            while (playing && sound->buffered() < kSoundAhead * kBytesPerFrame) {
                if (Error error = audio->read(2048, frame.get()))
                    return fail(error);
                // No samples means no more sound; without this the loop would never reach its
                // target and never end.
                if (frame->nb_samples == 0)
                    break;
                sound->push(frame->data[0], frame->nb_samples * kBytesPerFrame);
            }
        }
        if (playing && now >= durationUs) {
            playing = false;
            // Exactly the duration, which is what a later play checks to start over from 0.
            setClock(durationUs, false);
            const quint64 tag = generation;
            post([tag](MediaPlayer *player) { player->onEnd(tag); });
        }
    }

    void run()
    {
        for (;;) {
            Command command;
            bool have = false;
            {
                std::unique_lock lock(mutex);
                if (commands.empty()) {
                    // While playing, a wait of at most 4 ms keeps tick() going; otherwise the
                    // thread sleeps until a command arrives.
                    if (playing)
                        wake.wait_for(lock, std::chrono::milliseconds(4));
                    else
                        wake.wait(lock, [this] { return !commands.empty(); });
                }
                if (!commands.empty()) {
                    command = std::move(commands.front());
                    commands.pop_front();
                    have = true;
                }
            }
            if (have) {
                if (command.kind == Kind::Quit)
                    return;
                // One command per pass, outside the lock, with a tick in between while playing.
                handle(command);
            }
            if (playing)
                tick();
        }
    }
};

MediaPlayer::MediaPlayer(QObject *parent, SoundOutput output)
    : QObject(parent), m_worker(std::make_shared<Worker>())
{
    m_positionTimer.setInterval(std::chrono::milliseconds(5));
    connect(&m_positionTimer, &QTimer::timeout, this, [this] { emit positionChanged(currentTime()); });
    if (output == SoundOutput::Default) {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        QAudioFormat format;
        format.setSampleRate(kSoundRate);
        format.setChannelCount(kSoundChannels);
        format.setSampleFormat(QAudioFormat::Int16);
        // Without a device that takes this exact format both pointers stay null, and the worker
        // then decodes no sound at all.
        if (!device.isNull() && device.isFormatSupported(format)) {
            m_sound = std::make_shared<SoundBuffer>();
            m_sink = new QAudioSink(device, format, this);
        } else {
            LOG_INFO(QStringLiteral("no sound output: the player keeps time by the clock"));
        }
    }
    // Set before the thread starts, so the worker can read both without a lock.
    m_worker->owner = this;
    m_worker->sound = m_sound;
    m_thread = std::thread([worker = m_worker] {
        pthread_setname_np(pthread_self(), "media.player");
        worker->run();
        // The player ends: its decoders and pictures go, and the memory they took with them.
        worker->video.reset();
        worker->audio.reset();
        worker->next = {};
        worker->haveNext = false;
        ProcessMemory::giveBackFreeMemory();
    });
}

MediaPlayer::~MediaPlayer()
{
    // Must come first: the members, with the buffer the output reads, go before the base class
    // deletes the sink.
    if (m_sink)
        m_sink->stop();
    m_worker->send({Worker::Kind::Quit, 0, {}, {}});
    // The worker looks at its commands between two pictures: the quit ends it at once.
    m_thread.join();
}

void MediaPlayer::load(const MediaCompositionPlan &plan)
{
    m_playing = false; // a load pauses without a report
    m_positionTimer.stop();
    stopSound();
    m_plan = plan;
    m_frame = QImage();
    // The new generation makes onFrame() drop pictures of the former plan still on their way.
    Worker::Command command{Worker::Kind::Load, ++m_generation, {}, plan};
    {
        // Done here and not left to the worker, so that currentTime() is 0 and a seek right after
        // is limited by the new duration.
        std::lock_guard lock(m_worker->mutex);
        m_worker->durationUs = microseconds(plan.duration);
        m_worker->originPosition = 0;
        m_worker->running = false;
    }
    m_worker->send(std::move(command));
}

void MediaPlayer::play()
{
    if (m_playing)
        return;
    m_playing = true;
    m_worker->send({Worker::Kind::Play, m_generation, {}, {}});
    startSound();
    m_positionTimer.start();
    emit started();
}

void MediaPlayer::pause()
{
    if (m_playing) {
        m_playing = false;
        m_positionTimer.stop();
        stopSound();
        // The time stands still from here on, not from when the worker reads the pause.
        m_worker->stopClock();
        m_worker->send({Worker::Kind::Pause, m_generation, {}, {}});
    }
    emit paused();
}

void MediaPlayer::seek(const MediaTime &time)
{
    {
        // The clock moves at once, so that the position read right after is the new one.
        std::lock_guard lock(m_worker->mutex);
        // In a plan of 10 s, -1 s becomes 0 and 12 s becomes 10,000,000. `running` is untouched,
        // so a playing clock counts on from there.
        const int64_t at = std::clamp<int64_t>(microseconds(time), 0, m_worker->durationUs);
        m_worker->originPosition = at;
        m_worker->origin = Clock::now();
    }
    m_worker->send({Worker::Kind::Seek, ++m_generation, time, {}});
}

MediaTime MediaPlayer::currentTime() const
{
    return MediaTime(m_worker->position(), 1'000'000);
}

void MediaPlayer::startSound()
{
    if (!m_sink)
        return;
    // The output pulls from the buffer, which must be open for reading before the start;
    // stopSound() undoes this in reverse.
    m_sound->open(QIODevice::ReadOnly);
    m_sink->start(m_sound.get());
}

void MediaPlayer::stopSound()
{
    if (!m_sink)
        return;
    m_sink->stop();
    m_sound->close();
}

void MediaPlayer::onFrame(quint64 generation, const QImage &frame)
{
    // After a load (1) and a seek (2), a picture tagged 1 is dropped.
    if (generation != m_generation)
        return;
    m_frame = frame;
    emit frameChanged(m_frame);
}

void MediaPlayer::onEnd(quint64 generation)
{
    // An end queued just before a pause, seek or load no longer applies.
    if (generation != m_generation || !m_playing)
        return;
    m_playing = false;
    m_positionTimer.stop();
    stopSound();
    emit reachedEnd();
}
