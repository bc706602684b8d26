#pragma once

#include "platform/core/LocalizedString.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariantList>

// The run-time language of every visible text: a choice between English ("en") and
// Simplified Chinese ("zh-Hans"), independent of the language the desktop would pick.
// The choice is kept in the user defaults under "UserLanguageKey".
//
// The process instance is standardLocalization(); the rest of the application reaches
// it through ZXLocalizedString() or standardLocalization().xxx(). Tests may build a
// fresh instance; the attached language bundle and the stored choice stay process-wide.
class ZXLocalization
{
public:
    static const QString LanguageDidChangedNotification; // "ZXLocalizationLanguageDidChanged"
    static const QString UserLanguageKey;                // "UserLanguageKey"

    ZXLocalization();

    static ZXLocalization &standardLocalization();

    // Applies currentLanguage() without writing the user defaults.
    void setup();
    void setupWithSystemLanguage();
    // A non-empty code is folded; an empty one means currentLanguage(). Then setUserLanguage().
    void setupWithLanguage(const QString &language);
    // A non-empty code: folds, applies and stores it. Empty: applies the folded system
    // language and removes the stored choice. Writes the user defaults at once.
    void setUserLanguage(const QString &language);

    // The text of `key` in the applied language; the key itself when no table has it.
    QString localizedStringForKey(const QString &key) const;
    // The image `name` of the applied language, else the common image; null when neither exists.
    QImage localizedImageForKey(const QString &name) const;

    // The stored choice (or, without one, the system language), folded.
    QString currentLanguage() const;
    // The display name of currentLanguage(); a null text when it is not in supportedLanguages().
    QString currentLanguageString() const;

    const QStringList &supportedLanguages() const { return m_supportedLanguages; }
    void setSupportedLanguages(const QStringList &languages) { m_supportedLanguages = languages; }
    const QStringList &supportedLanguageStrings() const { return m_supportedLanguageStrings; }
    void setSupportedLanguageStrings(const QStringList &strings) { m_supportedLanguageStrings = strings; }

    // The user's first preferred language, not folded.
    QString systemLanguage() const;
    // Folds any code onto a supported language.
    QString fixedLanguage(const QString &language) const;
    // Attaches the folded code's language bundle, then posts LanguageDidChangedNotification
    // on a later turn of the main event loop.
    void setLanguage(const QString &language);

private:
    QStringList m_supportedLanguages;
    QStringList m_supportedLanguageStrings;
};

// The text of `key` in the application's current language.
QString ZXLocalizedString(const QString &key);

namespace qk {

// Fills the placeholders of a (localized) text in order from `args` (see
// formatLocalizedString(): %d %i %u with their length, zero and width, %@ and %s, "%%").
inline QString formatLocalized(const QString &text, const QVariantList &args)
{
    return formatLocalizedString(text, args);
}

// Makes the compiled-in images (":/images/...", ":/lproj/<code>/images/...") readable;
// once per process, any thread. The lookups below call it themselves.
void registerImages();
// The image `name` of the language folder `languageCode` (":/lproj/<code>/images/<name>");
// a null image when it has none. Names are asked for without their file suffix.
QImage languageImage(const QString &languageCode, const QString &name);
// The application's common image `name` (":/images/<name>"), else the system language's
// one; a null image when neither exists.
QImage mainImage(const QString &name);

} // namespace qk
