#pragma once

// Shared pieces of the account's online tests: a log capture, a notification recorder and
// the settings that point the account code at the test servers.

#include "account/AccountConfig.h"
#include "account/WebSocketUtility.h"
#include "shell/base/TlsPolicy.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "support/log_capture.h"
#include "support/stepped_clock.h"
#include "support/online/test_certificates.h"

#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <chrono>

namespace account_test {

using LogCapture = testing_support::LogCapture;
using SteppedClock = testing_support::SteppedClock;

// Records the notifications of the given names, in the order they were posted.
class NotificationRecorder
{
public:
    struct Entry
    {
        QString name;
        QVariantMap userInfo;
    };

    explicit NotificationRecorder(const QStringList &names)
    {
        for (const QString &name : names)
            NotificationCenter::defaultCenter().addObserver(name, &m_context, [this](const Notification &n) {
                m_entries.append({n.name, n.userInfo});
            });
    }

    const QList<Entry> &entries() const { return m_entries; }
    QStringList names() const
    {
        QStringList list;
        for (const Entry &entry : m_entries)
            list << entry.name;
        return list;
    }
    int count(const QString &name) const { return int(names().count(name)); }
    void clear() { m_entries.clear(); }

private:
    QObject m_context;
    QList<Entry> m_entries;
};

// Settings in memory that trust the test authority; restores the account keys afterwards.
inline void useTestAuthority(const testing_support::online::TestCertificates &certificates)
{
    UserDefaults::setStandardPersistent(false);
    UserDefaults::standardUserDefaults().setObject(certificates.caPemPath(), TlsPolicy::kExtraCaCertificatesKey);
}

inline void forgetTestSettings()
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    for (const QString &key : {TlsPolicy::kExtraCaCertificatesKey, AccountConfig::kUserCenterBaseKey,
                               AccountConfig::kPushServerBaseKey})
        defaults.removeObjectForKey(key);
}

} // namespace account_test
