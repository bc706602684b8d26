/*
 * Reads and writes settings by key, either in the given UserDefaults or in a map in memory. The
 * typed accessors all end in get and set, which choose between the two, so the choice is made in
 * one place. A mutex guards the map; calls to the store are made without it.
 */
#include "sysaudio/VAUserDefaults.h"

#include "platform/core/Log.h"
#include "platform/core/UserDefaults.h"

// These strings are the names values are stored under: changing one leaves settings already saved
// under the old name unread.
const QString VAUserDefaults::kSelectedMusicPlayerIDKey = QStringLiteral("SelectedMusicPlayerID");
const QString VAUserDefaults::kAutoPauseMusicEnabledKey = QStringLiteral("AutoPauseMusicEnabled");
const QString VAUserDefaults::kPreferredDeviceUIDsKey = QStringLiteral("PreferredDeviceUIDs");
const QString VAUserDefaults::kStatusBarIconKey = QStringLiteral("StatusBarIcon");
const QString VAUserDefaults::kVirtualAudioDriverInstalledKey = QStringLiteral("VirtualAudioDriverInstalled");

VAUserDefaults::VAUserDefaults(UserDefaults *defaults)
    : m_defaults(defaults)
    , m_registeredDefaults{{kAutoPauseMusicEnabledKey, true}}
{
    // The map starts with the registered defaults, so get needs no second lookup in memory mode.
    if (!m_defaults)
        m_transientDefaults = m_registeredDefaults;
}

QVariant VAUserDefaults::get(const QString &key) const
{
    if (m_defaults) {
        // Asks for presence first so that a stored false for kAutoPauseMusicEnabledKey wins over
        // its registered true.
        if (m_defaults->containsKey(key))
            return m_defaults->objectForKey(key);
        return m_registeredDefaults.value(key);
    }
    std::lock_guard lock(m_transientMutex);
    return m_transientDefaults.value(key);
}

void VAUserDefaults::set(const QString &key, const QVariant &value)
{
    if (m_defaults) {
        m_defaults->setObject(value, key);
        return;
    }
    std::lock_guard lock(m_transientMutex);
    m_transientDefaults.insert(key, value);
}

bool VAUserDefaults::getBool(const QString &key) const
{
    // An absent value is an invalid QVariant and converts to false, unless a default is registered
    // for the key.
    return get(key).toBool();
}

void VAUserDefaults::setBool(const QString &key, bool value)
{
    set(key, value);
}

qint64 VAUserDefaults::getInt(const QString &key, qint64 fallback) const
{
    const QVariant value = get(key);
    // The fallback covers an absent value only; one that is present but cannot be converted to a
    // number gives 0.
    if (!value.isValid())
        return fallback;
    return m_defaults ? value.toLongLong() : qint64(value.toInt());
}

void VAUserDefaults::setInt(const QString &key, qint64 value)
{
    set(key, value);
}

QString VAUserDefaults::selectedMusicPlayerID() const
{
    return get(kSelectedMusicPlayerIDKey).toString();
}

void VAUserDefaults::setSelectedMusicPlayerID(const QString &playerID)
{
    set(kSelectedMusicPlayerIDKey, playerID);
}

bool VAUserDefaults::autoPauseMusicEnabled() const
{
    return getBool(kAutoPauseMusicEnabledKey);
}

void VAUserDefaults::setAutoPauseMusicEnabled(bool enabled)
{
    setBool(kAutoPauseMusicEnabledKey, enabled);
}

QStringList VAUserDefaults::preferredDeviceUIDs() const
{
    return get(kPreferredDeviceUIDsKey).toStringList();
}

void VAUserDefaults::setPreferredDeviceUIDs(const QStringList &uids)
{
    set(kPreferredDeviceUIDsKey, uids);
}

qint64 VAUserDefaults::statusBarIcon() const
{
    const qint64 icon = getInt(kStatusBarIconKey, 0);
    // The stored value is not corrected, so a stored 5 is logged again on each read.
    if (icon != 0 && icon != 1) {
        LOG_WARN(QStringLiteral("VAUserDefaults::statusBarIcon: Unknown VAStatusBarIcon: %1").arg(icon));
        return 0;
    }
    return icon;
}

void VAUserDefaults::setStatusBarIcon(qint64 icon)
{
    setInt(kStatusBarIconKey, icon);
}

bool VAUserDefaults::virtualAudioDriverInstalled() const
{
    // Reads as false until consent has been stored, as no default is registered for it.
    return getBool(kVirtualAudioDriverInstalledKey);
}

void VAUserDefaults::setVirtualAudioDriverInstalled(bool installed)
{
    setBool(kVirtualAudioDriverInstalledKey, installed);
}
