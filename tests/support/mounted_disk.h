#pragma once
// A disk of a test's own at a folder (the tests run as root): a small tmpfs, or the folder
// bound onto itself read-only. Unmounted when the test ends, whatever its outcome.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace testing_support {

class MountedDisk
{
public:
    // A tmpfs of `size` (as mount takes it: "4m") at `mountPoint`.
    static QStringList tmpfs(const QString &size)
    {
        return {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=") + size,
                QStringLiteral("tmpfs")};
    }
    // The folder bound onto itself, read-only: what is in it stays, nothing can be written.
    static QStringList readOnlyBind(const QString &mountPoint)
    {
        return {QStringLiteral("--bind"), QStringLiteral("-o"), QStringLiteral("ro"), mountPoint};
    }

    // Mounts with `arguments` (ahead of the mount point, which is made first).
    MountedDisk(const QString &mountPoint, const QStringList &arguments) : m_mountPoint(mountPoint)
    {
        QDir().mkpath(mountPoint);
        QProcess mount;
        mount.start(QStringLiteral("mount"), arguments + QStringList{mountPoint});
        m_mounted = mount.waitForFinished(10000) && mount.exitCode() == 0;
        if (!m_mounted)
            m_why = QString::fromUtf8(mount.readAllStandardError());
    }
    ~MountedDisk()
    {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_mountPoint});
    }
    MountedDisk(const MountedDisk &) = delete;
    MountedDisk &operator=(const MountedDisk &) = delete;

    // Fills the disk to its last byte, as a recording that ran it full would.
    void fill()
    {
        QFile filler(m_mountPoint + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return;
        const QByteArray block(64 * 1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        const QByteArray byte(1, 'x');
        while (filler.write(byte) == 1 && filler.flush()) {
        }
    }
    bool mounted() const { return m_mounted; }
    const QString &why() const { return m_why; }

private:
    QString m_mountPoint;
    QString m_why;
    bool m_mounted = false;
};

} // namespace testing_support
