#pragma once

#include <QString>
#include <QStringList>
#include <functional>

// Watches the fsync and flock calls that the thread creating it makes while it lives: the
// test program defines both, ahead of the C library's, and passes them on. A test sees which
// files and folders were flushed to disk, and in what order, and can act at that moment, or
// have a lock fail. Paths are those of the open files (a folder's without a final "/").
// One watch at a time.
class SystemCallWatch {
public:
    SystemCallWatch();
    ~SystemCallWatch();
    SystemCallWatch(const SystemCallWatch&) = delete;
    SystemCallWatch& operator=(const SystemCallWatch&) = delete;

    // Called with the path before each fsync (not for those made inside the call).
    std::function<void(const QString& path)> beforeSync;
    // Locks of files whose paths begin with this fail with ENOLCK; none when empty.
    QString failLocksUnder;

    // The paths synced so far, in order.
    QStringList synced;
};
