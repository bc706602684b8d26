#pragma once

#include <QList>
#include <QString>
#include <QUrl>

// The items of the upload menu of the recorded-files window. Each item is a key of the
// string table; the key is also the value of the usage event the choice sends.
namespace UploadSites {

inline const QString kUserDefinedKey = QStringLiteral("record_files_upload_userdefine");
// The usage-event value of the user-defined item.
inline const QString kUserDefinedEventValue = QStringLiteral("Safari");

// The menu's keys for an interface language ("zh..." or any other): the Chinese sites or
// YouTube, then the user-defined item.
QList<QString> keysForLanguage(const QString &language);

// The upload page of a site key; an empty URL for the user-defined item and unknown keys.
QUrl uploadPageForKey(const QString &key);

// The key whose localized title is `title`, searched in the menu's order; empty when none.
QString keyForTitle(const QString &title, const QString &language);

} // namespace UploadSites
