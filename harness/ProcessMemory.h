#pragma once

#include <QByteArray>
#include <QFile>

// A memory figure of this process from /proc/self/status in KiB: "VmHWM" (the peak
// resident size) or "VmRSS" (the current one); -1 when it cannot be read.
inline qint64 memoryKiB(const QByteArray& field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// Resets the peak, so that VmHWM measures from here; false when the system does not allow it.
inline bool resetPeakMemory() {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}
