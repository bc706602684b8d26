/*
 * Builds errors, compares them field by field and unpacks the error that another one wraps.
 */
#include "platform/core/Error.h"

Error::Error(QString domain, int code, QString message, QVariantMap userInfo)
    : m_domain(std::move(domain)), m_code(code), m_message(std::move(message)), m_userInfo(std::move(userInfo))
{
}

QString Error::description() const
{
    if (isNull())
        return QStringLiteral("no error");
    return QStringLiteral("%1(%2): %3").arg(m_domain).arg(m_code).arg(m_message);
}

bool Error::operator==(const Error &other) const
{
    return m_domain == other.m_domain && m_code == other.m_code && m_message == other.m_message
        && m_userInfo == other.m_userInfo;
}

Error Error::underlyingError() const
{
    // value<Error>() relies on the metatype declared in the header; a missing key converts to a
    // default-constructed Error.
    return m_userInfo.value(kUnderlyingErrorKey).value<Error>();
}
