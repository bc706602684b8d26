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

    // The user-info keys every layer writes and reads (the names other systems give them).
    // The text shown to the user, in the user's language.
    static inline const QString kLocalizedDescriptionKey = QStringLiteral("NSLocalizedDescription");
    static inline const QString kLocalizedFailureReasonKey = QStringLiteral("NSLocalizedFailureReason");
    static inline const QString kLocalizedRecoverySuggestionKey = QStringLiteral("NSLocalizedRecoverySuggestion");
    // The Error this one wraps.
    static inline const QString kUnderlyingErrorKey = QStringLiteral("NSUnderlyingError");
    // The file the error concerns.
    static inline const QString kFilePathKey = QStringLiteral("NSFilePath");

    bool isNull() const { return m_domain.isEmpty() && m_code == 0; }
    explicit operator bool() const { return !isNull(); }

    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString &message() const { return m_message; }
    const QVariantMap &userInfo() const { return m_userInfo; }
    // The entries under the keys above; empty (a null Error) when absent.
    QString localizedDescription() const { return m_userInfo.value(kLocalizedDescriptionKey).toString(); }
    Error underlyingError() const;
    QString filePath() const { return m_userInfo.value(kFilePathKey).toString(); }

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
