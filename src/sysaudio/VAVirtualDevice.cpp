/*
 * Drives the pair of virtual sinks, one for ordinary output and one for interface sounds, and
 * keeps the volume and pan of single applications. The device can take over the system's default
 * outputs and hand them back. WriteAppVolume and WriteAppPan turn a setting into table entries,
 * which are merged into one process-wide table and applied to matching playback streams, then
 * again whenever a new stream appears. The player properties are process-wide too, so every
 * VAVirtualDevice object sees the same values.
 */
#include "sysaudio/VAVirtualDevice.h"

#include "platform/audio/AudioLog.h"
#include "platform/audio/AudioVolume.h"
#include "platform/audio/PulseConnection.h"
#include "sysaudio/VAErrorUtilities.h"

#include <QHash>
#include <QVariantMap>

#include <mutex>
#include <optional>

namespace {

AudioObjectID sinkFor(const QString &uid)
{
    PulseConnection &server = PulseConnection::shared();
    // Read before the lookup: should the generation change in between, the ID carries the older
    // number instead of passing off an old index as a current one.
    const quint64 generation = server.generation();
    const auto sink = server.deviceByName(AudioDeviceKind::Sink, uid);
    return sink ? AudioObjectID{AudioDeviceKind::Sink, sink->index, generation} : AudioObjectID{};
}

// Values of the properties that nothing on this system consumes.
struct PlainProperties
{
    // Held by each reader and writer of the values below, since all device objects share them.
    std::mutex mutex;
    QVariant playerProcessID; // mppi
    QVariant playerBundleID;  // mpbi
    std::int32_t audibleState = 0; // daud
};

PlainProperties &plainProperties()
{
    static PlainProperties instance;
    return instance;
}

// The per-application volume and pan table, applied to the streams on our sinks.
class AppVolumeTable
{
public:
    static AppVolumeTable &shared()
    {
        static AppVolumeTable instance;
        return instance;
    }

    void merge(const QVariantList &entries)
    {
        {
            // The lock ends with this block because watchNewStreams and apply take the same mutex,
            // which is not recursive.
            std::lock_guard lock(m_mutex);
            for (const QVariant &value : entries) {
                const QVariantMap entry = value.toMap();
                const QString key = entry.contains(QStringLiteral("rvol")) ? QStringLiteral("rvol") : QStringLiteral("ppos");
                // An entry replaces an older one with the same pid, bid and kind of setting. A new
                // rvol of 50 for pid 42 removes that application's rvol of 80 but leaves its ppos
                // of -20 in place.
                m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                               [&](const QVariant &old) {
                                                   const QVariantMap map = old.toMap();
                                                   return map.value(QStringLiteral("pid")) == entry.value(QStringLiteral("pid")) &&
                                                          map.value(QStringLiteral("bid")) == entry.value(QStringLiteral("bid")) &&
                                                          map.contains(key);
                                               }),
                                m_entries.end());
                m_entries.append(entry);
            }
        }
        // Listening starts before the table is applied, so a stream that appears between the two
        // steps is not missed.
        watchNewStreams();
        apply();
    }

    QVariantList entries() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

    void apply()
    {
        PulseConnection &server = PulseConnection::shared();
        // Works on a copy, so the mutex is not held during the calls to the sound server.
        const QVariantList table = entries();
        if (table.isEmpty())
            return;
        std::vector<std::uint32_t> ourSinks;
        // The sinks are looked up on each run, so a sink that is absent now is skipped and can be
        // found by a later run.
        for (const QString &uid : {kVADeviceUID, kVADeviceUISoundsUID}) {
            if (const auto sink = server.deviceByName(AudioDeviceKind::Sink, uid))
                ourSinks.push_back(sink->index);
        }
        for (const auto &stream : server.playbackStreams()) {
            if (std::find(ourSinks.begin(), ourSinks.end(), stream.sinkIndex) == ourSinks.end() || !stream.volumeWritable)
                continue;
            // Volume and pan are gathered separately because they come from different entries. If
            // several entries match, the later one in the table wins, which is the one merged
            // last.
            std::optional<int> volume;
            std::optional<int> pan;
            for (const QVariant &value : table) {
                const QVariantMap entry = value.toMap();
                if (!matches(entry, stream.properties))
                    continue;
                if (entry.contains(QStringLiteral("rvol")))
                    volume = entry.value(QStringLiteral("rvol")).toInt();
                if (entry.contains(QStringLiteral("ppos")))
                    pan = entry.value(QStringLiteral("ppos")).toInt();
            }
            // A stream without a matching entry keeps the volume it has.
            if (!volume && !pan)
                continue;
            // Starts from the nominal level instead of the stream's current one, so applying the
            // table again does not compound: a volume of 50 is a scalar of 0.5 however often this
            // runs. A missing volume counts as 100 and a missing pan as 0.
            ChannelVolumes levels(stream.volume.size(), kAudioVolumeNorm);
            levels = AudioVolume::withScalar(levels, float(volume.value_or(100)) / 100.0F);
            levels = AudioVolume::withBalance(levels, stream.channelPositions, float(pan.value_or(0)) / 100.0F);
            server.setPlaybackStreamVolume(stream.index, levels);
        }
    }

