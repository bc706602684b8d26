#pragma once

#include "engine/AppSettings.h"
#include "recordui/settings/AppSettingsWindowController.h"
#include "support/test_support.h"
#include "uikit/event_marks.h"
#include "uikit/ZXLocalization.h"

#include <QDir>

#include <map>
#include <memory>

namespace settings_testing {

// A private home, the interface language and a settings file of the test's own.
struct SettingsTestHome
{
    QString root = testing_support::makeTempDir(QStringLiteral("settings-home"));
    QString settingsFile;
    std::unique_ptr<AppSettings> settings;

    explicit SettingsTestHome(const QString &language = QStringLiteral("en"))
    {
        for (const char *folder : {"home", "data", "config"})
            QDir().mkpath(root + QLatin1Char('/') + QLatin1String(folder));
        qputenv("HOME", (root + QStringLiteral("/home")).toUtf8());
        qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
        ZXLocalization::standardLocalization().setUserLanguage(language);
        settingsFile = root + QStringLiteral("/settings.plist");
        settings = std::make_unique<AppSettings>(settingsFile);
    }

    // The settings as a fresh reader of the file sees them.
    AppSettings reread() const { return AppSettings(settingsFile); }
};

// Stands in for the hot-key service: keeps the shortcuts, refuses the ones another
// program "holds" and follows the suspensions of the hot keys.
struct FakeShortcutStore
{
    std::map<QString, QKeySequence> stored;
    QList<QKeySequence> heldElsewhere;
    QList<std::pair<QString, QKeySequence>> calls;
    bool suspended = false;
    // Each call of the suspension, in order, with whether the hot keys were suspended when a
    // shortcut was stored ("store:suspended" would be a fault).
    QStringList events;

    ShortcutStore store()
    {
        return ShortcutStore{
            [this](const QString &key) { return stored.count(key) ? stored.at(key) : QKeySequence(); },
            [this](const QString &key, const QKeySequence &shortcut) {
                calls << std::make_pair(key, shortcut);
                events << (suspended ? QStringLiteral("store:suspended") : QStringLiteral("store"));
                if (heldElsewhere.contains(shortcut))
                    return false;
                stored[key] = shortcut;
                return true;
            },
            [this](const QString &key, const QKeySequence &shortcut) {
                for (const auto &[other, sequence] : stored)
                    if (other != key && sequence == shortcut)
                        return other;
                return QString();
            },
            [this](bool suspend) {
                events << (suspend ? QStringLiteral("suspend") : QStringLiteral("resume"));
                suspended = suspend;
            }};
    }
};

} // namespace settings_testing
