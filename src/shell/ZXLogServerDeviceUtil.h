#pragma once

#include <QString>

#include <optional>

// What the support service is told about the machine.
class ZXLogServerDeviceUtil
{
public:
    // The hardware name that `uname` reports, e.g. "x86_64".
    static QString deviceModel();

    // The firmware's product serial number; none where it cannot be read (it usually
    // needs administrator rights) or is blank.
    static std::optional<QString> macSerialNumber();

    // The same out of the file at `path`.
    static std::optional<QString> serialNumberFromFile(const QString &path);
};
