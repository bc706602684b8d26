#pragma once

#include <QByteArray>
#include <QString>

// The machine's identity as it may leave the machine: the upper-case hexadecimal of the
// first 16 bytes of HMAC-SHA256 keyed with the application's identifier over the
// system's machine id. The raw machine id itself is never sent anywhere.
namespace MachineIdentity {

// The identity derived from `machineId` (surrounding white space ignored); empty for an
// empty id.
QString derive(const QByteArray &machineId);
// The identity of this machine from /etc/machine-id (or the D-Bus copy of it); empty
// when the system has none.
QString current();

} // namespace MachineIdentity
