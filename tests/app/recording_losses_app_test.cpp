// What the real binary does when the ground moves under a recording, with a fresh home:
// the recordings folder removed, moved or taken by a file during the recording, a kill
// during the microphone merge, the sound server frozen, the disk filled up. Nothing the
// user recorded is lost without being told, nothing lost is told as saved, and the list
// holds only files that are there, with their own size and length.
#include "support/mounted_disk.h"
#include "support/movira_app_session.h"
#include "support/app_tones.h"
#include "support/sound_test_support.h"

#include "platform/media/media_test_support.h"
#include "platform/media/mix_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <optional>
#include <poll.h>
#include <thread>

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

const QString kStarted = QStringLiteral("recording did start.");
const QString kStopAsked = QStringLiteral("record manager finish recording.");
const QString kFinished = QStringLiteral("recording did finished.");
const QString kFailed = QStringLiteral("handle recording finished with error");
const QString kProcessed = QStringLiteral("record file process finished.");
const QString kAlert = QStringLiteral("recording alert: ");
const QString kRecordFilesTitleText = QStringLiteral("录制文件");

std::optional<QList<RecordFileModelPtr>> storedRows(const MoviraSession &session)
{
    RecordFileManager database(session.root + QStringLiteral("/data/zoqmirmac/qv_data.db"));
    return database.getAllRecordFileData();
}

// Every listed file is there, with the size and the length the list says.
void expectRowsMatchTheirFiles(const QList<RecordFileModelPtr> &rows)
{
    for (const RecordFileModelPtr &row : rows) {
        const QString path = row->filePath();
        ASSERT_TRUE(QFileInfo(path).isFile()) << "listed but not there: " << path.toStdString();
        EXPECT_EQ(row->fileSize(), QFileInfo(path).size()) << path.toStdString();
        const media_test::FileInfo info = media_test::probeFile(path);
        ASSERT_TRUE(info.opened) << path.toStdString();
        const double length = std::max(info.video ? info.video->endTime() : 0.0, info.audio ? info.audio->endTime() : 0.0);
        EXPECT_NEAR(row->fileDuration(), length, 0.25) << path.toStdString();
    }
}

// The application's log lines that hold `text`.
QStringList linesWith(const MoviraSession &session, const QString &text)
{
    QStringList lines;
    for (const QString &line : session.log.split(QLatin1Char('\n')))
        if (line.contains(text))
            lines << line;
    return lines;
}

// The sound server's default output and input, given back when the test ends however it
// ends (an application killed in the middle leaves its virtual device the default).
class DefaultSoundDevicesKept
{
public:
    DefaultSoundDevicesKept()
        : m_sink(runTool(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")}).trimmed()),
          m_source(runTool(QStringLiteral("pactl"), {QStringLiteral("get-default-source")}).trimmed())
    {
    }
    ~DefaultSoundDevicesKept()
    {
        if (!m_sink.isEmpty())
            runTool(QStringLiteral("pactl"), {QStringLiteral("set-default-sink"), m_sink});
        if (!m_source.isEmpty())
            runTool(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), m_source});
    }
    DefaultSoundDevicesKept(const DefaultSoundDevicesKept &) = delete;
    DefaultSoundDevicesKept &operator=(const DefaultSoundDevicesKept &) = delete;

private:
    QString m_sink;
    QString m_source;
};

// A time as the application shows it.
QString clockText(double seconds)
{
    const int whole = int(seconds);
    return QString::asprintf("%02d:%02d:%02d", whole / 3600, whole / 60 % 60, whole % 60);
}

// The seconds of the first "... from N s" in the log line holding `text`.
std::optional<double> secondsIn(const MoviraSession &session, const QString &text)
{
    for (const QString &line : linesWith(session, text)) {
        const qsizetype from = line.indexOf(QStringLiteral(" from "), line.indexOf(text));
        if (from < 0)
            continue;
        bool ok = false;
        const double seconds = line.mid(from + 6).section(QLatin1Char(' '), 0, 0).toDouble(&ok);
        if (ok)
            return seconds;
    }
    return std::nullopt;
}

