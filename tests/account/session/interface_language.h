#pragma once

// The interface language of the account windows' tests: a scope that switches it and back to
// English, and the localized text of a key in the language in force.

#include "platform/core/LanguageBundle.h"
#include "uikit/ZXLocalization.h"

#include <QString>

namespace account_test {

class LanguageScope
{
public:
    explicit LanguageScope(const QString &language) { LanguageBundle::setLanguage(language); }
    ~LanguageScope() { LanguageBundle::setLanguage(QStringLiteral("en")); }
    LanguageScope(const LanguageScope &) = delete;
    LanguageScope &operator=(const LanguageScope &) = delete;
};

inline QString tr(const char *key) { return ZXLocalizedString(QString::fromLatin1(key)); }

} // namespace account_test
