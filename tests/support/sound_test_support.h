#pragma once

// Helpers of the tests that talk to the sound server: a private sound server for tests
// that restart the server or change its defaults (PulseAudio, or PipeWire with its
// PulseAudio-compatible server, as MOVIRA_SOUND_SERVER says, like the test services),
// null sinks with unique names on the shared one, and the tone arithmetic.

#include "test_support.h"

#include "platform/audio/CAException.h"
#include "platform/audio/PulseConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

namespace testing_support {

// Which server the tests run on: "pipewire" or "pulseaudio" (the default).
inline bool testsRunOnPipeWire()
{
    return qgetenv("MOVIRA_SOUND_SERVER") == "pipewire";
}

// A sound server of the test's own (own runtime folder and socket), run as a child
// process, so that killing it or changing its defaults disturbs no other test. On
// PipeWire it is one killable process serving the PulseAudio protocol at our socket,
// which starts its session manager itself.
class PrivateSoundServer
{
public:
    // `configLines` are loaded after the null sink "speaker" (see renameOutput()), which is
    // the default sink.
    explicit PrivateSoundServer(QStringList configLines = {})
        : m_dir(makeTempDir(QStringLiteral("movira-pulse")))
        , m_configLines(std::move(configLines))
    {
    }
    ~PrivateSoundServer() { kill(); }

    QString address() const { return QStringLiteral("unix:") + m_dir + QStringLiteral("/native"); }
    // The server's process id while it runs (0 otherwise): a test may stop and continue it.
    qint64 processId() const { return m_process ? m_process->processId() : 0; }

    bool start() { return testsRunOnPipeWire() ? startPipeWire() : startPulseAudio(); }
    // The real output from the next start on: a restart without the output it had.
    void renameOutput(QString name) { m_output = std::move(name); }
    // From the next start on the server has no output at all, nor any of the sinks the
    // configuration lines load (a machine whose only sound card is gone).
    void removeOutputs() { m_withoutOutputs = true; }
    QString outputDescription() const { return m_output.left(1).toUpper() + m_output.mid(1); } // "Speaker"

    bool startPulseAudio()
    {
        QFile config(m_dir + QStringLiteral("/server.pa"));
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        QStringList lines;
        if (!m_withoutOutputs) {
            lines += QStringLiteral("load-module module-null-sink sink_name=%1 rate=48000 channels=2 "
                                    "sink_properties=device.description=%2").arg(m_output, outputDescription());
            lines += m_configLines;
        }
        lines += QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1/native").arg(m_dir);
        if (!m_withoutOutputs)
            lines += QStringLiteral("set-default-sink %1").arg(m_output);
        config.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
        config.close();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        QDir(m_dir).mkpath(QStringLiteral("runtime"));
        QDir(m_dir).mkpath(QStringLiteral("state"));
        environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir + QStringLiteral("/runtime"));
        environment.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir + QStringLiteral("/state"));
        // A second daemon on the session bus would give up for want of the bus names.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=%1/no-bus").arg(m_dir));
        environment.remove(QStringLiteral("DISPLAY"));
        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(environment);
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->setStandardOutputFile(m_dir + QStringLiteral("/server.log"), QIODevice::Append);
        m_process->start(QStringLiteral("pulseaudio"),
                         {QStringLiteral("-n"), QStringLiteral("-F"), m_dir + QStringLiteral("/server.pa"), QStringLiteral("--daemonize=no"),
                          QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-target=stderr")});
        if (!m_process->waitForStarted(5000))
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (QFile::exists(m_dir + QStringLiteral("/native")) && pactl({QStringLiteral("info")}).value_or(QByteArray()).contains("Server Name"))
                return true;
            if (m_process->state() == QProcess::NotRunning)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the poll step of a wait with a deadline
        }
        return false;
    }

