/*
 * Checks the derivation of the machine identity twice: on a fixed id, where Qt's own HMAC supplies
 * the expected text, and on the real id of the system that runs the test. The second test relies
 * on the first, since it compares current() with derive() of the trimmed file content.
 */
#include "platform/core/MachineIdentity.h"

#include <QFile>
#include <QMessageAuthenticationCode>

#include <gtest/gtest.h>

TEST(MachineIdentity, IsTheUpperCaseHexOfTheFirstHalfOfTheKeyedDigest)
{
    // HMAC-SHA256(key "com.tolvane.Movira", message "0123456789abcdef0123456789abcdef"), first 16 bytes.
    const QByteArray id = "0123456789abcdef0123456789abcdef";
    const QByteArray expected =
        QMessageAuthenticationCode::hash(id, "com.tolvane.Movira", QCryptographicHash::Sha256).left(16).toHex().toUpper();
    EXPECT_EQ(MachineIdentity::derive(id + "\n"), QString::fromLatin1(expected));
    EXPECT_EQ(MachineIdentity::derive(id).size(), 32);
    // The two ids differ only in their last digit, f against e.
    EXPECT_NE(MachineIdentity::derive(id), MachineIdentity::derive("0123456789abcdef0123456789abcdee"));
    EXPECT_TRUE(MachineIdentity::derive("  \n").isEmpty());
}

TEST(MachineIdentity, ThisMachinesIdentityNeverContainsTheRawId)
{
    QFile file(QStringLiteral("/etc/machine-id"));
    if (!file.open(QIODevice::ReadOnly) || file.readAll().trimmed().isEmpty())
        GTEST_SKIP() << "this system has no /etc/machine-id";
    // The emptiness check above has already read to the end, so without the seek this second read
    // would return nothing.
    file.seek(0);
    const QByteArray raw = file.readAll().trimmed();
    const QString identity = MachineIdentity::current();
    EXPECT_EQ(identity.size(), 32);
    EXPECT_FALSE(identity.contains(QString::fromLatin1(raw), Qt::CaseInsensitive));
    EXPECT_EQ(identity, MachineIdentity::derive(raw));
}
