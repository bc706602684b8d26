#include "platform/desktop/CameraProbe.h"

#include <QCameraDevice>
#include <QFileInfo>
#include <QMediaDevices>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace CameraProbe {

Result probe(const QString &deviceId, QString *failure)
{
    QCameraDevice device;
    if (deviceId.isEmpty()) {
        device = QMediaDevices::defaultVideoInput();
    } else {
        const QList<QCameraDevice> inputs = QMediaDevices::videoInputs();
        for (const QCameraDevice &input : inputs) {
            if (QString::fromUtf8(input.id()) == deviceId)
                device = input;
        }
    }
    if (device.isNull())
        return Result::NoCamera;

    // Video4Linux cameras are named by their device node; opening it is what the
    // capture will do, so it is the honest test of access rights.
    const QString node = QString::fromUtf8(device.id());
    if (!node.startsWith(QLatin1String("/dev/")) || !QFileInfo::exists(node))
        return Result::Opened; // not a node we can open ourselves; the capture reports its own errors
    const int fd = ::open(node.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (failure)
            *failure = QStringLiteral("cannot open %1: %2").arg(node, QString::fromLocal8Bit(std::strerror(errno)));
        return Result::Refused;
    }
    ::close(fd);
    return Result::Opened;
}

} // namespace CameraProbe