    // The PipeWire server loads its sinks from its own config, so they exist as its socket
    // opens, and its session manager starts with a remembered default ("speaker", or what a
    // "set-default-sink"/"set-default-source" line names), as a desktop's does after a
    // restart: nothing sets a default from outside while the code under test runs. Its
    // state folder outlives a restart, so a restarted server restores the default that its
    // session manager remembered, as a desktop's does.
    bool startPipeWire()
    {
        QFile base(QStringLiteral("/usr/share/pipewire/pipewire.conf"));
        if (!base.open(QIODevice::ReadOnly))
            return false;
        QByteArray config = base.readAll();
        // After the modules the PulseAudio-compatible server needs to load sinks.
        const QByteArray adapter = "{ name = libpipewire-module-adapter }";
        const QByteArray exec = "context.exec = [";
        if (!config.contains(adapter) || !config.contains(exec))
            return false;
        config.replace(adapter, adapter + "\n    { name = libpipewire-module-protocol-pulse args = { server.address = [ \"unix:" +
                                    m_dir.toUtf8() + "/native\" ] } }\n");
        if (!m_sessionManagerDeferred)
            config.replace(exec, exec + "\n    { path = \"wireplumber\" args = \"\" }\n");
        QByteArray commands = "\npulse.cmd = [\n";
        QString defaultSink = m_output;
        QString defaultSource;
        QStringList lines;
        if (!m_withoutOutputs) {
            lines += QStringLiteral("load-module module-null-sink sink_name=%1 rate=48000 channels=2 "
                                    "sink_properties=device.description=%2").arg(m_output, outputDescription());
            lines += m_configLines;
        }
        for (const QString &line : lines) {
            QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const QString command = words.isEmpty() ? QString() : words.takeFirst();
            if (command == QLatin1String("load-module") && !words.isEmpty() && !line.contains(QLatin1Char('"')))
                commands += "    { cmd = \"load-module\" args = \"" + words.join(QLatin1Char(' ')).toUtf8() + "\" flags = [ ] }\n";
            else if (command == QLatin1String("set-default-sink") && words.size() == 1)
                defaultSink = words.first();
            else if (command == QLatin1String("set-default-source") && words.size() == 1)
                defaultSource = words.first();
            else
                return false;
        }
        config += commands + "]\n";
        QFile file(m_dir + QStringLiteral("/server.conf"));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        file.write(config);
        file.close();

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *folder : {"runtime", "state/wireplumber", "config"})
            QDir(m_dir).mkpath(QString::fromLatin1(folder));
        QFile::setPermissions(m_dir + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile remembered(m_dir + QStringLiteral("/state/wireplumber/default-nodes"));
        const bool firstStart = !remembered.exists();
        if (firstStart) {
            if (!remembered.open(QIODevice::WriteOnly))
                return false;
            QByteArray state = "[default-nodes]\ndefault.configured.audio.sink=" + defaultSink.toUtf8() + '\n';
            if (!defaultSource.isEmpty())
                state += "default.configured.audio.source=" + defaultSource.toUtf8() + '\n';
            remembered.write(state);
            remembered.close();
        }
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir + QStringLiteral("/runtime"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), m_dir + QStringLiteral("/state"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir + QStringLiteral("/config"));
        environment.remove(QStringLiteral("PULSE_SERVER"));
        environment.remove(QStringLiteral("PULSE_RUNTIME_PATH"));
        environment.remove(QStringLiteral("PIPEWIRE_REMOTE"));
        m_environment = environment;
        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(environment);
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->setStandardOutputFile(m_dir + QStringLiteral("/server.log"), QIODevice::Append);
        m_process->start(QStringLiteral("pipewire"), {QStringLiteral("-c"), m_dir + QStringLiteral("/server.conf")});
        if (!m_process->waitForStarted(5000))
            return false;
        // Without a sink the session manager has no default to settle.
        if (m_sessionManagerDeferred || m_withoutOutputs)
            return waitFor([&] { return QFile::exists(m_dir + QStringLiteral("/native")) && pactl({QStringLiteral("info")}); },
                           std::chrono::seconds(20));
        // The session manager picks the defaults a moment after the socket opens: wait for
        // them (the remembered ones on the first start; after a restart whatever it restores).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (m_process->state() == QProcess::NotRunning)
                return false;
            const QByteArray info = QFile::exists(m_dir + QStringLiteral("/native"))
                                        ? pactl({QStringLiteral("info")}).value_or(QByteArray())
                                        : QByteArray();
            // On the first start the session manager may pick "speaker" by itself before it
            // has read what it remembers, and that reading would then undo a default a test
            // sets: its remembered choice must be in the server's metadata.
            const bool sinkSettled = firstStart ? info.contains("Default Sink: " + defaultSink.toUtf8() + '\n') &&
                                                      rememberedDefaultsRead(defaultSink)
                                                : info.contains("Default Sink: ") && !info.contains("Default Sink: @DEFAULT_SINK@");
            const bool sourceSettled = !firstStart || defaultSource.isEmpty() ||
                                       info.contains("Default Source: " + defaultSource.toUtf8() + '\n');
            if (sinkSettled && sourceSettled)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the poll step of a wait with a deadline
        }
        return false;
    }

    // PipeWire only: the default output the session manager remembers, as it reads it when
    // it next starts (a desktop whose user last chose `sink`).
    bool rememberDefaultSink(const QString &sink) const
    {
        QFile remembered(m_dir + QStringLiteral("/state/wireplumber/default-nodes"));
        if (!remembered.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        return remembered.write("[default-nodes]\ndefault.configured.audio.sink=" + sink.toUtf8() + '\n') > 0;
    }

    // PipeWire only: start() leaves the session manager out, startSessionManager() starts it
    // (until then the server has no defaults and refuses to change them, as after a restart).
    void deferSessionManager() { m_sessionManagerDeferred = true; }
    bool startSessionManager()
    {
        m_sessionManager = std::make_unique<QProcess>();
        m_sessionManager->setProcessEnvironment(m_environment);
        m_sessionManager->setProcessChannelMode(QProcess::MergedChannels);
        m_sessionManager->setStandardOutputFile(m_dir + QStringLiteral("/session-manager.log"), QIODevice::Append);
        m_sessionManager->start(QStringLiteral("wireplumber"), QStringList{});
        return m_sessionManager->waitForStarted(5000);
    }

    // An idle null sink renders in 2-second blocks, so the first stream on its monitor
    // waits up to 2 s for data (real devices do not). A steady low-latency reader on each
    // sink keeps them awake as the test services do: answers once every reader has been
    // handed sound (the sink's first block is over), false when one never was.
    // PipeWire does not stall the first reader of an idle sink: nothing to do there.
    bool keepSinksAwake(const QStringList &sinks)
    {
        if (testsRunOnPipeWire())
            return true;
        QStringList heard;
        for (const QString &sink : sinks)
            heard << startReader(sink + QStringLiteral(".monitor"));
        return waitFor([&] {
            return std::all_of(heard.begin(), heard.end(), [](const QString &file) { return QFileInfo(file).size() > 0; });
        }, std::chrono::seconds(20));
    }

    // PipeWire only: a source made of others (a remap) carries sound only once the session
    // manager has linked it, which a busy machine may do seconds after the server settled.
    // A steady reader on it answers once it has been handed half a second of sound, and
    // stays, as a desktop's sound applet would.
    bool awaitSourceFlowing(const QString &source)
    {
        if (!testsRunOnPipeWire())
            return true;
        const QString heard = startReader(source);
        return waitFor([&] { return QFileInfo(heard).size() >= kReaderBytesPerSecond / 2; }, std::chrono::seconds(20));
    }

    void kill()
    {
        for (auto &reader : m_readers) {
            reader->kill();
            reader->waitForFinished(5000);
        }
        m_readers.clear();
        if (m_sessionManager) {
            m_sessionManager->kill();
            m_sessionManager->waitForFinished(5000);
            m_sessionManager.reset();
        }
        if (!m_process)
            return;
        m_process->kill();
        m_process->waitForFinished(5000);
        m_process.reset();
        QFile::remove(m_dir + QStringLiteral("/native"));
    }

    QString log() const
    {
        QFile file(m_dir + QStringLiteral("/server.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Runs pactl against this server; answers its output, nothing when pactl failed.
    std::optional<QByteArray> pactl(const QStringList &arguments) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_SERVER"), address());
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("pactl"), arguments);
        if (!process.waitForFinished(10000) || process.exitCode() != 0)
            return std::nullopt;
        return process.readAllStandardOutput();
    }

private:
    // PipeWire: whether the session manager has put the remembered default sink into the
    // server's "default" metadata.
    static constexpr qint64 kReaderBytesPerSecond = 8000;
    // A low-latency reader of `source` writing what it hears to a file of its own, whose
    // path it answers; it lives until kill().
    QString startReader(const QString &source)
    {
        auto reader = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_SERVER"), address());
        reader->setProcessEnvironment(environment);
        // What it hears goes to a file, so that its first sound can be seen; the server
        // hands it on at 8000 bytes a second, a small file for a long test.
        const QString heard = m_dir + QStringLiteral("/awake-%1.raw").arg(m_readers.size());
        reader->setStandardOutputFile(heard, QIODevice::Truncate);
        reader->start(QStringLiteral("parec"), {QStringLiteral("--latency-msec=20"), QStringLiteral("-d"), source, QStringLiteral("--raw"),
                                                QStringLiteral("--format=u8"), QStringLiteral("--rate=%1").arg(kReaderBytesPerSecond),
                                                QStringLiteral("--channels=1")});
        m_readers.push_back(std::move(reader));
        return heard;
    }

    bool rememberedDefaultsRead(const QString &sink) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir + QStringLiteral("/runtime"));
        environment.remove(QStringLiteral("PIPEWIRE_REMOTE"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral("pw-metadata"), {QStringLiteral("-n"), QStringLiteral("default")});
        if (!process.waitForFinished(10000) || process.exitCode() != 0)
            return false;
        // The value is JSON, written with or without spaces.
        for (QByteArray line : process.readAllStandardOutput().split('\n')) {
            line.replace(' ', "");
            if (line.contains("key:'default.configured.audio.sink'") && line.contains("\"name\":\"" + sink.toUtf8() + "\""))
                return true;
        }
        return false;
    }

    QString m_dir;
    QStringList m_configLines;
    QString m_output = QStringLiteral("speaker");
    bool m_withoutOutputs = false;
    std::unique_ptr<QProcess> m_process;
    QProcessEnvironment m_environment;
    bool m_sessionManagerDeferred = false;
    std::unique_ptr<QProcess> m_sessionManager;
    std::vector<std::unique_ptr<QProcess>> m_readers;
};

