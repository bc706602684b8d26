#pragma once

#include <QString>
#include <QVariantList>

// The engine's one door to the string tables: the text shown for a localization key
// in the language chosen at start-up (the key itself when a table lacks it).
QString engineLocalizedString(const QString &key);
// The same with its placeholders (%@, %d, ...) filled in order from `args`.
QString engineLocalizedString(const QString &key, const QVariantList &args);
