/*
 * Stores preferences in one of two places: an INI file through QSettings while m_settings is set,
 * otherwise the map m_memory. Each access by key picks the place under the mutex, and the typed
 * getters go through objectForKey() and convert its QVariant. setStandardPersistent() moves the
 * standard instance's values from one place to the other, so references to that instance stay
 * valid across the switch.
 */
#include "platform/core/UserDefaults.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

UserDefaults::UserDefaults(const QString &path) : m_settings(std::make_unique<QSettings>(path, QSettings::IniFormat)) {}

UserDefaults::UserDefaults() = default;

UserDefaults::~UserDefaults() = default;

QString UserDefaults::standardPath()
{
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An unset variable reads as empty too, so both cases fall back to .config in the home
    // directory.
    if (configHome.isEmpty())
        configHome = QDir::homePath() + QStringLiteral("/.config");
    return configHome + QStringLiteral("/Movira/Movira.conf");
}

namespace {
std::unique_ptr<UserDefaults> &standardInstance()
{
    static std::unique_ptr<UserDefaults> instance = std::make_unique<UserDefaults>(UserDefaults::standardPath());
    return instance;
}
} // namespace

UserDefaults &UserDefaults::standardUserDefaults()
{
    return *standardInstance();
}

void UserDefaults::setStandardPersistent(bool persistent)
{
    UserDefaults &current = standardUserDefaults();
    std::lock_guard lock(current.m_mutex);
    // Asking for the state already in force matches neither branch and changes nothing. On the way
    // back to the file, a key present in both places takes the value from memory.
    if (persistent && !current.m_settings) {
        current.m_settings = std::make_unique<QSettings>(standardPath(), QSettings::IniFormat);
        for (auto it = current.m_memory.cbegin(); it != current.m_memory.cend(); ++it)
            current.m_settings->setValue(it.key(), it.value());
        current.m_memory.clear();
    } else if (!persistent && current.m_settings) {
        for (const QString &key : current.m_settings->allKeys())
            current.m_memory.insert(key, current.m_settings->value(key));
        // QSettings writes its pending changes as it is destroyed, so values set before the switch
        // still reach the file. The copy above has to come first, as it reads from this object.
        current.m_settings.reset();
    }
}

QVariant UserDefaults::objectForKey(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    // An absent key gives an invalid QVariant, which the typed getters turn into an empty string,
    // false, 0 or an empty list; containsKey() tells that from a stored zero.
    return m_settings ? m_settings->value(key) : m_memory.value(key);
}

QString UserDefaults::stringForKey(const QString &key) const
{
    return objectForKey(key).toString();
}

bool UserDefaults::boolForKey(const QString &key) const
{
    return objectForKey(key).toBool();
}

qint64 UserDefaults::integerForKey(const QString &key) const
{
    return objectForKey(key).toLongLong();
}

double UserDefaults::doubleForKey(const QString &key) const
{
    return objectForKey(key).toDouble();
}

QStringList UserDefaults::stringArrayForKey(const QString &key) const
{
    return objectForKey(key).toStringList();
}

bool UserDefaults::containsKey(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_settings ? m_settings->contains(key) : m_memory.contains(key);
}

void UserDefaults::setObject(const QVariant &value, const QString &key)
{
    std::lock_guard lock(m_mutex);
    if (m_settings)
        m_settings->setValue(key, value);
    else
        m_memory.insert(key, value);
}

void UserDefaults::removeObjectForKey(const QString &key)
{
    std::lock_guard lock(m_mutex);
    if (m_settings)
        m_settings->remove(key);
    else
        m_memory.remove(key);
}

void UserDefaults::synchronize()
{
    std::lock_guard lock(m_mutex);
    if (m_settings)
        m_settings->sync();
}
