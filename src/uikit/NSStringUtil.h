#pragma once

#include <QString>
#include <QVariant>

// Checks of what the user typed; each pattern must match the whole text.
class NSStringUtil
{
public:
    // Six or more digits and nothing else.
    static bool validationPhoneNum(const QString &text);
    // Local part, "@", domain, a dot and a top-level domain of 2 to 4 letters.
    static bool validationEmail(const QString &text);
    // 6 to 16 letters, digits or underscores.
    static bool validationPassword(const QString &text);
    // The empty text for a missing or null value, else the value itself.
    static QVariant beNotNull(const QVariant &value);
};
