/*
 * Holds the choice of interface language and finds images for it. A requested code is folded to
 * one of the supported languages, handed to `LanguageBundle`, matched with Qt's own translations
 * and announced by a notification on the main queue; `setUserLanguage()` also stores it. Lookups
 * read the bundle current at the time of the call, so users of texts and images must ask again
 * after the notification.
 */
#include "uikit/ZXLocalization.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/LanguageBundle.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QThread>
#include <QTranslator>

#include <memory>
#include <mutex>

// The images live in a static library, whose resource registration the linker would
// otherwise drop; Q_INIT_RESOURCE must be called outside any namespace.
static void registerMoviraImages()
{
    Q_INIT_RESOURCE(movira_images);
}

const QString ZXLocalization::LanguageDidChangedNotification = QStringLiteral("ZXLocalizationLanguageDidChanged");
// Holds the chosen language; while the key is absent, `currentLanguage()` follows the system.
const QString ZXLocalization::UserLanguageKey = QStringLiteral("UserLanguageKey");

namespace {

const QString kEnglish = QStringLiteral("en");
const QString kSimplifiedChinese = QStringLiteral("zh-Hans");

// An image of the resources by its name; the files carry their format's suffix, the
// names that the code asks for do not.
QImage imageAtResourcePath(const QString &pathWithoutSuffix)
{
    // The bare name is tried first, so a name that already has its suffix works too; after it
    // `.svg` wins over `.png`. The first file that exists decides, even if it cannot be decoded.
    for (const char *suffix : {"", ".svg", ".png"}) {
        const QString path = pathWithoutSuffix + QLatin1String(suffix);
        if (QFile::exists(path))
            return QImage(path);
    }
    return {};
}

// Qt's own translations (the stock dialogs' buttons and labels, as in the folder chooser)
// for an interface language: Debian's qt6-translations-l10n installs them with Qt.
QString qtTranslationLocale(const QString &language)
{
    // A null string means that no translator is needed, as Qt's built-in texts are English.
    return language == kSimplifiedChinese ? QStringLiteral("zh_CN") : QString();
}

// Replaces the Qt translations in use with those of `language` (none for English). Main
// thread only: the application's translators are not guarded.
void installQtTranslations(const QString &language)
{
    static QTranslator *installed = nullptr;
    static QString installedLocale;
    const QString locale = qtTranslationLocale(language);
    // Returns when the wanted state is already reached. After a failed load `installed` is null
    // while the locale is set, so the next call tries again.
    if (locale == installedLocale && (installed || locale.isEmpty()))
        return;
    if (installed) {
        // The application keeps a pointer to the translator, so it is taken out before it is
        // deleted.
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    installedLocale = locale;
    if (locale.isEmpty())
        return;
    auto translator = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QLocale(locale), QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        LOG_WARN(QStringLiteral("Qt's translations for %1 are not in %2: stock dialogs stay in English").arg(locale, folder));
        return;
    }
    // Qt does not take ownership; the static pointer keeps the translator alive until the next
    // change of language.
    installed = translator.release();
    QCoreApplication::installTranslator(installed);
}

} // namespace

// The two lists are parallel: a code and its display name share an index. The first code is also
// the fallback for unsupported languages.
ZXLocalization::ZXLocalization()
    : m_supportedLanguages{kEnglish, kSimplifiedChinese},
      m_supportedLanguageStrings{QStringLiteral("English"), QStringLiteral("简体中文")}
{
}

ZXLocalization &ZXLocalization::standardLocalization()
{
    static ZXLocalization instance;
    return instance;
}

// Applies the stored or system language without writing the preference.
void ZXLocalization::setup()
{
    setLanguage(currentLanguage());
}

// Unlike `setup()`, this stores the system's language as the user's choice, so later changes of
// the system language are not followed.
void ZXLocalization::setupWithSystemLanguage()
{
    setupWithLanguage(systemLanguage());
}

// An empty code stands for the current language, so `setUserLanguage()` always gets a code from
// here and never removes the preference.
void ZXLocalization::setupWithLanguage(const QString &language)
{
    setUserLanguage(language.isEmpty() ? currentLanguage() : fixedLanguage(language));
}

