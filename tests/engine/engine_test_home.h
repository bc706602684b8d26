#pragma once

#include "support/test_support.h"

#include <QDir>
#include <QString>

// Points HOME and the XDG folders of this test process at a fresh temporary folder,
// so configuration, settings and output folders are the test's own.
struct EngineTestHome
{
    QString root;
    QString home;
    QString data;
    QString config;

    EngineTestHome()
    {
        root = testing_support::makeTempDir(QStringLiteral("engine-home"));
        home = root + QStringLiteral("/home");
        data = root + QStringLiteral("/data");
        config = root + QStringLiteral("/config");
        for (const QString &path : {home, data, config})
            QDir().mkpath(path);
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_DATA_HOME", data.toUtf8());
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
    }

    QString moviesFolder() const { return home + QStringLiteral("/Videos/zoqmirmac"); }
    QString configFolder() const { return data + QStringLiteral("/zoqmirmac"); }
};
