#pragma once

// A sound server of the test's own with "speaker" (the default) and "headphones" but
// none of our sinks, a user-defaults folder of the test's own, and readers of the
// server's state through pactl.

#include "platform/audio/AudioLog.h"
#include "platform/audio/PulseConnection.h"
#include "platform/core/UserDefaults.h"
#include "sysaudio/VAAudioDevice.h"

#include "support/sound_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>

namespace routing_testing {

using namespace testing_support;

inline const QString kSpeaker = QStringLiteral("speaker");
inline const QString kHeadphones = QStringLiteral("headphones");
inline const QString kHeadphonesModule = QStringLiteral("module-null-sink sink_name=headphones rate=48000 channels=2");

class RoutingFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_configHome = makeTempDir(QStringLiteral("movira-config"));
        qputenv("XDG_CONFIG_HOME", m_configHome.toLocal8Bit());
        startServer(QStringList{QStringLiteral("load-module ") + kHeadphonesModule} + m_extraConfig);
    }
    void startServer(QStringList config)
    {
        m_server = std::make_unique<PrivateSoundServer>(std::move(config));
        ASSERT_TRUE(m_server->start()) << m_server->log().toStdString();
        PulseConnection::resetShared(m_server->address());
        ASSERT_TRUE(PulseConnection::shared().waitUntilReady(std::chrono::seconds(5)));
    }
    void TearDown() override
    {
        SetAudioLogObserver(nullptr);
        PulseConnection::resetShared();
        m_server.reset();
    }

    QString address() const { return m_server->address(); }
    QString defaultSink() const
    {
        return QString::fromUtf8(m_server->pactl({QStringLiteral("get-default-sink")}).value_or(QByteArray())).trimmed();
    }
    // The index of the sink `name` while the server lists it.
    std::optional<std::uint32_t> sinkIndex(const QString &name) const
    {
        const QByteArray sinks = m_server->pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}).value_or(QByteArray());
        for (const QByteArray &line : sinks.split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() > 1 && QString::fromUtf8(fields.at(1)) == name)
                return fields.at(0).toUInt();
        }
        return std::nullopt;
    }
    bool hasSink(const QString &name) const { return sinkIndex(name).has_value(); }
    bool hasOurSinks() const { return hasSink(kVADeviceUID) || hasSink(kVADeviceUISoundsUID); }
    void unloadHeadphones() const
    {
        const QByteArray modules = m_server->pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}).value_or(QByteArray());
        for (const QByteArray &line : modules.split('\n')) {
            if (line.contains("sink_name=headphones"))
                m_server->pactl({QStringLiteral("unload-module"), QString::fromUtf8(line.split('\t').first())});
        }
    }
    // Returns once the shared connection has handed its listeners every event of the server
    // so far: a null sink of its own, loaded and unloaded, is seen going last, its sink as well
    // as its module (PipeWire may tell the module's end before its sink's). A listener made
    // afterwards hears nothing of what the set-up did.
    bool awaitServerEventsSoFar() const
    {
        struct Seen
        {
            std::mutex mutex;
            std::set<std::uint32_t> removedModules;
            std::set<std::uint32_t> removedSinks;
        };
        const auto seen = std::make_shared<Seen>();
        const PulseConnection::ScopedListener listener(PulseConnection::sharedConnection(), [seen](const AudioServerEvent &event) {
            if (event.type != AudioServerEvent::Type::Remove)
                return;
            std::lock_guard lock(seen->mutex);
            if (event.facility == AudioServerEvent::Facility::Module)
                seen->removedModules.insert(event.index);
            else if (event.facility == AudioServerEvent::Facility::Sink)
                seen->removedSinks.insert(event.index);
        });
        const std::optional<QByteArray> loaded = m_server->pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                                                  QStringLiteral("sink_name=eventmark rate=48000 channels=2")});
        bool isNumber = false;
        const std::uint32_t module = loaded ? QString::fromUtf8(*loaded).trimmed().toUInt(&isNumber) : 0;
        if (!isNumber)
            return false;
        const std::optional<std::uint32_t> sink = sinkIndex(QStringLiteral("eventmark"));
        if (!sink || !m_server->pactl({QStringLiteral("unload-module"), QString::number(module)}))
            return false;
        return waitFor([&] {
            std::lock_guard lock(seen->mutex);
            return seen->removedModules.count(module) > 0 && seen->removedSinks.count(*sink) > 0;
        });
    }
    void loadHeadphones() const { m_server->pactl(QStringList{QStringLiteral("load-module")} + kHeadphonesModule.split(QLatin1Char(' '))); }
    static AudioObjectID id(const QString &name) { return VAAudioDevice(name).GetObjectID(); }

    QStringList m_extraConfig; // lines of the server's configuration a test adds, set in its constructor
    QString m_configHome;
    std::unique_ptr<PrivateSoundServer> m_server;
};

} // namespace routing_testing