private:
    static bool matches(const QVariantMap &entry, const QVariantMap &properties)
    {
        // A pid other than -1 decides alone, and the bundle ID is then ignored. With -1 or no pid
        // the bundle ID is compared with the stream's application ID and its binary name; an empty
        // one matches nothing.
        const int pid = entry.value(QStringLiteral("pid"), -1).toInt();
        if (pid != -1)
            return properties.value(QStringLiteral("application.process.id")).toString() == QString::number(pid);
        const QString bundleID = entry.value(QStringLiteral("bid")).toString();
        return !bundleID.isEmpty() && (properties.value(QStringLiteral("application.id")).toString() == bundleID ||
                                       properties.value(QStringLiteral("application.process.binary")).toString() == bundleID);
    }

    void watchNewStreams()
    {
        const std::shared_ptr<PulseConnection> server = PulseConnection::sharedConnection();
        // A listener on a connection that was replaced goes once the mutex is free: its
        // removal waits for a call under way, which may wait for the mutex.
        PulseConnection::ScopedListener replaced;
        std::lock_guard lock(m_mutex);
        // One listener per connection is enough, however many times merge runs.
        if (m_watcher.listensTo(server))
            return;
        replaced = std::move(m_watcher);
        m_watcher = PulseConnection::ScopedListener(server, [this](const AudioServerEvent &event) {
            // Reacts to new streams only, so the volume changes made by apply do not trigger it
            // again.
            if (event.facility == AudioServerEvent::Facility::PlaybackStream && event.type == AudioServerEvent::Type::New)
                RunAndLogExceptions(__FILE__, __LINE__, "VAVirtualDevice::AppVolumes", [this] { apply(); });
        });
    }

    mutable std::mutex m_mutex;
    QVariantList m_entries;
    PulseConnection::ScopedListener m_watcher;
};

} // namespace

VAVirtualDevice::VAVirtualDevice()
    : VAAudioDevice(sinkFor(kVADeviceUID))
    , mUISoundsInstance(sinkFor(kVADeviceUISoundsUID))
{
    // Both sinks must exist when the object is built; with one of them missing, construction fails
    // instead of leaving half a device.
    if (GetObjectID().isNull() || mUISoundsInstance.GetObjectID().isNull()) {
        LogError(QStringLiteral("VAVirtualDevice::VAVirtualDevice: Error getting VADevice ID"));
        throw CAException(kAudioHardwareIllegalOperationError);
    }
}

void VAVirtualDevice::SetAsOSDefault() const
{
    const CAHALAudioSystemObject system;
    const AudioObjectID defaultOutput = system.GetDefaultAudioDevice(false, false);
    const AudioObjectID systemOutput = system.GetDefaultAudioDevice(false, true);
    // The system output follows only when it was the same device as the default output; a separate
    // choice for it is left alone. Both are read before either is changed, as the comparison needs
    // the state from before the switch.
    if (systemOutput == defaultOutput)
        system.SetDefaultAudioDevice(false, true, mUISoundsInstance.GetObjectID());
    system.SetDefaultAudioDevice(false, false, GetObjectID());
}

void VAVirtualDevice::UnsetAsOSDefault(AudioObjectID realOutputDevice) const
{
    // Each output is given back on its own: a failure of one must not keep the other on our device.
    const CAHALAudioSystemObject system;
    std::optional<CAException> firstFailure;
    QStringList failures;
    const auto giveBack = [&](bool isSystem, AudioObjectID ours) {
        try {
            // An output that has since been moved to another device is not ours to give back and
            // stays as it is.
            if (system.GetDefaultAudioDevice(false, isSystem) == ours)
                system.SetDefaultAudioDevice(false, isSystem, realOutputDevice);
        } catch (const CAException &exception) {
            failures << QStringLiteral("%1: %2").arg(isSystem ? QStringLiteral("system output") : QStringLiteral("default output"),
                                                     QString::fromLocal8Bit(exception.what()));
            if (!firstFailure)
                firstFailure = exception;
        }
    };
    giveBack(false, GetObjectID());
    giveBack(true, mUISoundsInstance.GetObjectID());
    // The exception carries the error code of the first failure and the messages of all of them,
    // and is thrown after both outputs have been tried.
    if (firstFailure)
        throw CAException(firstFailure->GetError(), failures.join(QStringLiteral("; ")));
}

bool VAVirtualDevice::IsRunningSomewhereOtherThanThisApp() const
{
    PulseConnection &server = PulseConnection::shared();
    const AudioDeviceInfo info = GetInfo();
    const std::uint32_t ourClient = server.clientIndex();
    for (const auto &stream : server.playbackStreams()) {
        // Counts streams on the main sink that are not corked, PulseAudio's word for paused, and
        // that belong to another client. Streams on the interface sounds sink do not count.
        if (stream.sinkIndex == info.index && !stream.corked && stream.clientIndex != ourClient)
            return true;
    }
    return false;
}