// What a test's tone player keeps queued: `milliseconds` on PulseAudio; on PipeWire a
// media player's 200 ms, since its PulseAudio-compatible server feeds the graph from a
// thread that a busy machine holds back, and a short queue runs dry there (measured).
inline std::chrono::milliseconds toneQueue(int milliseconds)
{
    return testsRunOnPipeWire() ? std::chrono::milliseconds(200) : std::chrono::milliseconds(milliseconds);
}

// A name no other test uses.
inline QString uniqueSinkName(const QString &prefix)
{
    return prefix + QLatin1Char('_') + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// A null sink of the test's own on the shared server.
struct OwnSink
{
    explicit OwnSink(PulseConnection &connection)
        : connection(connection)
        , name(uniqueSinkName(QStringLiteral("movira_test")))
    {
        module = connection.loadModule(QStringLiteral("module-null-sink"), QStringLiteral("sink_name=%1 rate=48000 channels=2").arg(name));
    }
    ~OwnSink()
    {
        try {
            connection.unloadModule(module);
        } catch (const CAException &) {
        }
    }
    PulseConnection &connection;
    QString name;
    std::uint32_t module = 0;
};

// Interleaved float samples of a sine tone on every channel.
inline std::vector<float> sineTone(double frequency, double amplitude, std::uint32_t rate, int channels, std::size_t frames,
                                   std::size_t startFrame = 0)
{
    std::vector<float> samples(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const float value = float(amplitude * std::sin(2.0 * M_PI * frequency * double(startFrame + i) / rate));
        for (int c = 0; c < channels; ++c)
            samples[i * channels + c] = value;
    }
    return samples;
}

// Amplitude of the `frequency` component of `samples` (Goertzel, one channel), for a pure
// sine of amplitude A it answers about A.
inline double toneAmplitude(const std::vector<double> &samples, double frequency, std::uint32_t rate)
{
    if (samples.empty())
        return 0.0;
    const double omega = 2.0 * M_PI * frequency / rate;
    const double coefficient = 2.0 * std::cos(omega);
    double previous = 0.0;
    double beforePrevious = 0.0;
    for (double sample : samples) {
        const double current = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    const double power = previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    return 2.0 * std::sqrt(std::max(power, 0.0)) / double(samples.size());
}

} // namespace testing_support