void startRecording(MoviraSession &session)
{
    ASSERT_TRUE(session.runAgain({QStringLiteral("--action"), QStringLiteral("start-stop")}));
    ASSERT_TRUE(session.waitForLine(kStarted, 30s)) << "the recording did not start";
}

void stopRecording(MoviraSession &session)
{
    ASSERT_TRUE(session.runAgain({QStringLiteral("--action"), QStringLiteral("start-stop")}));
    ASSERT_TRUE(session.waitForLine(kStopAsked, 30s)) << "the stop was not asked for";
}

enum class FolderFate { Removed, Moved, TakenByAFile };

struct FolderCase
{
    const char *name;
    FolderFate fate;
};

void PrintTo(const FolderCase &c, std::ostream *os)
{
    *os << c.name;
}

class RecordingsFolderGoneTest : public ::testing::TestWithParam<FolderCase>
{
};

} // namespace

// The recordings folder goes while a recording runs. Removed or moved: the folder is made
// again and the whole recording saved in it, listed with its own size and length. Taken
// by a file of the same name, so that it cannot be made again: the recording is saved in
// the Videos folder, the user is told it failed and where it is, and the list holds only
// what is there.
TEST_P(RecordingsFolderGoneTest, TheRecordingIsSavedAndNothingMissingIsListedOrToldAsSaved)
{
    const FolderCase &c = GetParam();
    const DefaultSoundDevicesKept soundDevices;
    MoviraSession session;
    session.output = session.root + QStringLiteral("/recordings");
    QDir().mkpath(session.output);
    std::string failure;
    ASSERT_TRUE(session.launch({.countdown = false}, &failure)) << failure;
    ASSERT_NO_FATAL_FAILURE(startRecording(session));
    ASSERT_NO_FATAL_FAILURE(waitForTheMovieToGrow(session, 3));
    switch (c.fate) {
    case FolderFate::Removed: ASSERT_TRUE(QDir(session.output).removeRecursively()); break;
    case FolderFate::Moved: ASSERT_TRUE(QDir().rename(session.output, session.root + QStringLiteral("/moved"))); break;
    case FolderFate::TakenByAFile: {
        ASSERT_TRUE(QDir(session.output).removeRecursively());
        QFile taker(session.output);
        ASSERT_TRUE(taker.open(QIODevice::WriteOnly));
        taker.write("not a folder");
        break;
    }
    }
    ASSERT_FALSE(QFileInfo(session.output).isDir());
    // Written on after the folder went.
    ASSERT_NO_FATAL_FAILURE(waitForTheMovieToGrow(session, 3));
    ASSERT_NO_FATAL_FAILURE(stopRecording(session));
    ASSERT_TRUE(session.waitForLine(kProcessed, 120s)) << "the recording was not processed";
    ASSERT_TRUE(session.waitForLine(QStringLiteral("update data to db success."), 30s));
    const double recorded = session.secondsBetween(kStarted, kStopAsked);
    ASSERT_GT(recorded, 0.0);

    const std::optional<QList<RecordFileModelPtr>> rows = storedRows(session);
    ASSERT_TRUE(rows);
    ASSERT_NO_FATAL_FAILURE(expectRowsMatchTheirFiles(*rows));
    ASSERT_EQ(rows->size(), 1) << "one recording, one row";
    const RecordFileModelPtr row = rows->first();
    EXPECT_GT(row->fileDuration(), recorded - 1.5) << "the recording lost its part before or after the folder went";
    const media_test::FileInfo info = media_test::probeFile(row->filePath());
    EXPECT_TRUE(info.video && info.audio) << "the sound was not mixed in";

    if (c.fate == FolderFate::TakenByAFile) {
        // Not saved where it belonged: told as a failure, naming where it is.
        EXPECT_EQ(QFileInfo(row->filePath()).absolutePath(), session.root + QStringLiteral("/home/Videos"));
        EXPECT_TRUE(session.waitForLine(kFailed, 10s)) << "told as a success";
        ASSERT_TRUE(session.waitForLine(kAlert, 30s)) << "no alert";
        const QStringList alerts = linesWith(session, kAlert);
        EXPECT_TRUE(alerts.join(' ').contains(row->filePath())) << "the alert does not say where: " << alerts.join('\n').toStdString();
    } else {
        EXPECT_EQ(QFileInfo(row->filePath()).absolutePath(), session.output);
        EXPECT_EQ(session.lineCount(kFailed), 0) << "a saved recording told as a failure";
        EXPECT_TRUE(session.recordings(QStringLiteral("m4a")).isEmpty()) << "the microphone was not mixed in";
    }
}

