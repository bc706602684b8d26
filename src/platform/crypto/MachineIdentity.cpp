/*
 * Obtains a stable identity from the first source that works: the machine id, the stored value, or
 * a new random value. The random value is returned only after it has been written to disk, so a
 * later run can find it again.
 */
#include "platform/crypto/MachineIdentity.h"

#include "platform/core/Log.h"
#include "platform/crypto/Digest.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

namespace MachineIdentity {
namespace {

constexpr qsizetype kIdentityBytes = 16;

QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The read is capped at 4096 bytes; a file that cannot be opened gives the same empty result
    // as an empty one.
    return file.read(4096);
}

} // namespace

QString derive(const QString &applicationId, const QByteArray &machineId)
{
    // The id file normally ends in a newline, which would otherwise change the HMAC.
    const QByteArray trimmed = machineId.trimmed();
    if (trimmed.isEmpty())
        return {};
    const QByteArray mac = crypto::hmac(crypto::DigestAlgorithm::SHA256, applicationId.toUtf8(), trimmed);
    return crypto::hexText(mac.left(kIdentityBytes), crypto::HexCase::Upper);
}

bool isWellFormed(const QString &identity)
{
    static const QRegularExpression form(QStringLiteral("^[0-9A-F]{32}$"));
    return form.match(identity).hasMatch();
}

QString identity(const QString &applicationId, const QString &configurationFolder, const QString &machineIdPath)
{
    const QString derived = derive(applicationId, readSmallFile(machineIdPath));
    if (!derived.isEmpty())
        return derived;

    const QString storePath = QDir(configurationFolder).filePath(QStringLiteral("mid"));
    const QString stored = QString::fromLatin1(readSmallFile(storePath).trimmed());
    if (isWellFormed(stored))
        return stored;

    // Id128 gives 32 digits without braces or hyphens but in lower case; isWellFormed accepts only
    // upper case when this is read back.
    const QString fresh = QUuid::createUuid().toString(QUuid::Id128).toUpper();
    QDir().mkpath(configurationFolder);
    QSaveFile file(storePath);
    // QSaveFile replaces the target only on commit, so a failed write leaves no partial file.
    if (!file.open(QIODevice::WriteOnly) || file.write(fresh.toLatin1()) != fresh.size() || !file.commit()) {
        LOG_ERROR(QStringLiteral("%1: cannot keep the installation identity in %2: %3")
                      .arg(QLatin1String(__func__), storePath, file.errorString()));
        return {};
    }
    return fresh;
}

} // namespace MachineIdentity
