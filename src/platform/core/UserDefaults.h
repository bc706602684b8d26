#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <mutex>

class QSettings;

// Small persistent key-value store for preferences. The standard instance keeps its
// values in "$XDG_CONFIG_HOME/Movira/Movira.conf"; an in-memory instance writes nothing
// (used when the process runs with --no-persistent-data, and by tests).
class UserDefaults
{
public:
    // Backed by the settings file at `path`.
    explicit UserDefaults(const QString &path);
    // Kept in memory only.
    UserDefaults();
    ~UserDefaults();
    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    static UserDefaults &standardUserDefaults();
    static QString standardPath();
    // Switches the standard instance to memory only; values already stored stay readable.
    static void setStandardPersistent(bool persistent);

    bool isPersistent() const { return m_settings != nullptr; }

    QVariant objectForKey(const QString &key) const;
    QString stringForKey(const QString &key) const;
    bool boolForKey(const QString &key) const;
    qint64 integerForKey(const QString &key) const;
    double doubleForKey(const QString &key) const;
    QStringList stringArrayForKey(const QString &key) const;
    bool containsKey(const QString &key) const;

    void setObject(const QVariant &value, const QString &key);
    void removeObjectForKey(const QString &key);
    // Writes pending changes to disk at once.
    void synchronize();

private:
    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_memory;
};
