#pragma once

#include <QString>

// Addresses of the web pages the application links to. The page base is the setting
// "DriverInstallTutorialURL" of the standard user defaults, so that it can be pointed
// elsewhere without a new build.
class HyperLinkManager
{
public:
    static const QString kDriverInstallTutorialUrlKey;
    static const QString kDefaultDriverInstallTutorialUrl;

    // The tutorial page on installing the audio device, with the machine's derived identity (never the raw
    // machine id) as a query parameter.
    static QString driverInstallTutorialUrl();
    // Opens the address in the default browser; a failure is not reported.
    static void openURLWithUrlString(const QString &urlString);
};
