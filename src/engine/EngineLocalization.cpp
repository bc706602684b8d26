#include "engine/EngineLocalization.h"

QString engineLocalizedString(const QString &key)
{
    return key;
}
