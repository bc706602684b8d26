/*
 * Tests typed text against fixed patterns and replaces a missing value with text.
 */
#include "uikit/NSStringUtil.h"

#include <QRegularExpression>

namespace {

bool matchesWholeText(const QRegularExpression &pattern, const QString &text)
{
    // hasMatch() alone would accept a partial match; it covers the whole text here because the
    // callers wrap their patterns with anchoredPattern().
    return pattern.match(text).hasMatch();
}

} // namespace

bool NSStringUtil::validationPhoneNum(const QString &text)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("^\\d{6,}$")));
    return matchesWholeText(pattern, text);
}

bool NSStringUtil::validationEmail(const QString &text)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,4}")));
    return matchesWholeText(pattern, text);
}

bool NSStringUtil::validationPassword(const QString &text)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("^[A-Za-z0-9_]{6,16}$")));
    return matchesWholeText(pattern, text);
}

QVariant NSStringUtil::beNotNull(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QString(QLatin1String(""));
    return value;
}
