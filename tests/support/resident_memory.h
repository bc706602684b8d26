#pragma once

// The process's resident memory as the system counts it, and a person sees it in a task
// manager: what the allocator keeps free counts too, so a test sees whether memory is
// given back.
#include <QByteArray>
#include <QFile>
#include <QList>

#include <unistd.h>

namespace testing_support {

// Bytes resident now, or -1 when the system does not tell.
inline qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

} // namespace testing_support
