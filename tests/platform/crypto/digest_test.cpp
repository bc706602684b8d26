/*
 * Compares the digest helpers and the machine identity with values obtained outside them:
 * published vectors, the openssl command line and hand-written malformed texts. The digest tests
 * walk tables of function pointers, so one loop serves several algorithms. The identity tests go
 * from the derivation to the fallback that keeps a value on disk when no machine id exists, and
 * end with the format check that the other two apply to their results.
 */
#include "platform/crypto/Digest.h"
#include "platform/crypto/MachineIdentity.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using crypto::DigestAlgorithm;

QString lower(const QString &text) { return text.toLower(); }

TEST(Digests, PublishedVectors)
{
    // RFC 1321 appendix A.5 and the FIPS 180 "abc" examples.
    struct Case { QString text; QString (*fn)(const QString &); const char *expected; };
    // The first row digests a null string, which has to give the MD5 of zero bytes. md5 writes
    // lower-case hex and the functions ending in Hash write upper case; the comparison is exact,
    // so the two MD5 rows for "abc" hold the same digest in both forms.
    const Case cases[] = {
        {QString(), NSStringDigest::md5, "d41d8cd98f00b204e9800998ecf8427e"},
        {QStringLiteral("abc"), NSStringDigest::md5, "900150983cd24fb0d6963f7d28e17f72"},
        {QStringLiteral("message digest"), NSStringDigest::md5, "f96b697d7cb7938d525a2f31aaf161d0"},
        {QStringLiteral("abc"), NSStringDigest::md5Hash, "900150983CD24FB0D6963F7D28E17F72"},
        {QStringLiteral("abc"), NSStringDigest::sha1Hash, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {QStringLiteral("abc"), NSStringDigest::sha224Hash, "23097D223405D8228642A477BDA255B32AADBCE4BDA0B3F7E36C9DA7"},
        {QStringLiteral("abc"), NSStringDigest::sha256Hash,
         "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {QStringLiteral("abc"), NSStringDigest::sha384Hash,
         "CB00753F45A35E8BB5A03D699AC65007272C32AB0EDED1631A8B605A43FF5BED8086072BA1E7CC2358BAECA134C825A7"},
        {QStringLiteral("abc"), NSStringDigest::sha512Hash,
         "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C23A3FEEBBD"
         "454D4423643CE80E2A9AC94FA54CA49F"},
    };
    // The expected digest doubles as the failure message, because a bare function pointer would
    // not show which row broke.
    for (const Case &c : cases)
        EXPECT_EQ(c.fn(c.text), QLatin1String(c.expected)) << c.expected;
}

TEST(Digests, KeyedVectors)
{
    // RFC 2202 and RFC 4231, test case 2: key "Jefe", data "what do ya want for nothing?".
    const QString key = QStringLiteral("Jefe"), data = QStringLiteral("what do ya want for nothing?");
    struct Case { QString (*fn)(const QString &, const QString &); const char *expected; };
    const Case cases[] = {
        {NSStringDigest::hmacMD5WithKey, "750C783E6AB0B503EAA86E310A5DB738"},
        {NSStringDigest::hmacSHA1WithKey, "EFFCDF6AE5EB2FA2D27416D5F184DF9C259A7C79"},
        {NSStringDigest::hmacSHA224WithKey, "A30E01098BC6DBBF45690F3A7E9E6D0F8BBEA2A39E6148008FD05E44"},
        {NSStringDigest::hmacSHA256WithKey, "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843"},
        {NSStringDigest::hmacSHA384WithKey,
         "AF45D2E376484031617F78D2B58A6B1B9C7EF464F5A01B47E42EC3736322445E8E2240CA5E69E2C78B3239ECFAB21649"},
        {NSStringDigest::hmacSHA512WithKey,
         "164B7A7BFCF819E2E395FBE73B56E0A387BD64222E831FD610270CD7EA2505549758BF75C05A994A6D034F65F8F0E6FD"
         "CAEAB1A34D4A6B4B636E070A38BCE737"},
    };
    // The text comes first and the key second. Both are strings, so swapped arguments would still
    // compile and only show up as a wrong digest.
    for (const Case &c : cases)
        EXPECT_EQ(c.fn(data, key), QLatin1String(c.expected)) << c.expected;
    // Texts are digested as UTF-8; an empty key is a valid key.
    EXPECT_EQ(NSStringDigest::md5(QStringLiteral("录屏")), lower(NSStringDigest::md5Hash(QStringLiteral("录屏"))));
    // 64 hex digits are the 32 bytes of a SHA-256 result, so the null key must yield a full digest
    // and not an empty text.
    EXPECT_EQ(NSStringDigest::hmacSHA256WithKey(QStringLiteral("x"), QString()).size(), 64);
}

TEST(Digests, BytesAsUpperCaseHex)
{
    // The bytes 0x00 and 0x0f prove that leading zeros are kept and that a byte always takes two
    // digits.
    const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(NSStringDigest::stringFromBytes(bytes, 4), QStringLiteral("000FA0FF"));
    EXPECT_EQ(NSStringDigest::stringFromBytes(bytes, 0), QString());
    // A null pointer has to be noticed before the length of 4 is used; the result is empty, as for
    // a length of 0.
    EXPECT_EQ(NSStringDigest::stringFromBytes(nullptr, 4), QString());
}

TEST(MachineIdentityTest, DerivedFromTheMachineIdPerApplication)
{
    // The newline is there on purpose, as in the real file: the derivation has to trim it, and
    // openssl below is given the trimmed bytes.
    const QByteArray machineId = "0123456789abcdef0123456789abcdef\n";
    const QString first = MachineIdentity::derive(QStringLiteral("com.tolvane.Movira"), machineId);
    EXPECT_TRUE(MachineIdentity::isWellFormed(first)) << first.toStdString();
    // The first 16 bytes of the HMAC, as the openssl command line computes it.
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-hmac"),
                                              QStringLiteral("com.tolvane.Movira")});
    ASSERT_TRUE(openssl.waitForStarted());
    openssl.write(machineId.trimmed());
    // openssl reads its input up to the end, so with the channel left open it would go on waiting
    // and waitForFinished would run out of time.
    openssl.closeWriteChannel();
    ASSERT_TRUE(openssl.waitForFinished());
    // The digest is the last word of the output, whatever label stands before it. Its 64 digits
    // are the whole HMAC; the first 32 of them are the 16 bytes that make up the identity.
    const QString reference = QString::fromLatin1(openssl.readAllStandardOutput()).section(QLatin1Char(' '), -1).trimmed();
    EXPECT_EQ(first, reference.left(32).toUpper());
    // Stable, different per application, never the raw id.
    EXPECT_EQ(first, MachineIdentity::derive(QStringLiteral("com.tolvane.Movira"), machineId.trimmed()));
    EXPECT_NE(first, MachineIdentity::derive(QStringLiteral("other.app"), machineId));
    EXPECT_FALSE(first.contains(QStringLiteral("0123456789ABCDEF0123")));
    EXPECT_TRUE(MachineIdentity::derive(QStringLiteral("x"), "  \n").isEmpty());
}

