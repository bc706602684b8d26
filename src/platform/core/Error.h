#pragma once

#include <QString>
#include <QVariantMap>

// An error handed to completions: a domain, a numeric code, a readable message and
// optional extra values. A default-constructed Error means "no error", so a
// completion can take one Error and test it like a pointer.
class Error
{
public:
    Error() = default;
    Error(QString domain, int code, QString message, QVariantMap userInfo = {});

    bool isNull() const { return m_domain.isEmpty() && m_code == 0; }
    explicit operator bool() const { return !isNull(); }

    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString &message() const { return m_message; }
    const QVariantMap &userInfo() const { return m_userInfo; }

    // "domain(code): message", for log lines.
    QString description() const;

    bool operator==(const Error &other) const;

private:
    QString m_domain;
    int m_code = 0;
    QString m_message;
    QVariantMap m_userInfo;
};

Q_DECLARE_METATYPE(Error)
