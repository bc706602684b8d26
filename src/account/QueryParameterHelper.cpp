/*
 * Turns request parameters into one signature. createMD5SignForSalt adds the nonce and the time
 * stamp to a copy of the query, signedParameters renders query and form as text in the order
 * sortedKeys gives, and the salt followed by both texts is hashed. That order comes from
 * numericLess, which walks two keys side by side and compares runs of digits by value. No state is
 * kept between calls, so they need no particular order.
 */
#include "account/QueryParameterHelper.h"

#include "platform/crypto/Digest.h"

#include <QUuid>

#include <algorithm>

namespace {

// ASCII digits only; QChar::isDigit would also accept the digits of other scripts.
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// -1, 0 or 1 as the run of digits `a` compares with `b` by value.
int compareDigitRuns(QStringView a, QStringView b)
{
    // The last digit stays, so "000" shrinks to "0" and compares equal to "0".
    while (a.size() > 1 && a.front() == QLatin1Char('0'))
        a = a.mid(1);
    while (b.size() > 1 && b.front() == QLatin1Char('0'))
        b = b.mid(1);
    // Without leading zeros the longer run is the larger number. Nothing is converted to an
    // integer, so a run of any length cannot overflow.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

} // namespace

QString QueryParameterHelper::generateNonceStr()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

bool QueryParameterHelper::numericLess(const QString &left, const QString &right)
{
    qsizetype i = 0, j = 0;
    while (i < left.size() && j < right.size()) {
        if (isDigit(left.at(i)) && isDigit(right.at(j))) {
            qsizetype endI = i, endJ = j;
            while (endI < left.size() && isDigit(left.at(endI)))
                ++endI;
            while (endJ < right.size() && isDigit(right.at(endJ)))
                ++endJ;
            // For "a2" and "a10" the runs are "2" and "10": one digit against two gives -1, so a2
            // sorts first.
            const int order = compareDigitRuns(QStringView(left).mid(i, endI - i), QStringView(right).mid(j, endJ - j));
            if (order != 0)
                return order < 0;
            i = endI;
            j = endJ;
            continue;
        }
        if (left.at(i) != right.at(j))
            return left.at(i).unicode() < right.at(j).unicode();
        ++i;
        ++j;
    }
    // At least one key is used up here, and the one with text left sorts later: "a" before "a1".
    if ((left.size() - i) != (right.size() - j))
        return (left.size() - i) < (right.size() - j);
    // Equal by value ("a01" and "a1"): the literal order keeps the sort total.
    return left < right;
}

QStringList QueryParameterHelper::sortedKeys(const QVariantMap &parameters)
{
    QStringList keys = parameters.keys();
    std::sort(keys.begin(), keys.end(), numericLess);
    return keys;
}

QString QueryParameterHelper::signedParameters(const QVariantMap &parameters)
{
    QStringList pairs;
    for (const QString &key : sortedKeys(parameters)) {
        // A value QVariant cannot turn into text, such as a map, comes out empty and is left out
        // too.
        const QString value = parameters.value(key).toString();
        if (!value.isEmpty())
            pairs.append(key + QLatin1Char('=') + value);
    }
    return pairs.join(QLatin1Char('&'));
}

QString QueryParameterHelper::createMD5SignForSalt(const QString &salt, const QVariantMap *paraDataDic,
                                                   const QVariantMap &formDataDic, const QString &noncestr,
                                                   const QString &timestamp)
{
    // Working on a copy leaves the caller's map as it was; insert replaces a "nonce" or
    // "timestamp" already there. Both are sorted among the other keys: b=2 and a=1 with nonce N
    // and time stamp 5 give "a=1&b=2&nonce=N&timestamp=5".
    QVariantMap query = paraDataDic ? *paraDataDic : QVariantMap();
    query.insert(QStringLiteral("nonce"), noncestr);
    query.insert(QStringLiteral("timestamp"), timestamp);
    return md5(salt + signedParameters(query) + signedParameters(formDataDic));
}

QString QueryParameterHelper::md5(const QString &text)
{
    return NSStringDigest::md5(text);
}
