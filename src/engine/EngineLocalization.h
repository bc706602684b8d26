#pragma once

#include <QString>

// The engine's one door to the string tables: the text shown for a localization key.
// Until the application wires the tables in, the key itself is the text.
QString engineLocalizedString(const QString &key);
