/*
 * Loads one language's compiled-in JSON tables into an immutable bundle and answers text lookups
 * from it. setLanguage() puts a loaded bundle into a static slot guarded by a mutex; the main
 * lookups try that slot first, then the bundle chosen once for the system language, and last fall
 * back to the key or an empty map. Readers get their own shared_ptr, so a bundle in use outlives a
 * change of language.
 */
#include "platform/core/LanguageBundle.h"

#include "platform/core/Log.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <mutex>

// The string tables live in a static library, whose resource registration the linker
// would otherwise drop; Q_INIT_RESOURCE must be called outside any namespace.
static void registerMoviraResources()
{
    Q_INIT_RESOURCE(movira);
    Q_INIT_RESOURCE(movira_strings);
}

namespace {

// Must run before a resource path is opened; call_once lets several threads make the first lookup
// at the same time.
void ensureResources()
{
    static std::once_flag once;
    std::call_once(once, registerMoviraResources);
}

QString languageFolder(const QString &languageCode)
{
    return QStringLiteral(":/lproj/") + languageCode;
}

std::mutex &attachmentMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Returns the slot itself, not a copy, so callers hold attachmentMutex() while they read or assign
// it.
std::shared_ptr<const LanguageBundle> &attachment()
{
    static std::shared_ptr<const LanguageBundle> bundle;
    return bundle;
}

const QString kDevelopmentLanguage = QStringLiteral("en");

// Reads one JSON object of texts into `table`; false when the file is not such an object.
// The string tables and InfoPlist.json ship inside the application (compiled-in resources),
// so they are not outside input: Qt's reader is enough here, below the hardened one.
bool readStringTable(const QString &path, const QString &languageCode, QHash<QString, QString> &table)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        LOG_ERROR(QStringLiteral("string table %1 of %2 is not a JSON object: %3")
                      .arg(path, languageCode, parseError.errorString()));
        return false;
    }
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // Values that are not strings are skipped, and a key already in the table is overwritten.
        if (it.value().isString())
            table.insert(it.key(), it.value().toString());
    }
    return true;
}

} // namespace

LanguageBundle::LanguageBundle(QString languageCode, QHash<QString, QString> table, QVariantMap infoDictionary)
    : m_languageCode(std::move(languageCode)), m_table(std::move(table)), m_infoDictionary(std::move(infoDictionary))
{
}

std::shared_ptr<const LanguageBundle> LanguageBundle::bundleWithLanguage(const QString &languageCode)
{
    ensureResources();
    // A code is a folder name, never a path.
    if (languageCode.isEmpty() || languageCode.contains(QLatin1Char('/')) || languageCode.startsWith(QLatin1Char('.')))
        return nullptr;
    // The main table, then one table per subsystem (":/lproj/<code>/tables/*.json").
    QHash<QString, QString> table;
    // The main table decides whether the language exists; a subsystem table that fails to load
    // below only leaves its texts out.
    if (!readStringTable(languageFolder(languageCode) + QStringLiteral("/Localizable.json"), languageCode, table))
        return nullptr;
    const QDir tables(languageFolder(languageCode) + QStringLiteral("/tables"));
    // Sorting by name fixes which table wins for a duplicate key: b.json overrides a.json, and
    // both override Localizable.json.
    for (const QString &name : tables.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name))
        readStringTable(tables.filePath(name), languageCode, table);
    // The localized name and notices are optional; a folder without them has none.
    QVariantMap infoDictionary;
    QFile infoFile(languageFolder(languageCode) + QStringLiteral("/InfoPlist.json"));
    // Malformed JSON gives an empty map here, not a failed load.
    if (infoFile.open(QIODevice::ReadOnly))
        infoDictionary = QJsonDocument::fromJson(infoFile.readAll()).object().toVariantMap();
    return std::make_shared<const LanguageBundle>(languageCode, std::move(table), std::move(infoDictionary));
}

QString LanguageBundle::localizedStringForKey(const QString &key) const
{
    return m_table.value(key, key);
}

void LanguageBundle::setLanguage(const QString &languageCode)
{
    // Loaded before the lock is taken, so lookups on other threads do not wait for the files to be
    // parsed. An empty code yields null as well, which detaches without a warning.
    std::shared_ptr<const LanguageBundle> bundle = bundleWithLanguage(languageCode);
    if (!languageCode.isEmpty() && !bundle)
        LOG_WARN(QStringLiteral("no language folder for %1; texts follow the system language").arg(languageCode));
    std::lock_guard lock(attachmentMutex());
    attachment() = std::move(bundle);
}

std::shared_ptr<const LanguageBundle> LanguageBundle::attachedBundle()
{
    std::lock_guard lock(attachmentMutex());
    return attachment();
}

QString LanguageBundle::mainLocalizedStringForKey(const QString &key)
{
    // The attached bundle's answer is final: a key it lacks comes back as the key, without a look
    // into the system language's table.
    if (std::shared_ptr<const LanguageBundle> attached = attachedBundle())
        return attached->localizedStringForKey(key);
    if (std::shared_ptr<const LanguageBundle> system = systemBundle())
        return system->localizedStringForKey(key);
    return key;
}

QVariantMap LanguageBundle::mainLocalizedInfoDictionary()
{
    // An attached language without notices likewise gives an empty map, not the system language's.
    if (std::shared_ptr<const LanguageBundle> attached = attachedBundle())
        return attached->localizedInfoDictionary();
    if (std::shared_ptr<const LanguageBundle> system = systemBundle())
        return system->localizedInfoDictionary();
    return {};
}

std::shared_ptr<const LanguageBundle> LanguageBundle::systemBundle()
{
    // Chosen on first use and kept for the life of the process, so a later change of the system's
    // languages has no effect. Initialization of a local static is thread-safe.
    static const std::shared_ptr<const LanguageBundle> bundle = [] {
        for (const QString &language : QLocale::system().uiLanguages()) {
            QString code = language;
            // An exact folder wins over folding. With only "en" present and the preferences
            // "fr-FR", "en-GB", the first finds nothing and is passed over, while the second folds
            // to "en" and is returned.
            if (!bundleWithLanguage(code)) {
                if (language.startsWith(QStringLiteral("zh")))
                    code = QStringLiteral("zh-Hans");
                else if (language.startsWith(QStringLiteral("en")))
                    code = kDevelopmentLanguage;
            }
            if (std::shared_ptr<const LanguageBundle> found = bundleWithLanguage(code))
                return found;
        }
        return bundleWithLanguage(kDevelopmentLanguage);
    }();
    return bundle;
}
