/*
 * Reads the machine's hardware name from the kernel and a serial number from a one-line file; a
 * failure gives an empty name or no serial number, without a log line.
 */
#include "shell/ZXLogServerDeviceUtil.h"

#include <QFile>

#include <sys/utsname.h>

QString ZXLogServerDeviceUtil::deviceModel()
{
    struct utsname names{};
    if (::uname(&names) != 0)
        return {};
    return QString::fromUtf8(names.machine);
}

std::optional<QString> ZXLogServerDeviceUtil::macSerialNumber()
{
    return serialNumberFromFile(QStringLiteral("/sys/class/dmi/id/product_serial"));
}

std::optional<QString> ZXLogServerDeviceUtil::serialNumberFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A firmware attribute is one short line; more than that is no serial number.
    const QString serial = QString::fromUtf8(file.read(256)).trimmed();
    // A file with only a line break trims to nothing.
    if (serial.isEmpty())
        return std::nullopt;
    return serial;
}
