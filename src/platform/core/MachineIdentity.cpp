/*
 * Turns the system's machine id into a keyed digest: current() reads the candidate files in order
 * and passes their bytes to derive(), whose empty answer makes it try the next file.
 */
#include "platform/core/MachineIdentity.h"

#include "platform/core/BuildInfo.h"

#include <QFile>
#include <QMessageAuthenticationCode>

namespace MachineIdentity {

QString derive(const QByteArray &machineId)
{
    const QByteArray id = machineId.trimmed();
    if (id.isEmpty())
        return {};
    const QByteArray digest =
        QMessageAuthenticationCode::hash(id, QByteArray(BuildInfo::kBundleIdentifier), QCryptographicHash::Sha256);
    // 16 of the 32 digest bytes are kept, which gives 32 hexadecimal digits.
    return QString::fromLatin1(digest.left(16).toHex().toUpper());
}

QString current()
{
    for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly)) {
            const QString identity = derive(file.read(256));
            if (!identity.isEmpty())
                return identity;
        }
    }
    return {};
}

} // namespace MachineIdentity
