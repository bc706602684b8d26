/*
 * Both forms look the key up first; arguments are filled into the text found.
 */
#include "engine/EngineLocalization.h"

#include "platform/core/LocalizedString.h"

QString engineLocalizedString(const QString &key)
{
    return localizedString(key);
}

QString engineLocalizedString(const QString &key, const QVariantList &args)
{
    return formatLocalizedString(localizedString(key), args);
}
