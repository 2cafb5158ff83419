#include "app/RootLock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/AppError.h"

namespace {

QString lockFileFor(const QString& folder) {
    const QFileInfo info(folder);
    const QString real = info.canonicalFilePath().isEmpty() ? info.absoluteFilePath() : info.canonicalFilePath();
    const QByteArray digest = QCryptographicHash::hash(real.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return QDir::tempPath() + QStringLiteral("/vestrel-") + QString::fromLatin1(digest) + QStringLiteral(".lock");
}

bool sameFile(int fd, const QByteArray& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.constData(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

RootLock::RootLock(const QString& folder) : lockPath_(lockFileFor(folder)) {
    const QByteArray path = QFile::encodeName(lockPath_);
    const QString shownFolder = QDir::toNativeSeparators(QFileInfo(folder).absoluteFilePath());
    // A copy that ends removes the file while it still holds the lock; an opener that
    // got the removed file retries on the new one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int fd = ::open(path.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            throw AppError(QStringLiteral("Cannot check whether Vestrel is already running in the folder %1: %2 (%3)")
                               .arg(shownFolder, QString::fromLocal8Bit(std::strerror(errno)), lockPath_));
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) {
                throw AppError(QStringLiteral("Vestrel is already running in the folder %1. Only one copy can use a "
                                              "folder at a time: close the other copy, or start this one in "
                                              "another folder.")
                                   .arg(shownFolder));
            }
            throw AppError(QStringLiteral("Cannot check whether Vestrel is already running in the folder %1: %2")
                               .arg(shownFolder, QString::fromLocal8Bit(std::strerror(error))));
        }
        if (sameFile(fd, path)) {
            fd_ = fd;
            return;
        }
        ::close(fd);
    }
    throw AppError(QStringLiteral("Cannot check whether Vestrel is already running in the folder %1: the lock file "
                                  "%2 keeps changing")
                       .arg(shownFolder, lockPath_));
}

RootLock::~RootLock() {
    ::unlink(QFile::encodeName(lockPath_).constData());
    ::close(fd_);
}
