#pragma once

#include <QFile>

// The process's peak resident memory so far, in KiB (VmHWM of /proc/self/status); 0
// when it cannot be read.
inline qint64 peakKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}
