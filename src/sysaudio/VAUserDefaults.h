#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <mutex>

class UserDefaults;

// The typed settings of the audio-device code. With a store they live in the user's
// defaults; without one (the process runs with "--no-persistent-data") they live in
// memory and are gone at exit, so nothing of them ever reaches the defaults file.
class VAUserDefaults
{
public:
    static const QString kSelectedMusicPlayerIDKey;
    static const QString kAutoPauseMusicEnabledKey;
    static const QString kPreferredDeviceUIDsKey;
    static const QString kStatusBarIconKey;
    // The user's consent to load the virtual device into the sound server: this
    // system's form of an installed audio driver.
    static const QString kVirtualAudioDriverInstalledKey;

    // `defaults` null selects memory mode; otherwise it must outlive this object.
    explicit VAUserDefaults(UserDefaults *defaults);

    bool isPersistent() const { return m_defaults != nullptr; }

    QString selectedMusicPlayerID() const;
    void setSelectedMusicPlayerID(const QString &playerID);
    bool autoPauseMusicEnabled() const;
    void setAutoPauseMusicEnabled(bool enabled);
    // Never null: empty when nothing is stored.
    QStringList preferredDeviceUIDs() const;
    void setPreferredDeviceUIDs(const QStringList &uids);
    // 0 or 1; anything else stored reads as 0.
    qint64 statusBarIcon() const;
    void setStatusBarIcon(qint64 icon);
    bool virtualAudioDriverInstalled() const;
    void setVirtualAudioDriverInstalled(bool installed);

    QVariant get(const QString &key) const;
    void set(const QString &key, const QVariant &value);
    bool getBool(const QString &key) const;
    void setBool(const QString &key, bool value);
    qint64 getInt(const QString &key, qint64 fallback) const;
    void setInt(const QString &key, qint64 value);

private:
    UserDefaults *m_defaults;
    // Stands in for registered defaults of the store: answered while the store has no value.
    const QVariantMap m_registeredDefaults;
    mutable std::mutex m_transientMutex;
    QVariantMap m_transientDefaults;
};