INSTANTIATE_TEST_SUITE_P(Fates, RecordingsFolderGoneTest,
                         ::testing::Values(FolderCase{"removed", FolderFate::Removed}, FolderCase{"moved", FolderFate::Moved},
                                           FolderCase{"takenByAFile", FolderFate::TakenByAFile}),
                         [](const ::testing::TestParamInfo<FolderCase> &info) { return std::string(info.param.name); });

namespace {

// Kills `pid` the moment a file whose name ends with `suffix` is made in `folder`.
class KillOnCreation
{
public:
    KillOnCreation(const QString &folder, const QString &suffix, pid_t pid)
        : m_fd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        if (m_fd < 0 || inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CREATE) < 0)
            return;
        m_thread = std::thread([this, suffix = suffix.toStdString(), pid] {
            alignas(inotify_event) char buffer[4096];
            while (!m_stop.load()) {
                pollfd watched{m_fd, POLLIN, 0};
                if (::poll(&watched, 1, 50) <= 0)
                    continue;
                const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
                for (ssize_t at = 0; at < length;) {
                    const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                    const std::string name = event->len ? event->name : "";
                    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                        ::kill(pid, SIGKILL);
                        m_killed = true;
                        return;
                    }
                    at += ssize_t(sizeof(inotify_event) + event->len);
                }
            }
        });
    }
    ~KillOnCreation()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool watching() const { return m_thread.joinable(); }
    bool killed() const { return m_killed.load(); }

private:
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_killed{false};
    std::thread m_thread;
};

// The test services' sound server: PulseAudio's daemon (its pid file), or PipeWire's
// processes that share this test's runtime folder.
QList<pid_t> soundServerPids()
{
    QFile pidFile(qEnvironmentVariable("PULSE_RUNTIME_PATH") + QStringLiteral("/pid"));
    if (!qEnvironmentVariableIsEmpty("PULSE_RUNTIME_PATH") && pidFile.open(QIODevice::ReadOnly))
        return {pid_t(pidFile.readAll().trimmed().toInt())};
    const QByteArray runtime = "XDG_RUNTIME_DIR=" + qgetenv("XDG_RUNTIME_DIR");
    QList<pid_t> pids;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toInt(&number));
        if (!number)
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid)), environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!comm.open(QIODevice::ReadOnly) || !environ.open(QIODevice::ReadOnly))
            continue;
        const QByteArray name = comm.readAll().trimmed();
        if ((name == "pipewire" || name == "pipewire-pulse") && environ.readAll().split('\0').contains(runtime))
            pids << pid;
    }
    return pids;
}

// The sound server stopped until thawed; it goes on whatever happens in the test.
class FrozenServer
{
public:
    explicit FrozenServer(QList<pid_t> pids) : m_pids(std::move(pids))
    {
        for (const pid_t pid : m_pids)
            ::kill(pid, SIGSTOP);
    }
    ~FrozenServer() { thaw(); }
    FrozenServer(const FrozenServer &) = delete;
    FrozenServer &operator=(const FrozenServer &) = delete;
    void thaw()
    {
        for (const pid_t pid : m_pids)
            ::kill(pid, SIGCONT);
        m_pids.clear();
    }

private:
    QList<pid_t> m_pids;
};

} // namespace

