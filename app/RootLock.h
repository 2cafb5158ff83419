#pragma once

#include <QString>

// Keeps a second copy of the program out of a root folder that a running copy holds:
// each copy holds its tables whole in memory and writes them at the end, so two
// copies on one folder would drop each other's changes.
//
// The lock is an advisory lock on a file in the system's temporary folder whose name
// is derived from the folder's real path. Nothing is written into the root folder; the
// system drops the lock when the process ends, also when it crashes, and the file is
// removed at a normal end (a file left by a crash is taken over by the next start).
class RootLock {
public:
    // Takes the lock of `folder`; throws AppError naming the folder when a running copy
    // holds it or the lock cannot be taken.
    explicit RootLock(const QString& folder);
    ~RootLock();
    RootLock(const RootLock&) = delete;
    RootLock& operator=(const RootLock&) = delete;

private:
    QString lockPath_;
    int fd_ = -1;
};
