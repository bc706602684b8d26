/*
 * Maps names to factories in one process-wide table and builds objects from them on request. The
 * table is a function-local static, created on first use, so registration may run during static
 * initialisation.
 */
#include "uikit/QKNibRegistry.h"

#include <QHash>

namespace {

QHash<QString, QKNibRegistry::Factory> &factories()
{
    static QHash<QString, QKNibRegistry::Factory> table;
    return table;
}

} // namespace

void QKNibRegistry::registerNib(const QString &name, Factory factory) { factories().insert(name, std::move(factory)); }

void QKNibRegistry::unregisterNib(const QString &name) { factories().remove(name); }

bool QKNibRegistry::contains(const QString &name) { return factories().contains(name); }

QObject *QKNibRegistry::instantiate(const QString &name, QObject *owner, const QMetaObject &type, bool *ok)
{
    const auto it = factories().constFind(name);
    // Success here means a callable factory was found; the result can still be null when it builds
    // nothing of the wanted type.
    if (ok)
        *ok = it != factories().constEnd() && *it;
    if (it == factories().constEnd() || !*it)
        return nullptr;
    QObject *found = nullptr;
    for (QObject *object : (*it)(owner)) {
        if (!object)
            continue;
        if (!found && object->metaObject()->inherits(&type))
            found = object;
        else if (!object->parent())
            delete object;
    }
    return found;
}
