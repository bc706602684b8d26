#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>

// Interface files become factories registered by name: a factory builds the top-level
// objects of one "file" in order (the owner, when given, may be wired to them). Other
// subsystems load views by these names, so the names stay those of the classes.
class QKNibRegistry
{
public:
    using Factory = std::function<QList<QObject *>(QObject *owner)>;

    static void registerNib(const QString &name, Factory factory);
    static void unregisterNib(const QString &name);
    static bool contains(const QString &name);

    // The first top-level object that inherits `type`; the others that have no parent
    // are deleted. `ok` tells whether a factory of that name exists.
    static QObject *instantiate(const QString &name, QObject *owner, const QMetaObject &type, bool *ok = nullptr);
};
