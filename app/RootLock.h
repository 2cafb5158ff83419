#pragma once

#include <QString>

// Keeps a second copy of the program out of a root folder that a running copy holds:
// each copy holds its tables whole in memory and writes them at the end, so two
// copies on one folder would drop each other's changes.
//
// The lock is an advisory lock on the root folder itself, so it holds whatever each
// copy's environment says and nothing is written anywhere for it. The system drops the
// lock when the process ends, also when it crashes.
class RootLock {
public:
    // Takes the lock of `folder`; throws AppError naming the folder when a running copy
    // holds it or the lock cannot be taken.
    explicit RootLock(const QString& folder);
    ~RootLock();
    RootLock(const RootLock&) = delete;
    RootLock& operator=(const RootLock&) = delete;

private:
    int fd_ = -1;
};
