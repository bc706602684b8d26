#pragma once

#include <QByteArray>
#include <QString>

// The identity of this installation as the online services see it. The raw machine id
// (/etc/machine-id) never leaves the machine: what is sent is the first 16 bytes of
// HMAC-SHA256(key = the application id, message = the machine id) as 32 upper-case
// hexadecimal characters, so that two applications on one machine cannot be linked by it.
// A machine without a machine id gets a random value of the same form, kept in the file
// "mid" of the configuration folder, so it stays stable across runs.
namespace MachineIdentity {

// The identity derived from a machine id (surrounding white space ignored); empty when
// the machine id is empty.
QString derive(const QString &applicationId, const QByteArray &machineId);

// Whether `identity` has the identity's form (32 upper-case hexadecimal characters).
bool isWellFormed(const QString &identity);

// The identity of this machine: derived from the file at `machineIdPath`, else the value
// kept in `<configurationFolder>/mid` (created with a random value when missing or
// malformed). Empty only when neither works (no machine id and an unwritable folder).
QString identity(const QString &applicationId, const QString &configurationFolder,
                 const QString &machineIdPath = QStringLiteral("/etc/machine-id"));

} // namespace MachineIdentity