// A kill while the microphone is being mixed into the movie leaves the row at size 0, the
// microphone file and the merge's cut output. The next start finishes the recording: the
// microphone mixed in, the cut output gone, one row with the file's own size and length.
TEST(RecordingFinishedAtTheNextStart, AKillDuringTheMicrophoneMergeIsMendedAtTheNextStart)
{
    const DefaultSoundDevicesKept soundDevices;
    MoviraSession session;
    std::string failure;
    ASSERT_TRUE(session.launch({.countdown = false, .systemSound = false, .microphone = true}, &failure)) << failure;
    ASSERT_NO_FATAL_FAILURE(startRecording(session));
    ASSERT_NO_FATAL_FAILURE(waitForTheMovieToGrow(session, 4));
    {
        KillOnCreation killer(session.output, QStringLiteral("_merge.mov"), pid_t(session.app.processId()));
        ASSERT_TRUE(killer.watching());
        ASSERT_NO_FATAL_FAILURE(stopRecording(session));
        ASSERT_TRUE(session.app.waitForFinished(60000)) << "the application was not killed during the merge";
        ASSERT_TRUE(killer.killed());
    }
    // What the kill left: the row at size 0, the microphone apart, the merge's cut output.
    const QStringList movies = session.recordings(QStringLiteral("mov"));
    QString movie, merge;
    for (const QString &file : movies)
        (file.endsWith(QStringLiteral("_merge.mov")) ? merge : movie) = file;
    ASSERT_FALSE(movie.isEmpty()) << movies.join(' ').toStdString();
    ASSERT_FALSE(merge.isEmpty()) << "the kill came after the merge: " << movies.join(' ').toStdString();
    ASSERT_EQ(session.recordings(QStringLiteral("m4a")).size(), 1);
    {
        const std::optional<QList<RecordFileModelPtr>> rows = storedRows(session);
        ASSERT_TRUE(rows && rows->size() == 1);
        ASSERT_EQ(rows->first()->fileSize(), 0);
    }

    const double recorded = session.secondsBetween(kStarted, kStopAsked);
    ASSERT_GT(recorded, 0.0);

    // The next start.
    QObject::disconnect(&session.app, &QProcess::readyReadStandardOutput, nullptr, nullptr);
    session.log.clear();
    ASSERT_TRUE(session.startAndWaitForTheLaunch(&failure)) << failure;
    ASSERT_TRUE(session.waitForLine(QStringLiteral("launch scan of"), 60s)) << "the launch scan did not end";
    EXPECT_FALSE(QFileInfo::exists(merge)) << "the merge's cut output is left";
    EXPECT_TRUE(session.recordings(QStringLiteral("m4a")).isEmpty()) << "the microphone was not mixed in";
    const std::optional<QList<RecordFileModelPtr>> rows = storedRows(session);
    ASSERT_TRUE(rows);
    ASSERT_NO_FATAL_FAILURE(expectRowsMatchTheirFiles(*rows));
    ASSERT_EQ(rows->size(), 1) << "the microphone is listed on its own";
    EXPECT_EQ(rows->first()->filePath(), movie);
    EXPECT_GT(rows->first()->fileSize(), 0);
    EXPECT_GT(rows->first()->fileDuration(), recorded - 1.5) << "the recording lost its end";
    const media_test::FileInfo info = media_test::probeFile(movie);
    EXPECT_TRUE(info.video && info.audio) << "the microphone is not in the movie";
}

namespace {


// wmctrl -lx ids as decimal numbers, of the application's windows whose title matches.
std::optional<QString> windowIdOf(const std::function<bool(const QString &title, const QSize &size)> &matches)
{
    for (const QString &line : runTool(QStringLiteral("wmctrl"), {QStringLiteral("-lxG")}).split(QLatin1Char('\n'))) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() >= 7 && fields.at(6) == QStringLiteral("movira.Movira") &&
            matches(fields.mid(8).join(QLatin1Char(' ')), QSize(fields.at(4).toInt(), fields.at(5).toInt())))
            return QString::number(fields.at(0).toULongLong(nullptr, 16));
    }
    return std::nullopt;
}