TEST(MachineIdentityTest, WithoutAMachineIdARandomValueIsKeptInTheConfigurationFolder)
{
    const QString folder = testing_support::makeTempDir(QStringLiteral("mid"));
    const QString missing = folder + QStringLiteral("/no-machine-id");
    // The missing path forces the fallback. The value is random, so the second call can only
    // return the same one by reading back what the first call stored in the folder.
    const QString first = MachineIdentity::identity(QStringLiteral("app"), folder, missing);
    ASSERT_TRUE(MachineIdentity::isWellFormed(first)) << first.toStdString();
    EXPECT_EQ(MachineIdentity::identity(QStringLiteral("app"), folder, missing), first);

    // A damaged file is replaced by a well-formed value.
    QFile stored(folder + QStringLiteral("/mid"));
    // The fallback keeps its value in the file mid of the given folder. WriteOnly truncates that
    // file, so only the damaged text remains in it.
    ASSERT_TRUE(stored.open(QIODevice::WriteOnly));
    stored.write("not an identity");
    stored.close();
    const QString replaced = MachineIdentity::identity(QStringLiteral("app"), folder, missing);
    EXPECT_TRUE(MachineIdentity::isWellFormed(replaced));
    EXPECT_NE(replaced, first);

    // A machine id wins over the stored value.
    QFile machineId(folder + QStringLiteral("/machine-id"));
    ASSERT_TRUE(machineId.open(QIODevice::WriteOnly));
    machineId.write("feedface\n");
    machineId.close();
    // The folder still holds the replaced value here, so equality with derive() shows that the
    // stored one was passed over. The id has 8 digits, which shows that an id need not be 32
    // digits long.
    EXPECT_EQ(MachineIdentity::identity(QStringLiteral("app"), folder, machineId.fileName()),
              MachineIdentity::derive(QStringLiteral("app"), "feedface"));
}

// Well formed means 32 characters out of 0-9 and A-F. The refused texts are, in turn, empty, in
// lower case, 31 characters long, 33 characters long, and of the right length but ending in G.
TEST(MachineIdentityTest, WellFormedTable)
{
    EXPECT_TRUE(MachineIdentity::isWellFormed(QStringLiteral("0123456789ABCDEF0123456789ABCDEF")));
    for (const char *bad : {"", "0123456789abcdef0123456789abcdef", "0123456789ABCDEF0123456789ABCDE",
                            "0123456789ABCDEF0123456789ABCDEF0", "0123456789ABCDEF0123456789ABCDEG"})
        EXPECT_FALSE(MachineIdentity::isWellFormed(QLatin1String(bad))) << bad;
}

} // namespace
