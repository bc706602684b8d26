#pragma once

#include <QSslConfiguration>
#include <QString>

// The TLS settings of the account's connections (user-centre requests and the push
// channel): the system's trusted authorities, plus those of the optional PEM file of
// AccountConfig::kExtraCaCertificatesKey (a deployment's own authority, or a test's
// throwaway one). Peers are always verified and host names checked; nothing here turns a
// check off. The file is read again only when the setting names another one.
namespace AccountTls {

QSslConfiguration configuration();

} // namespace AccountTls
