#include "sysaudio/VirtualAudioDriver.h"

#include "platform/audio/CAException.h"
#include "platform/audio/PulseConnection.h"
#include "platform/core/Log.h"
#include "sysaudio/VAAudioDevice.h"
#include "sysaudio/VAExitCleanup.h"

#include <QMultiHash>

#include <mutex>

namespace {

const QString kNullSinkModule = QStringLiteral("module-null-sink");

Error errorFrom(const CAException &exception, const QString &what)
{
    return exception.toError(what);
}

// The modules this process loaded, per server address. A sink of our name is ours only
// when its owner module is one of them and still carries our arguments (a restarted
// server numbers its modules afresh).
class LoadedModules
{
public:
    static LoadedModules &shared()
    {
        static LoadedModules instance;
        return instance;
    }
    void add(const QString &server, std::uint32_t module)
    {
        std::lock_guard lock(m_mutex);
        m_modules.insert(server, module);
    }
    void remove(const QString &server, std::uint32_t module)
    {
        std::lock_guard lock(m_mutex);
        m_modules.remove(server, module);
    }
    bool contains(const QString &server, std::uint32_t module) const
    {
        std::lock_guard lock(m_mutex);
        return m_modules.contains(server, module);
    }

private:
    mutable std::mutex m_mutex;
    QMultiHash<QString, std::uint32_t> m_modules;
};

enum class NameState { Free, Ours, Taken };

bool isOwnModule(PulseConnection &connection, std::uint32_t index, const QString &arguments)
{
    if (!LoadedModules::shared().contains(connection.serverAddress(), index))
        return false;
    for (const auto &module : connection.modules()) {
        if (module.index == index)
            return module.name == kNullSinkModule && module.argument == arguments;
    }
    return false;
}

// Who has the name `uid`: nobody, only the sink this process loaded with `arguments`, or
// some device this process did not load. A source of that name, or of its monitor's
// name that is not the monitor of that sink, takes the name as well: the server would
// rename our sink or its monitor, or keep two devices of one name.
NameState nameState(PulseConnection &connection, const QString &uid, const QString &arguments)
{
    int ours = 0;
    int others = 0;
    for (const auto &sink : connection.devices(AudioDeviceKind::Sink)) {
        if (sink.name == uid)
            ++(isOwnModule(connection, sink.ownerModule, arguments) ? ours : others);
    }
    const QString monitorName = uid + QStringLiteral(".monitor");
    for (const auto &source : connection.devices(AudioDeviceKind::Source)) {
        if (source.name == uid || (source.name == monitorName && source.monitorOfSinkName != uid))
            ++others;
    }
    if (others > 0 || ours > 1)
        return NameState::Taken;
    return ours == 1 ? NameState::Ours : NameState::Free;
}

CAException nameTaken(const QString &uid)
{
    return CAException(kAudioHardwareBadDeviceError,
                       QStringLiteral("the name %1 is taken by a device this application did not load").arg(uid));
}

} // namespace

// Our sinks' monitors carry the sound after the sink's volume on both servers (on
// PipeWire "monitor.channel-volumes" says so, and the play-through relies on it).
const QString VirtualAudioDriver::kMainInstanceArguments = QStringLiteral(
    "sink_name=com.tolvane.audio.device format=float32le rate=48000 channels=2 "
    "sink_properties=\"device.description='Movira System Audio' monitor.channel-volumes=true\"");

const QString VirtualAudioDriver::kUISoundsInstanceArguments = QStringLiteral(
    "sink_name=com.tolvane.audio.uisounds.device format=float32le rate=48000 channels=2 "
    "sink_properties=\"device.description='Movira Interface Sounds' device.intended_roles=event monitor.channel-volumes=true\"");

VirtualAudioDriver::VirtualAudioDriver(PulseConnection *connection)
    : m_connection(PulseConnection::givenOrShared(connection))
{
}

Error VirtualAudioDriver::load()
{
    const std::pair<QString, QString> instances[] = {{kVADeviceUID, kMainInstanceArguments},
                                                     {kVADeviceUISoundsUID, kUISoundsInstanceArguments}};
    try {
        for (const auto &[uid, arguments] : instances) {
            const NameState state = nameState(*m_connection, uid, arguments);
            if (state == NameState::Ours)
                continue;
            if (state == NameState::Taken)
                throw nameTaken(uid);
            // The server may accept a name that is taken meanwhile (PipeWire keeps both
            // devices) or give our sink another: ours is the one our module owns.
            const std::uint32_t module = m_connection->loadModule(kNullSinkModule, arguments);
            LoadedModules::shared().add(m_connection->serverAddress(), module);
            if (nameState(*m_connection, uid, arguments) != NameState::Ours) {
                LoadedModules::shared().remove(m_connection->serverAddress(), module);
                try {
                    m_connection->unloadModule(module);
                } catch (const CAException &exception) {
                    LOG_WARN(QStringLiteral("module %1 of a refused virtual audio device cannot be unloaded: %2")
                                 .arg(module)
                                 .arg(QString::fromLocal8Bit(exception.what())));
                }
                throw nameTaken(uid);
            }
            // From here on an abnormal end of this process takes our sinks out again.
            VAExitCleanup::noteSinksLoaded(m_connection->serverAddress());
            LOG_INFO(QStringLiteral("virtual audio device %1 loaded").arg(uid));
        }
    } catch (const CAException &exception) {
        return errorFrom(exception, QStringLiteral("Cannot load the virtual audio device"));
    }
    return {};
}

Error VirtualAudioDriver::unload()
{
    try {
        for (const auto &module : m_connection->modules()) {
            if (module.name == kNullSinkModule &&
                (module.argument == kMainInstanceArguments || module.argument == kUISoundsInstanceArguments)) {
                m_connection->unloadModule(module.index);
                LoadedModules::shared().remove(m_connection->serverAddress(), module.index);
                LOG_INFO(QStringLiteral("virtual audio device module %1 unloaded").arg(module.index));
            }
        }
    } catch (const CAException &exception) {
        return errorFrom(exception, QStringLiteral("Cannot unload the virtual audio device"));
    }
    return {};
}

bool VirtualAudioDriver::isLoaded() const
{
    try {
        return nameState(*m_connection, kVADeviceUID, kMainInstanceArguments) == NameState::Ours &&
               nameState(*m_connection, kVADeviceUISoundsUID, kUISoundsInstanceArguments) == NameState::Ours;
    } catch (const CAException &) {
        return false;
    }
}
