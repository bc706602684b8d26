/*
 * Compares the cipher helpers, the hex parser, the user-agent builder and the account message
 * tables with fixed expected results. The cipher calls return a result that tests true on success
 * and carries either a value or an error text, so the tests assert success before they read the
 * value. Known answers pin the raw block ciphers first; the later tests then use those functions
 * as the reference for the string and data wrappers. One test changes the shared user defaults,
 * and it clears the two IV settings before and after its work. The last test reads the message
 * tables from the Qt resources, so it needs them built into the test program.
 */
#include "account/ZXHTTPSessionManager.h"
#include "platform/core/UserDefaults.h"
#include "platform/crypto/CipherUtil.h"
#include "shell/base/JsonVariant.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so a typing slip in a test vector
// gives shorter data here rather than an error.
QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

TEST(CipherKnownAnswers, AesAndDesGiveThePublishedBlocks)
{
    using crypto::CipherMode;
    using crypto::CipherOperation;
    // The IV is handed to the ECB cases as well. Their expected blocks come from a mode without an
    // IV, so a match also shows that it has no influence there.
    const QByteArray iv = hex("000102030405060708090a0b0c0d0e0f");
    // Exactly 16 bytes, one AES block. Padding must then add a full block of its own, which is why
    // 32 bytes are expected from the encryption.
    const QByteArray plain = hex("6bc1bee22e409f96e93d7e117393172a");
    // NIST SP 800-38A F.1.1, F.1.5, F.2.1, F.2.5 (first block).
    const struct { const char *what; CipherMode mode; QByteArray key; const char *cipher; } cases[] = {
        {"ECB-AES128", CipherMode::ECB, hex("2b7e151628aed2a6abf7158809cf4f3c"), "3ad77bb40d7a3660a89ecaf32466ef97"},
        {"ECB-AES256", CipherMode::ECB, hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"),
         "f3eed1bdb5d2a03c064b5a7e3db181f8"},
        {"CBC-AES128", CipherMode::CBC, hex("2b7e151628aed2a6abf7158809cf4f3c"), "7649abac8119b246cee98e9b12e9197d"},
        {"CBC-AES256", CipherMode::CBC, hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"),
         "f58c4c04d6e5f1ba779eabfb5f7bfbd6"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto encrypted = crypto::aesEncryptOrDecrypt(CipherOperation::Encrypt, plain, c.key, iv, c.mode);
        ASSERT_TRUE(encrypted) << encrypted.error.toStdString();
        EXPECT_EQ(encrypted.value->size(), 32) << "a whole padding block follows";
        // The published vectors have no padding, so the comparison stops after the first block.
        // The second block is checked through the decryption, which has to remove it again.
        EXPECT_EQ(encrypted.value->left(16).toHex(), QByteArray(c.cipher));
        const auto decrypted = crypto::aesEncryptOrDecrypt(CipherOperation::Decrypt, *encrypted.value, c.key, iv, c.mode);
        ASSERT_TRUE(decrypted);
        EXPECT_EQ(*decrypted.value, plain);
    }
    // DES: key 133457799BBCDFF1, plain 0123456789ABCDEF -> 85E813540F0AB405.
    const auto des = crypto::desEncryptOrDecrypt(CipherOperation::Encrypt, hex("0123456789abcdef"),
                                                 hex("133457799bbcdff1"));
    ASSERT_TRUE(des) << des.error.toStdString();
    // The 8 bytes of plain text fill one DES block, and padding adds another: 8 + 8 = 16.
    EXPECT_EQ(des.value->size(), 16);
    EXPECT_EQ(des.value->left(8).toHex(), QByteArray("85e813540f0ab405"));
    // The key has two extra bytes, ff ff, after the eight used for encrypting. Decryption still
    // succeeds because the tail is ignored.
    const auto back = crypto::desEncryptOrDecrypt(CipherOperation::Decrypt, *des.value, hex("133457799bbcdff1ffff"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back.value->toHex(), QByteArray("0123456789abcdef")) << "only the key's first 8 bytes count";
}

TEST(CipherErrors, WrongLengthsAreReportedNotThrown)
{
    using crypto::CipherMode;
    using crypto::CipherOperation;
    // 15 bytes is one short of the smallest AES key. The IV has its full 16 bytes, so the key must
    // be what is reported.
    const auto shortKey = crypto::aesEncryptOrDecrypt(CipherOperation::Encrypt, "x", QByteArray(15, 'k'), QByteArray(16, 0), CipherMode::CBC);
    EXPECT_FALSE(shortKey);
    EXPECT_TRUE(shortKey.error.startsWith(QStringLiteral("Length of key is wrong")));
    // Here the key is valid at 32 bytes and the IV is too short, which separates this message from
    // the one about the key.
    const auto shortIv = crypto::aesEncryptOrDecrypt(CipherOperation::Encrypt, "x", QByteArray(32, 'k'), QByteArray(8, 0), CipherMode::CBC);
    EXPECT_FALSE(shortIv);
    EXPECT_TRUE(shortIv.error.startsWith(QStringLiteral("Length of iv is wrong")));
    // A 24-byte key is accepted, and ECB takes an empty IV: the IV length matters in CBC but not
    // here.
    EXPECT_TRUE(crypto::aesEncryptOrDecrypt(CipherOperation::Encrypt, "x", QByteArray(24, 'k'), {}, CipherMode::ECB));
    EXPECT_FALSE(crypto::desEncryptOrDecrypt(CipherOperation::Encrypt, "x", "1234567"));
    EXPECT_FALSE(crypto::aes256DataEncrypt(QString(31, QLatin1Char('k')), "x"));
    // The data is one whole block, so the 31-character key is the reason for the failure. The next
    // check turns this round, with a full key and 15 bytes that cannot be a whole block.
    EXPECT_FALSE(crypto::aes256DataDecrypt(QString(31, QLatin1Char('k')), QByteArray(16, 0)));
    EXPECT_FALSE(crypto::aes256DataDecrypt(QString(32, QLatin1Char('k')), QByteArray(15, 0)));
    // A damaged padding under OpenSSL's own check is an error too, not an exception.
    EXPECT_FALSE(crypto::aesEncryptOrDecrypt(CipherOperation::Decrypt, QByteArray(16, 1), QByteArray(16, 'k'), {}, CipherMode::ECB));
    // The key has the 8 characters DES needs, which leaves the text that is not Base64 as the
    // cause.
    EXPECT_FALSE(NSStringCipher::desDecryptWithKey(QStringLiteral("!!notbase64"), QStringLiteral("12345678")));
}

TEST(Aes256DataEncryptor, PadsWholeBlocksAndUnpadsLeniently)
{
    const QString key = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    // The output length is (in / 16 + 1) * 16 in whole numbers: 15 gives 16, while 16 gives 32
    // because a full block still gets padding. Empty input therefore encrypts to one block.
    const struct { int in; int out; } lengths[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}};
    for (const auto &l : lengths) {
        const auto encrypted = crypto::aes256DataEncrypt(key, QByteArray(l.in, 'a'));
        ASSERT_TRUE(encrypted);
        EXPECT_EQ(encrypted.value->size(), l.out) << l.in;
        EXPECT_EQ(*crypto::aes256DataDecrypt(key, *encrypted.value).value, QByteArray(l.in, 'a'));
    }
    // The key text's first 32 bytes are the key and its first 16 the IV.
    const auto reference = crypto::aesEncryptOrDecrypt(crypto::CipherOperation::Encrypt, "hello", key.toLatin1(),
                                                       key.left(16).toLatin1(), crypto::CipherMode::CBC);
    // The longer key text gives the same ciphertext as the 32-character one, so characters after
    // the 32nd change neither the key nor the IV.
    EXPECT_EQ(*crypto::aes256DataEncrypt(key + QStringLiteral("ignored"), "hello").value, *reference.value);

    // One block decrypted alone (CBC: the first block does not depend on the next): its
    // last bytes decide whether anything is cut.
    const struct { QByteArray block; QByteArray expected; } blocks[] = {
        {QByteArray(15, 'x') + char(0), QByteArray(15, 'x') + char(0)},             // last byte 0: whole
        {QByteArray(14, 'x') + char(3) + char(2), QByteArray(14, 'x') + char(3) + char(2)}, // differing bytes: whole
        {QByteArray(14, 'x') + char(2) + char(2), QByteArray(14, 'x')},                 // valid padding: cut
        {QByteArray(15, 'x') + char(17), QByteArray(15, 'x') + char(17)},               // above 16: whole
    };
    for (const auto &b : blocks) {
        // The 16-byte block encrypts to 32 bytes, and keeping the left 16 drops the real padding.
        // What decrypts is the block itself, so its own last bytes are read as padding: an end of
        // 02 02 leaves 14 bytes, an end of 03 02 leaves 16.
        const QByteArray firstBlock = crypto::aes256DataEncrypt(key, b.block).value->left(16);
        EXPECT_EQ(*crypto::aes256DataDecrypt(key, firstBlock).value, b.expected) << b.block.toHex().constData();
    }
}

TEST(HexText, PairsOfDigitsBecomeBytes)
{
    EXPECT_EQ(crypto::dataFromHexString(QStringLiteral("0a1B")), QByteArray("\x0a\x1b", 2));
    // Three digits make one byte: "ab" becomes 0xab and the unpaired "c" is dropped without an
    // error.
    EXPECT_EQ(crypto::dataFromHexString(QStringLiteral("abc")), QByteArray("\xab", 1));
    // A null string yields no value rather than an empty array, the same answer as for text with
    // no hex digits. Callers must test the optional before reading it.
    EXPECT_EQ(crypto::dataFromHexString(QString()), std::nullopt);
    EXPECT_EQ(crypto::dataFromHexString(QStringLiteral("zz")), std::nullopt);
}

TEST(StringCiphers, RoundTripAndDefaultIvsComeFromTheSettings)
{
    UserDefaults::setStandardPersistent(false);
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    // Both IV settings are removed first, so the expectation of a failure below does not depend on
    // what the shared defaults held before.
    defaults.removeObjectForKey(QString::fromLatin1(crypto::kDefaultTextIvKey));
    defaults.removeObjectForKey(QString::fromLatin1(crypto::kDefaultHexIvKey));
    const QString key = QStringLiteral("k3y-of-16-chars!");
    // Chinese characters and quotes make the text longer in UTF-8 than in characters, so a wrapper
    // that encoded it as Latin-1 would fail the round trip.
    const QString text = QStringLiteral("录屏 text \"quoted\"");
    EXPECT_FALSE(NSStringCipher::aesEncryptWithKey(text, key, std::nullopt)) << "no default IV configured";

    defaults.setObject(QStringLiteral("iv-of-16-chars!!"), QString::fromLatin1(crypto::kDefaultTextIvKey));
    defaults.setObject(QStringLiteral("000102030405060708090a0b0c0d0e0f"), QString::fromLatin1(crypto::kDefaultHexIvKey));
    const auto withDefault = NSStringCipher::aesEncryptWithKey(text, key, std::nullopt);
    ASSERT_TRUE(withDefault);
    // Passing the stored IV explicitly gives the same ciphertext as passing none, which shows that
    // nullopt was resolved from the text setting.
    EXPECT_EQ(*withDefault.value, *NSStringCipher::aesEncryptWithKey(text, key, QStringLiteral("iv-of-16-chars!!")).value);
    EXPECT_EQ(*NSStringCipher::aesBase64StringDecryptWithKey(*withDefault.value, key, std::nullopt).value, text);

    const QString hexKey = QStringLiteral("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const auto hexEncrypted = NSStringCipher::aesEncryptWithHexKey(text, hexKey, std::nullopt);
    ASSERT_TRUE(hexEncrypted);
    EXPECT_EQ(*NSStringCipher::aesBase64StringDecryptWithHexKey(*hexEncrypted.value, hexKey, std::nullopt).value, text);

    const auto ecb = NSStringCipher::aesECBEncryptWithKey(text, key);
    ASSERT_TRUE(ecb);
    const auto ecbData = NSStringCipher::aesECBEncryptWithDataKey(text, key.toUtf8());
    // The data-key variant returns raw bytes and the text-key variant returns Base64, so the bytes
    // are encoded before the two are compared.
    EXPECT_EQ(QString::fromLatin1(ecbData.value->toBase64()), *ecb.value);

    const auto des = NSStringCipher::desEncryptWithKey(text, QStringLiteral("8bytekey-and-more"));
    ASSERT_TRUE(des);
    EXPECT_EQ(*NSStringCipher::desDecryptWithKey(*des.value, QStringLiteral("8bytekey")).value, text);
    defaults.removeObjectForKey(QString::fromLatin1(crypto::kDefaultTextIvKey));
    defaults.removeObjectForKey(QString::fromLatin1(crypto::kDefaultHexIvKey));
}

// Accepts 0x20 to 0x7e, so control characters and DEL fail. The loop sees UTF-16 units; both
// halves of a surrogate pair lie far above the limit and fail too. An empty text passes.
bool isPrintableAscii(const QString &text)
{
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

TEST(UserAgent, IsAsciiWhateverTheNames)
{
    // Accented Latin letters lose their marks, ß becomes ss, and compatibility forms unfold, so ﬁ
    // gives fi and ① gives 1. Newline, DEL and the zero-width space disappear, while a no-break
    // space turns into a plain one.
    const struct { QString name; QString version; QString os; QString expected; } cases[] = {
        {"movira", "1.2.0", "Debian GNU/Linux 12 (bookworm), kernel 6.1.0",
         "Tolvane/movira/1.2.0 (Linux; Debian GNU/Linux 12 (bookworm), kernel 6.1.0)"},
        {"café", "1.0", "x", "Tolvane/cafe/1.0 (Linux; x)"},
        {"Ångström Straße Łódź", "1.0", "x", "Tolvane/Angstrom Strasse Lodz/1.0 (Linux; x)"},
        {"ﬁle①", "1.0", "x", "Tolvane/file1/1.0 (Linux; x)"},
        // Another script is kept, readable and distinct, as its UTF-8 bytes in percent form.
        {"Мовира", "1.0", "x", "Tolvane/%D0%9C%D0%BE%D0%B2%D0%B8%D1%80%D0%B0/1.0 (Linux; x)"},
        {"录屏", "1.0", "x", "Tolvane/%E5%BD%95%E5%B1%8F/1.0 (Linux; x)"},
        {"rec😀", "1.0", "x", "Tolvane/rec%F0%9F%98%80/1.0 (Linux; x)"},
        {"a\nb\x7f\u200b", "1.0", "x", "Tolvane/ab/1.0 (Linux; x)"},
        {"movira", "1.0", "Ubuntu\u00a024.04, kernel 6.8", "Tolvane/movira/1.0 (Linux; Ubuntu 24.04, kernel 6.8)"},
    };
    for (const auto &c : cases) {
        const QString agent = ZXHTTPSessionManager::userAgentFor(c.name, c.version, c.os);
        EXPECT_EQ(agent, c.expected);
        EXPECT_TRUE(isPrintableAscii(agent)) << agent.toStdString();
    }
    const QString own = ZXHTTPSessionManager::userAgent();
    // Just the beginning is compared, because the rest names the system the test runs on.
    EXPECT_TRUE(own.startsWith(QStringLiteral("Tolvane/account_core_tests/")));
    EXPECT_TRUE(isPrintableAscii(own)) << own.toStdString();
}

} // namespace


namespace {

TEST(AccountRequestTexts, BothLanguagesHaveEveryKey)
{
    // One slot for each language in the loop below; a third language would need a larger array,
    // since i indexes it without a check.
    QStringList keys[2];
    int i = 0;
    for (const char *language : {"en", "zh-Hans"}) {
        QFile table(QStringLiteral(":/lproj/%1/tables/account-requests.json").arg(QLatin1String(language)));
        ASSERT_TRUE(table.open(QIODevice::ReadOnly)) << language;
        const auto texts = JsonVariant::parseObject(table.readAll());
        ASSERT_TRUE(texts.has_value()) << language;
        for (auto it = texts->cbegin(); it != texts->cend(); ++it)
            EXPECT_FALSE(it.value().toString().isEmpty()) << language << " " << it.key().toStdString();
        keys[i++] = texts->keys();
    }
    EXPECT_EQ(keys[0], keys[1]);
    // Two empty tables would also be equal, so one known key proves that the tables have content.
    EXPECT_TRUE(keys[0].contains(QStringLiteral("response object is nil")));
}

} // namespace
