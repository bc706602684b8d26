#pragma once

// A program of the desktop playing a tone to whatever the default output is: its stream
// is not pinned to a sink, so the sound server moves it with the default, as it moves the
// desktop's own streams.
#include "support/test_support.h"

#include <QFile>
#include <QProcess>

#include <cmath>
#include <vector>

namespace testing_support {

class DesktopTone
{
public:
    // `serverAddress` empty: the server of the environment.
    DesktopTone(double frequency, double amplitude, const QString &serverAddress = {})
    {
        constexpr int kRate = 48000;
        constexpr int kSeconds = 120;
        QFile file(makeTempDir(QStringLiteral("desktop-tone")) + QStringLiteral("/tone.raw"));
        if (!file.open(QIODevice::WriteOnly))
            return;
        std::vector<qint16> samples(std::size_t(kRate) * kSeconds * 2);
        for (std::size_t frame = 0; frame < samples.size() / 2; ++frame) {
            const double value = amplitude * std::sin(2.0 * M_PI * frequency * double(frame) / kRate);
            samples[frame * 2] = samples[frame * 2 + 1] = qint16(std::lround(value * 32767.0));
        }
        file.write(reinterpret_cast<const char *>(samples.data()), qint64(samples.size() * sizeof(qint16)));
        file.close();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!serverAddress.isEmpty())
            environment.insert(QStringLiteral("PULSE_SERVER"), serverAddress);
        m_player.setProcessEnvironment(environment);
        m_player.setStandardInputFile(file.fileName());
        m_player.start(QStringLiteral("pacat"), {QStringLiteral("--playback"), QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                                                 QStringLiteral("--rate=48000"), QStringLiteral("--channels=2")});
        m_player.waitForStarted();
    }
    ~DesktopTone()
    {
        m_player.kill();
        m_player.waitForFinished();
    }
    DesktopTone(const DesktopTone &) = delete;
    DesktopTone &operator=(const DesktopTone &) = delete;

    bool isPlaying() const { return m_player.state() == QProcess::Running; }

private:
    QProcess m_player;
};

} // namespace testing_support
