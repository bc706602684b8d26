#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

// The signature of the user centre's signed-query requests: a nonce, a time stamp and an
// MD5 over the salt and the parameters, as the user centre verifies it. Its protection is
// the TLS of the connection; the signature only binds the parameters to the salt.
class QueryParameterHelper
{
public:
    // A fresh UUID text (36 characters, upper-case hexadecimal, 8-4-4-4-12).
    static QString generateNonceStr();

    // md5(salt + query part + form part). The query part is the query parameters (none when
    // `paraDataDic` is null) with "nonce" and "timestamp" set, the form part the form
    // parameters; each part lists "key=value" joined by "&" in key order, leaving out empty
    // values; nothing is put between the parts.
    static QString createMD5SignForSalt(const QString &salt, const QVariantMap *paraDataDic, const QVariantMap &formDataDic,
                                        const QString &noncestr, const QString &timestamp);

    // The lower-case hexadecimal MD5 of the text's UTF-8 bytes.
    static QString md5(const QString &text);

    // The text that is signed (without the salt), exposed for tests and for the server fixture.
    static QString signedParameters(const QVariantMap &parameters);

    // Key order of the signature: runs of digits compare as numbers (a2 < a10), every other
    // character by its code (case-sensitive: B < b).
    static bool numericLess(const QString &left, const QString &right);
    static QStringList sortedKeys(const QVariantMap &parameters);
};