// The folded code is stored, not the given one: "zh-Hans-CN" is saved as "zh-Hans" and "fr" as
// "en". An empty code removes the preference and returns to following the system.
void ZXLocalization::setUserLanguage(const QString &language)
{
    UserDefaults &defaults = UserDefaults::standardUserDefaults();
    if (!language.isEmpty()) {
        const QString folded = fixedLanguage(language);
        setLanguage(folded);
        defaults.setObject(folded, UserLanguageKey);
    } else {
        setLanguage(fixedLanguage(systemLanguage()));
        defaults.removeObjectForKey(UserLanguageKey);
    }
    defaults.synchronize();
}

QString ZXLocalization::localizedStringForKey(const QString &key) const
{
    return localizedString(key);
}

// Tries the attached bundle's language first, then the common images, where `qk::mainImage()` has
// a further fallback. The result is null when none of them has the name.
QImage ZXLocalization::localizedImageForKey(const QString &name) const
{
    QImage image;
    if (std::shared_ptr<const LanguageBundle> attached = LanguageBundle::attachedBundle())
        image = qk::languageImage(attached->languageCode(), name);
    if (image.isNull())
        image = qk::mainImage(name);
    return image;
}

QString ZXLocalization::currentLanguage() const
{
    QString language = UserDefaults::standardUserDefaults().stringForKey(UserLanguageKey);
    if (language.isEmpty())
        language = systemLanguage();
    // The stored value is folded as well, so the result is a supported code whatever the
    // preferences contain.
    return fixedLanguage(language);
}

QString ZXLocalization::currentLanguageString() const
{
    const qsizetype index = m_supportedLanguages.indexOf(currentLanguage());
    if (index < 0 || index >= m_supportedLanguageStrings.size())
        return {};
    return m_supportedLanguageStrings.at(index);
}

// The first of the system's preferred interface languages, or an empty string if it reports none.
QString ZXLocalization::systemLanguage() const
{
    return QLocale::system().uiLanguages().value(0);
}

// An exact match wins, then the prefix decides: "en-GB" gives "en", and "zh-Hant-TW" gives
// "zh-Hans". Anything else, including a null string or "fr-FR", gives the first supported
// language, "en".
QString ZXLocalization::fixedLanguage(const QString &language) const
{
    if (!language.isNull() && m_supportedLanguages.contains(language))
        return language;
    if (language.startsWith(kEnglish))
        return kEnglish;
    if (language.startsWith(QStringLiteral("zh")))
        return kSimplifiedChinese;
    return m_supportedLanguages.value(0);
}

void ZXLocalization::setLanguage(const QString &language)
{
    // The bundle changes before the notification is queued, so observers that look up texts get
    // the new language.
    LanguageBundle::setLanguage(language);
    // Translators belong to the application object, so without one this step is skipped. On
    // another thread the work is queued ahead of the notification, with the code captured by value
    // because it outlives this call.
    if (QCoreApplication::instance()) {
        const QString folded = fixedLanguage(language);
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            installQtTranslations(folded);
        else
            DispatchQueue::main().async([folded] { installQtTranslations(folded); });
    }
    DispatchQueue::main().async(
        [] { NotificationCenter::defaultCenter().post(ZXLocalization::LanguageDidChangedNotification); });
}

QString ZXLocalizedString(const QString &key)
{
    return ZXLocalization::standardLocalization().localizedStringForKey(key);
}

namespace qk {

// The image lookups call this first, from whichever thread they run on; the flag makes the
// registration happen once.
void registerImages()
{
    static std::once_flag once;
    std::call_once(once, registerMoviraImages);
}

QImage languageImage(const QString &languageCode, const QString &name)
{
    registerImages();
    // A code is a folder name, never a path.
    if (name.isEmpty() || languageCode.isEmpty() || languageCode.contains(QLatin1Char('/'))
        || languageCode.startsWith(QLatin1Char('.')))
        return {};
    // For "zh-Hans" and "logo" this looks for ":/lproj/zh-Hans/images/logo" and its suffixed
    // forms.
    return imageAtResourcePath(QStringLiteral(":/lproj/") + languageCode + QStringLiteral("/images/") + name);
}

QImage mainImage(const QString &name)
{
    registerImages();
    if (name.isEmpty())
        return {};
    QImage image = imageAtResourcePath(QStringLiteral(":/images/") + name);
    if (image.isNull()) {
        // An image missing from the common folder may still exist in the folder of the system
        // bundle's language.
        if (std::shared_ptr<const LanguageBundle> system = LanguageBundle::systemBundle())
            image = languageImage(system->languageCode(), name);
    }
    return image;
}

} // namespace qk
