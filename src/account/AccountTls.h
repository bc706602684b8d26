#pragma once

#include <QSslConfiguration>
#include <QString>

// The TLS settings of every connection of the account services: the system's trusted
// authorities, plus those of an optional PEM file named in the settings (a deployment's
// own authority, or a test's throwaway one). Peers are always verified and host names
// checked; nothing here turns a check off.
namespace AccountTls {

// Settings key: path of a PEM file with further authorities to trust.
extern const QString kExtraCaCertificatesKey;

QSslConfiguration configuration();

} // namespace AccountTls
