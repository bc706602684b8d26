#pragma once

#include <QHash>
#include <QString>
#include <QVariantMap>

#include <memory>

// The compiled-in texts of one language: its string table (":/lproj/<code>/Localizable.json"
// and the subsystems' tables beside it) and its localized name and notices. The images of
// a language live in the UI kit, which finds them by languageCode().
//
// The application's resources carry at most one attached language bundle for the whole
// process. While one is attached, every text lookup goes to it; with none attached,
// lookups behave as usual: texts come from the table of the system language.
class LanguageBundle
{
public:
    LanguageBundle(QString languageCode, QHash<QString, QString> table, QVariantMap infoDictionary = {});

    // The bundle of the language folder `languageCode`, or null when the resources have
    // no such folder or its table cannot be read.
    static std::shared_ptr<const LanguageBundle> bundleWithLanguage(const QString &languageCode);

    const QString &languageCode() const { return m_languageCode; }
    // The text of `key` in this language; the key itself when the table lacks it.
    QString localizedStringForKey(const QString &key) const;
    // The application's name and notices in this language (":/lproj/<code>/InfoPlist.json").
    const QVariantMap &localizedInfoDictionary() const { return m_infoDictionary; }

    // With a code, attaches that language's bundle (replacing the one attached before;
    // a code without a folder leaves nothing attached); with an empty code, detaches.
    static void setLanguage(const QString &languageCode);
    // The attached bundle, or null when none is attached.
    static std::shared_ptr<const LanguageBundle> attachedBundle();

    // The lookups of the application's own resources, which honour the attachment.
    static QString mainLocalizedStringForKey(const QString &key);
    static QVariantMap mainLocalizedInfoDictionary();
    // The bundle that serves texts while nothing is attached: the first preferred
    // system language that the resources carry (Chinese variants fold onto "zh-Hans",
    // English variants onto "en"), else English.
    static std::shared_ptr<const LanguageBundle> systemBundle();

private:
    QString m_languageCode;
    QHash<QString, QString> m_table;
    QVariantMap m_infoDictionary;
};
