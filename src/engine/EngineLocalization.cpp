#include "engine/EngineLocalization.h"

#include "uikit/ZXLocalization.h"

QString engineLocalizedString(const QString &key)
{
    return ZXLocalizedString(key);
}
