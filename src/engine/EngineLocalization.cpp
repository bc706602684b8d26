#include "engine/EngineLocalization.h"

#include "uikit/ZXLocalization.h"

QString engineLocalizedString(const QString &key)
{
    return ZXLocalizedString(key);
}

QString engineLocalizedString(const QString &key, const QVariantList &args)
{
    return qk::formatLocalized(ZXLocalizedString(key), args);
}
