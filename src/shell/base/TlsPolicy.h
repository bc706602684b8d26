#pragma once

#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

// How every connection to our servers is secured: the support server, usage analytics,
// the user centre and the push channel all take their TLS settings and their address
// check from here.
//
//   - Peers are always verified and host names checked, against the system's certificate
//     authorities plus those of the PEM files named by kExtraCaCertificatesKey (a private
//     deployment's own authority, or a test's throwaway one). Nothing turns a check off.
//   - Addresses are https (wss for a web socket); plain http (ws) only to a loopback
//     address and only when the caller's setting allows it (tests of the plain forms).
//
// Callable from any thread.
namespace TlsPolicy {

// "Online.ExtraCaCertificates": the path of a PEM file of further trusted authorities.
extern const QString kExtraCaCertificatesKey;
// Earlier spellings of the same setting, still read: "Account.ExtraCACertificates",
// "Online.ExtraCaFile" and "Analytics.ExtraCaCertificates".
QStringList legacyExtraCaCertificatesKeys();

// The files the settings name now: kExtraCaCertificatesKey first, then the earlier
// spellings, each file once.
QStringList extraCaFiles();

// The system's authorities plus those of `extraFiles` (read again only when the list
// changes; a file without a certificate is logged and adds nothing); peers verified.
QSslConfiguration configuration(const QStringList &extraFiles);
// The same for the files the settings name now.
QSslConfiguration configuration();

enum class Channel { Http, WebSocket };

// `url` when it may carry the channel's traffic: https (wss) with a host, or plain http
// (ws) to a loopback address when `allowLoopbackPlainText`. Otherwise an invalid URL, and
// `why` says what is wrong.
QUrl checkedUrl(const QUrl &url, Channel channel, bool allowLoopbackPlainText, QString *why = nullptr);

} // namespace TlsPolicy
