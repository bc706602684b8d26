#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

// Property-list files (XML, or binary when reading) as QVariantMap, through libplist.
// Strings, booleans, integers, reals, dates, data, arrays and dictionaries survive a
// round trip.
namespace PropertyList {

// The dictionary in `bytes`; nothing when they are not a property list whose root is a dictionary.
std::optional<QVariantMap> dictionaryFromData(const QByteArray &bytes);

// The dictionary as an XML property list.
QByteArray xmlFromDictionary(const QVariantMap &dictionary);

// Writes the XML form through a temporary file and one rename; false on failure.
bool writeDictionaryAtomically(const QVariantMap &dictionary, const QString &path, QString *failure = nullptr);

} // namespace PropertyList
