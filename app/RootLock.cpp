#include "app/RootLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/AppError.h"

RootLock::RootLock(const QString& folder) {
    const QString shownFolder = QDir::toNativeSeparators(QFileInfo(folder).absoluteFilePath());
    const auto cannotCheck = [&](int error) {
        return AppError(QStringLiteral("Cannot check whether Vestrel is already running in the folder %1: %2")
                            .arg(shownFolder, QString::fromLocal8Bit(std::strerror(error))));
    };
    // A folder opened for reading takes a lock like a file; every path to it (links,
    // bind mounts) reaches the same lock.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw cannotCheck(errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            throw AppError(QStringLiteral("Vestrel is already running in the folder %1. Only one copy can use a "
                                          "folder at a time: close the other copy, or start this one in "
                                          "another folder.")
                               .arg(shownFolder));
        }
        throw cannotCheck(error);
    }
    fd_ = fd;
}

RootLock::~RootLock() { ::close(fd_); }
