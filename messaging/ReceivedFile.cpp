#include "messaging/ReceivedFile.h"

#include <QFile>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dataset/AtomicWrite.h"

namespace {

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
QString lastError() { return errorText(errno); }

// The process's umask. Read from /proc where it can be: setting it to read it back
// would race with other threads creating files.
mode_t currentUmask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:")) continue;
            bool ok = false;
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok) return static_cast<mode_t>(mask & 0777);
        }
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Gives the file its permissions and flushes it to disk. Empty on success.
QString settle(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return lastError();
    QString failure;
    if (::fchmod(fd, 0666 & ~currentUmask()) != 0) failure = lastError();
    if (failure.isEmpty() && ::fsync(fd) != 0) failure = lastError();
    ::close(fd);
    return failure;
}

// Moves the payload into the folder and under its name.
QString store(const QString& spooledPath, const QString& folder, const QString& name) {
    // The payload reaches its name only once it is whole: first under a hidden name in
    // the folder (the spool may be on another file system), then under its own.
    const QString partial =
        folder + QStringLiteral(".") + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".part");
    if (!QFile::rename(spooledPath, partial)) return QStringLiteral("it could not be moved into %1").arg(folder);
    if (const QString failure = settle(partial); !failure.isEmpty()) {
        QFile::remove(partial);
        return QStringLiteral("it could not be written to disk (%1)").arg(failure);
    }
    if (!QFile::rename(partial, folder + name)) {
        QFile::remove(partial);
        return QStringLiteral("it could not be renamed to %1").arg(name);
    }
    if (const int error = syncFolder(QFile::encodeName(folder))) {
        return QStringLiteral("the folder %1 could not be written to disk (%2)")
            .arg(folder, errorText(error));
    }
    return {};
}

}  // namespace

QString storeReceivedFile(const QString& spooledPath, const QString& folder, const QString& name) {
    // Locked before it shows in the folder, which another copy may share: a copy that starts
    // meanwhile leaves a locked hidden file alone instead of taking it for a crash's leftover.
    // The lock follows the file through renames (not through a copy to another file system).
    const int lock = ::open(QFile::encodeName(spooledPath).constData(), O_RDONLY | O_CLOEXEC);
    if (lock >= 0) ::flock(lock, LOCK_EX);  // a file only this process knows yet: taken at once
    const QString failure = store(spooledPath, folder, name);
    if (lock >= 0) ::close(lock);
    return failure;
}
