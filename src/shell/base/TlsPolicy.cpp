/*
 * Builds the TLS settings for connections and checks their addresses. The file names come from the
 * user defaults, their certificates pass through a cache shared by all threads, and the result is
 * added to Qt's default configuration with peer verification on. The address check is separate and
 * works on the URL alone, without any lookup.
 */
#include "shell/base/TlsPolicy.h"

#include "platform/core/Log.h"
#include "platform/core/UserDefaults.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslSocket>

#include <mutex>

const QString TlsPolicy::kExtraCaCertificatesKey = QStringLiteral("Online.ExtraCaCertificates");

namespace {

// The authorities of the extra files, kept while the files stay the same (names, sizes
// and times of change).
QList<QSslCertificate> extraCaCertificates(const QStringList &files)
{
    // Guards the two statics below. The files' state is gathered before the lock is taken, so
    // threads do not queue for those disk queries.
    static std::mutex mutex;
    static QStringList loadedState;
    static QList<QSslCertificate> certificates;
    QStringList state;
    for (const QString &file : files) {
        const QFileInfo info(file);
        // Three entries for each file, so a changed size or time, or a different order of files,
        // makes the lists differ.
        state << file << QString::number(info.size()) << QString::number(info.lastModified().toMSecsSinceEpoch());
    }
    std::lock_guard lock(mutex);
    if (state != loadedState) {
        // Stored before the files are read, so a file without a certificate is logged once and not
        // on every call.
        loadedState = state;
        certificates.clear();
        for (const QString &file : files) {
            const QList<QSslCertificate> read = QSslCertificate::fromPath(file, QSsl::Pem);
            if (read.isEmpty())
                LOG_ERROR(QStringLiteral("%1: no certificate in \"%2\"; it adds no trusted authority")
                              .arg(QLatin1String(__func__), file));
            certificates.append(read);
        }
    }
    return certificates;
}

} // namespace

QStringList TlsPolicy::legacyExtraCaCertificatesKeys()
{
    return {QStringLiteral("Account.ExtraCACertificates"), QStringLiteral("Online.ExtraCaFile"),
            QStringLiteral("Analytics.ExtraCaCertificates")};
}

QStringList TlsPolicy::extraCaFiles()
{
    const UserDefaults &defaults = UserDefaults::standardUserDefaults();
    QStringList files;
    for (const QString &key : QStringList{kExtraCaCertificatesKey} + legacyExtraCaCertificatesKeys()) {
        const QString file = defaults.stringForKey(key);
        // Two keys naming the same path give one entry; paths are compared as text.
        if (!file.isEmpty() && !files.contains(file))
            files.append(file);
    }
    return files;
}

QSslConfiguration TlsPolicy::configuration(const QStringList &extraFiles)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Adds to the authorities already in the configuration; setting the list instead would drop
    // the system's.
    if (const QList<QSslCertificate> extra = extraCaCertificates(extraFiles); !extra.isEmpty())
        configuration.addCaCertificates(extra);
    return configuration;
}

QSslConfiguration TlsPolicy::configuration() { return configuration(extraCaFiles()); }

// On success `why` is left untouched. The scheme must fit the channel: "wss" on the Http channel
// is refused just as "ftp" is.
QUrl TlsPolicy::checkedUrl(const QUrl &url, Channel channel, bool allowLoopbackPlainText, QString *why)
{
    const auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return QUrl();
    };
    if (!url.isValid() || url.host().isEmpty())
        return refuse(QStringLiteral("not an address with a host"));
    const QString secure = channel == Channel::Http ? QStringLiteral("https") : QStringLiteral("wss");
    const QString plain = channel == Channel::Http ? QStringLiteral("http") : QStringLiteral("ws");
    const QString scheme = url.scheme().toLower();
    if (scheme == secure)
        return url;
    if (scheme == plain) {
        if (allowLoopbackPlainText && QHostAddress(url.host()).isLoopback())
            return url;
        return refuse(QStringLiteral("%1 is refused: only %2 is accepted").arg(plain, secure));
    }
    return refuse(QStringLiteral("the scheme %1 is not %2").arg(scheme, secure));
}