QStringList stackingOrder()
{
    const QString line = runTool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_CLIENT_LIST_STACKING")});
    QStringList ids;
    for (const QString &field : line.section(QLatin1Char('#'), 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        ids << QString::number(field.trimmed().toULongLong(nullptr, 16));
    return ids;
}

} // namespace

// The sound server frozen for ten seconds during a recording: the recording goes on, and
// the sound missing meanwhile is told with its span, as a source that went and came back.
// The quit gives the default output back, as after any recording.
TEST(RecordingSoundServerFrozen, TenSecondsWithoutSoundAreToldWithTheirSpan)
{
    const QList<pid_t> server = soundServerPids();
    if (server.isEmpty())
        GTEST_SKIP() << "the test services' sound server is not found";
    const QString realOutput = runTool(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")}).trimmed();
    const DefaultSoundDevicesKept soundDevices; // declared before the freeze: given back after the thaw
    MoviraSession session;
    std::string failure;
    ASSERT_TRUE(session.launch({.countdown = false}, &failure)) << failure;
    ASSERT_NO_FATAL_FAILURE(startRecording(session));
    ASSERT_NO_FATAL_FAILURE(waitForTheMovieToGrow(session, 2));
    const QString lost = QStringLiteral("recording goes on without the sound of");
    const QString back = QStringLiteral("is recorded again");
    {
        FrozenServer frozen(server);
        const auto frozenAt = std::chrono::steady_clock::now();
        ASSERT_TRUE(session.waitForLine(lost, 20s)) << "the loss was not noticed while the server was stopped";
        // The server stays stopped for ten seconds in all: the length of what is lost.
        spin(std::chrono::duration_cast<std::chrono::milliseconds>(std::max(10s - (std::chrono::steady_clock::now() - frozenAt),
                                                                            std::chrono::steady_clock::duration::zero())));
    }
    ASSERT_TRUE(session.waitForLine(back, 30s)) << "the sound's return was not noticed";
    ASSERT_NO_FATAL_FAILURE(waitForTheMovieToGrow(session, 2));
    ASSERT_NO_FATAL_FAILURE(stopRecording(session));
    ASSERT_TRUE(session.waitForLine(kFinished, 60s));
    ASSERT_TRUE(session.waitForLine(kAlert, 60s)) << "no warning was shown";

    const std::optional<double> from = secondsIn(session, lost);
    const std::optional<double> to = secondsIn(session, back);
    ASSERT_TRUE(from && to);
    EXPECT_GT(*from, 0.5) << "the sound recorded before the freeze is told as lost";
    EXPECT_NEAR(*to - *from, 10.0, 1.5);
    // The warning tells the span.
    const QString alerts = linesWith(session, kAlert).join(' ');
    EXPECT_TRUE(alerts.contains(clockText(*from)) && alerts.contains(clockText(*to))) << alerts.toStdString();
    EXPECT_EQ(session.lineCount(kFailed), 0);

    session.end();
    EXPECT_EQ(session.app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(session.app.exitCode(), 0);
    EXPECT_EQ(runTool(QStringLiteral("pactl"), {QStringLiteral("get-default-sink")}).trimmed(), realOutput)
        << "the default output was not given back after the freeze";
}

namespace {

// The application and the tools the test runs (pactl) use a sound server of the test's own,
// which it may kill and start again, while the object lives.
class OnPrivateSoundServer
{
public:
    explicit OnPrivateSoundServer(const PrivateSoundServer &server)
        : m_before(qgetenv("PULSE_SERVER"))
        , m_had(qEnvironmentVariableIsSet("PULSE_SERVER"))
    {
        qputenv("PULSE_SERVER", server.address().toUtf8());
    }
    ~OnPrivateSoundServer()
    {
        if (m_had)
            qputenv("PULSE_SERVER", m_before);
        else
            qunsetenv("PULSE_SERVER");
    }
    OnPrivateSoundServer(const OnPrivateSoundServer &) = delete;
    OnPrivateSoundServer &operator=(const OnPrivateSoundServer &) = delete;

private:
    QByteArray m_before;
    bool m_had;
};

// A recording of the system sound on a sound server of the test's own (it has no
// microphone), under way once the movie has grown.
struct RecordingOnAPrivateServer
{
    PrivateSoundServer server;
    std::optional<OnPrivateSoundServer> onIt;
    MoviraSession session;

    void start()
    {
        ASSERT_TRUE(server.start()) << server.log().toStdString();
        onIt.emplace(server);
        std::string failure;
        ASSERT_TRUE(session.launch({.countdown = false, .microphone = false}, &failure)) << failure;
        ASSERT_NO_FATAL_FAILURE(startRecording(session));
        ASSERT_NO_FATAL_FAILURE(waitForTheMovieToGrow(session, 2));
    }
};

const QString kSoundLost = QStringLiteral("recording goes on without the sound of");
const QString kSoundBack = QStringLiteral("is recorded again");

} // namespace

// The sound server restarts during a recording of the system sound, and the output the
// sound played to is not there any more (a headset of the old server's own): the system
// sound follows the restarted server's default output, what programs play is recorded
// again, and the warning tells the span it was missing, closed when it really came back.
TEST(RecordingSoundServerRestarted, WithoutTheChosenOutputTheSystemSoundIsRecordedAgainAndTheWarningTellsItsSpan)
{
    RecordingOnAPrivateServer rig;
    ASSERT_NO_FATAL_FAILURE(rig.start());
    PrivateSoundServer &server = rig.server;
    MoviraSession &session = rig.session;

    server.renameOutput(QStringLiteral("hdmi"));
    server.kill();
    ASSERT_TRUE(session.waitForLine(kSoundLost, 20s)) << "the loss was not noticed";
    ASSERT_TRUE(server.start()) << server.log().toStdString(); // without "speaker"
    ASSERT_TRUE(session.waitForLine(kSoundBack, 60s)) << "the system sound did not come back after the restart";
    // What programs play goes to the server's default: the application's device again.
    EXPECT_EQ(server.pactl({QStringLiteral("get-default-sink")}).value_or(QByteArray()).trimmed(), kSystemSoundDevice.toUtf8());
    {
        PulseConnection connection(server.address());
        const TonePlayer tone(connection, kSystemSoundDevice, AppTones::kSystem, 0.5, toneQueue(200));
        ASSERT_TRUE(waitFor([&] { return tone.isPlaying(); })) << "the tone did not start";
        // The tone plays for three seconds after the sound came back: the sound the file must hold.
        const std::optional<QDateTime> back = session.lineTime(kSoundBack);
        ASSERT_TRUE(back);
        ASSERT_TRUE(waitFor([&] { return back->msecsTo(QDateTime::currentDateTime()) > 3000; }));
        ASSERT_NO_FATAL_FAILURE(waitForTheMovieToGrow(session, 1));
        ASSERT_NO_FATAL_FAILURE(stopRecording(session));
    }
    ASSERT_TRUE(session.waitForLine(kFinished, 60s));
    ASSERT_TRUE(session.waitForLine(kAlert, 60s)) << "no warning was shown";

    const std::optional<double> from = secondsIn(session, kSoundLost);
    const std::optional<double> to = secondsIn(session, kSoundBack);
    ASSERT_TRUE(from && to);
    ASSERT_GT(*to, *from);
    const QString alerts = linesWith(session, kAlert).join(' ');
    EXPECT_TRUE(alerts.contains(clockText(*from)) && alerts.contains(clockText(*to))) << alerts.toStdString();
    EXPECT_EQ(session.lineCount(kFailed), 0);

    const std::optional<QList<RecordFileModelPtr>> rows = storedRows(session);
    ASSERT_TRUE(rows && rows->size() == 1);
    ASSERT_NO_FATAL_FAILURE(expectRowsMatchTheirFiles(*rows));
    const mix_test::DecodedSound sound = mix_test::decodeSound(rows->first()->filePath());
    // The tone played from just after the sound came back to the stop is in the file.
    ASSERT_GT(sound.seconds() - 0.3, *to + 1.0);
    EXPECT_GT(sound.level(AppTones::kSystem, *to, sound.seconds() - 0.3), 0.02) << "the system sound after the restart";
    session.end();
    EXPECT_EQ(session.app.exitCode(), 0);
}

// A quit while the sound server is gone (killed during a recording, not back) does not
// wait for the server at each of its steps: the recording is finished and listed, and
// the application ends within a time a person does not notice as a hang, busy machine or not.
TEST(RecordingSoundServerGone, AQuitFinishesAndListsTheRecordingPromptly)
{
    RecordingOnAPrivateServer rig;
    ASSERT_NO_FATAL_FAILURE(rig.start());
    PrivateSoundServer &server = rig.server;
    MoviraSession &session = rig.session;
    server.kill();
    ASSERT_TRUE(session.waitForLine(kSoundLost, 20s)) << "the loss was not noticed";
    ASSERT_NO_FATAL_FAILURE(waitForTheMovieToGrow(session, 1));

    const auto asked = std::chrono::steady_clock::now();
    session.app.terminate();
    ASSERT_TRUE(session.app.waitForFinished(60000)) << "the quit did not end";
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    // Waiting for the gone server took 16-17 s; an orderly quit on a busy machine of two
    // processors stays well inside this.
    EXPECT_LT(took, 12.0) << "the quit waited for the gone server";
    EXPECT_EQ(session.app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(session.app.exitCode(), 0);
    EXPECT_TRUE(session.log.contains(kFinished)) << "the recording was not finished";
    const std::optional<QList<RecordFileModelPtr>> rows = storedRows(session);
    ASSERT_TRUE(rows && rows->size() == 1) << "the recording is not listed";
    ASSERT_NO_FATAL_FAILURE(expectRowsMatchTheirFiles(*rows));
}

// The disk runs full during a recording with the microphone: the part recorded is kept and
// listed, and the alert that says so comes in front of the list and names every file kept.
TEST(RecordingDiskFull, TheAlertComesInFrontOfTheListAndNamesEveryKeptFile)
{
    const DefaultSoundDevicesKept soundDevices;
    MoviraSession session;
    MountedDisk disk(session.root + QStringLiteral("/small-disk"), MountedDisk::tmpfs(QStringLiteral("48m")));
    if (!disk.mounted())
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << disk.why().toStdString();
    session.output = session.root + QStringLiteral("/small-disk/recordings");
    QDir().mkpath(session.output);
    std::string failure;
    ASSERT_TRUE(session.launch({.countdown = false}, &failure)) << failure;
    ASSERT_NO_FATAL_FAILURE(startRecording(session));
    ASSERT_NO_FATAL_FAILURE(waitForTheMovieToGrow(session, 2));
    disk.fill();
    ASSERT_TRUE(session.waitForLine(kFailed, 60s)) << "the full disk did not end the recording";
    ASSERT_TRUE(session.waitForLine(kAlert, 60s)) << "no alert";

    std::optional<QString> files, alert;
    ASSERT_TRUE(waitFor([&] {
        files = windowIdOf([](const QString &title, const QSize &) { return title == kRecordFilesTitleText; });
        alert = windowIdOf([](const QString &title, const QSize &size) {
            return title != kRecordFilesTitleText && size != QSize(628, 208);
        });
        return files && alert;
    }, 30s)) << "the list or the alert did not come";
    // The window manager stacks them as it maps them: the alert ends above the list.
    QStringList stack;
    EXPECT_TRUE(waitFor([&] {
        stack = stackingOrder();
        return stack.contains(*files) && stack.contains(*alert) && stack.indexOf(*alert) > stack.indexOf(*files);
    }, 20s)) << "the alert is behind the list: " << stack.join(' ').toStdString();
    // Transient for the list: the list brought forward does not hide it.
    const QString transientFor = runTool(QStringLiteral("xprop"), {QStringLiteral("-id"), *alert, QStringLiteral("WM_TRANSIENT_FOR")});
    EXPECT_TRUE(transientFor.contains(QStringLiteral("0x") + QString::number(files->toULongLong(), 16)))
        << transientFor.toStdString();

    // Every file kept is named.
    const QString alertText = linesWith(session, kAlert).join(' ');
    QStringList kept = session.recordings(QStringLiteral("mov")) + session.recordings(QStringLiteral("m4a"));
    ASSERT_FALSE(kept.isEmpty());
    for (const QString &file : kept)
        EXPECT_TRUE(alertText.contains(file)) << file.toStdString() << " is not named: " << alertText.toStdString();
    const std::optional<QList<RecordFileModelPtr>> rows = storedRows(session);
    ASSERT_TRUE(rows);
    for (const RecordFileModelPtr &row : *rows)
        EXPECT_TRUE(QFileInfo(row->filePath()).isFile()) << row->filePath().toStdString();
}
