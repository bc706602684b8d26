/*
 * Carries a 32-bit status and an optional text from the point of failure to an entry point, which
 * turns them into an Error. Both the exception's message and the Error show the status through the
 * same four-character conversion.
 */
#include "platform/audio/CAException.h"

#include <pulse/error.h>

QString FourCharCodeString(OSStatus status)
{
    const auto value = static_cast<std::uint32_t>(status);
    char characters[4];
    for (int i = 0; i < 4; ++i) {
        characters[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
        // Bytes from 0x80 up fail whether char is signed or not: they are negative or above 0x7e.
        // Status 5 starts with a zero byte, so it gives "5".
        if (characters[i] < 0x20 || characters[i] > 0x7e)
            return QString::number(status);
    }
    return QString::fromLatin1(characters, 4);
}

CAException::CAException(OSStatus status, QString text)
    : m_status(status)
    , m_text(std::move(text))
{
    // Built here because what() may not throw and returns a pointer into this string.
    m_what = QStringLiteral("CAException '%1' (%2)%3")
                 .arg(FourCharCodeString(status))
                 .arg(status)
                 .arg(m_text.isEmpty() ? QString() : QStringLiteral(": ") + m_text)
                 .toStdString();
}

CAException CAException::fromPulseError(int pulseError)
{
    return CAException(pulseError, QString::fromUtf8(pa_strerror(pulseError)));
}

Error CAException::toError(const QString &context) const
{
    QString message = m_text.isEmpty() ? QStringLiteral("audio status '%1' (%2)").arg(FourCharCodeString(m_status)).arg(m_status) : m_text;
    if (!context.isEmpty())
        message = context + QStringLiteral(": ") + message;
    return Error(QStringLiteral("com.tolvane.Movira"), m_status, message);
}