void VAVirtualDevice::WriteAppVolume(int volume, pid_t processID, const QString &bundleID) const
{
    // Out-of-range input is pulled to the nearest limit: 130 is stored as 100 and -5 as 0.
    SendAppVolumeSetting(QStringLiteral("rvol"), std::clamp(volume, 0, 100), processID, bundleID);
}

void VAVirtualDevice::WriteAppPan(int pan, pid_t processID, const QString &bundleID) const
{
    // The limits become -1.0 and 1.0 when apply divides by 100.
    SendAppVolumeSetting(QStringLiteral("ppos"), std::clamp(pan, -100, 100), processID, bundleID);
}

void VAVirtualDevice::SendAppVolumeSetting(const QString &key, int value, pid_t processID, const QString &bundleID) const
{
    QVariantList entries;
    // The pid is stored even when it is -1, which tells the table to match by bundle ID. In that
    // case an empty bundle ID gives an entry that matches no stream.
    QVariantMap entry{{QStringLiteral("pid"), int(processID)}, {key, value}};
    if (!bundleID.isEmpty())
        entry.insert(QStringLiteral("bid"), bundleID);
    entries.append(entry);
    // Companions run as processes of their own, so their entries use pid -1 and match by bundle
    // ID. A volume of 50 for pid 42 and "com.hnc.Discord" gives two entries: one for pid 42 and
    // one for "com.hnc.Discord.helper".
    for (const QString &companion : CompanionBundleIDsOf(bundleID))
        entries.append(QVariantMap{{QStringLiteral("pid"), -1}, {QStringLiteral("bid"), companion}, {key, value}});
    // One table serves both instances: the streams of either sink are matched against it.
    AppVolumeTable::shared().merge(entries);
}

QVariantList VAVirtualDevice::ReadAppVolumes() const
{
    // Returns a copy in merge order. Volume and pan of one application are separate entries, and
    // companions are listed too.
    return AppVolumeTable::shared().entries();
}

std::int32_t VAVirtualDevice::ReadAudibleState() const
{
    std::lock_guard lock(plainProperties().mutex);
    return plainProperties().audibleState;
}

pid_t VAVirtualDevice::ReadPlayerProcessID() const
{
    std::lock_guard lock(plainProperties().mutex);
    const QVariant value = plainProperties().playerProcessID;
    // Throws until an ID has been written, so a caller can tell an unset value from a stored 0.
    if (!value.isValid() || value.typeId() != QMetaType::Int)
        throw CAException(kAudioHardwareIllegalOperationError);
    return value.toInt();
}

void VAVirtualDevice::WritePlayerProcessID(pid_t processID)
{
    std::lock_guard lock(plainProperties().mutex);
    // Stored as int because ReadPlayerProcessID accepts no other type.
    plainProperties().playerProcessID = int(processID);
}

QString VAVirtualDevice::ReadPlayerBundleID() const
{
    std::lock_guard lock(plainProperties().mutex);
    const QVariant value = plainProperties().playerBundleID;
    // An empty string that was written is a valid value and is returned; only an unset one throws.
    if (!value.isValid() || value.typeId() != QMetaType::QString)
        throw CAException(kAudioHardwareIllegalOperationError);
    return value.toString();
}

void VAVirtualDevice::WritePlayerBundleID(const QString &bundleID)
{
    std::lock_guard lock(plainProperties().mutex);
    plainProperties().playerBundleID = bundleID;
}

QStringList VAVirtualDevice::CompanionBundleIDsOf(const QString &bundleID)
{
    if (bundleID.isEmpty())
        return {};
    // These IDs share a prefix and differ in the rest, so they are tested here and not in the
    // exact-match table below.
    if (bundleID.startsWith(QStringLiteral("com.parallels.winapp.")))
        return {QStringLiteral("com.parallels.vm")};
    static const QHash<QString, QStringList> companions{
        {QStringLiteral("com.apple.finder"),
         {QStringLiteral("com.apple.quicklook.ui.helper"), QStringLiteral("com.apple.quicklook.QuickLookUIService")}},
        {QStringLiteral("com.apple.Safari"), {QStringLiteral("com.apple.WebKit.WebContent")}},
        {QStringLiteral("org.mozilla.firefox"), {QStringLiteral("org.mozilla.plugincontainer")}},
        {QStringLiteral("org.mozilla.nightly"), {QStringLiteral("org.mozilla.plugincontainer")}},
        {QStringLiteral("com.vmware.fusion"), {QStringLiteral("com.vmware.vmware-vmx")}},
        {QStringLiteral("com.parallels.desktop.console"), {QStringLiteral("com.parallels.vm")}},
        {QStringLiteral("hu.mplayerhq.mplayerosx.extended"), {QStringLiteral("ch.sttz.mplayerosx.extended.binaries.officialsvn")}},
        {QStringLiteral("com.hnc.Discord"), {QStringLiteral("com.hnc.Discord.helper")}},
        {QStringLiteral("com.skype.skype"), {QStringLiteral("com.skype.skype.Helper")}},
    };
    // An ID without companions gives an empty list, so SendAppVolumeSetting adds just the
    // application's own entry.
    return companions.value(bundleID);
}
