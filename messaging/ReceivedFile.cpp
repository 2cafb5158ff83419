#include "messaging/ReceivedFile.h"

#include <QFile>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dataset/AtomicWrite.h"

namespace {

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
QString lastError() { return errorText(errno); }

// A fresh hidden name in folder for a file being stored.
QString hiddenName(const QString& folder) {
    return folder + QStringLiteral(".") + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".part");
}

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

// A descriptor closed when it goes; -1 for none.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Gives the file its permissions and flushes it to disk. Empty on success.
QString settle(int fd) {
    if (::fchmod(fd, 0666 & ~currentUmask()) != 0 || ::fsync(fd) != 0) return lastError();
    return {};
}

// Copies the whole of `from` into `to`; 0 or the error number.
int copyAll(int from, int to) {
    for (;;) {
        const ssize_t n = ::sendfile(to, from, nullptr, 1 << 30);
        if (n == 0) return 0;
        if (n < 0 && errno != EINTR) return errno;
    }
}

// Creates `partial` in its folder, locked from the moment anyone else can see it, and copies
// the payload into it. A copy sweeping the folder at its start may remove the new file in the
// instant before the lock is taken; it is then made again under a new name.
QString copyLocked(int payload, const QString& folder, QString& partial, Descriptor& copy) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        partial = hiddenName(folder);
        copy.reset(::open(QFile::encodeName(partial).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (copy.get() < 0) return QStringLiteral("it could not be created in %1 (%2)").arg(folder, lastError());
        struct stat info {};
        if (::flock(copy.get(), LOCK_EX) != 0 || ::fstat(copy.get(), &info) != 0) {
            const QString failure = QStringLiteral("it could not be locked in %1 (%2)").arg(folder, lastError());
            QFile::remove(partial);
            return failure;
        }
        if (info.st_nlink == 0) continue;  // removed before it was locked
        if (const int error = copyAll(payload, copy.get())) {
            QFile::remove(partial);
            return QStringLiteral("it could not be written to disk (%1)").arg(errorText(error));
        }
        return {};
    }
    return QStringLiteral("it could not be created in %1").arg(folder);
}

}  // namespace

QString storeReceivedFile(const QString& spooledPath, const QString& folder, const QString& name) {
    // The payload reaches its name only once it is whole: first under a hidden name in the
    // folder, then under its own. The hidden file is locked from before it shows in the
    // folder, which another copy may share, until it has its name: a copy that starts
    // meanwhile leaves a locked hidden file alone instead of taking it for a crash's leftover.
    // The lock follows the file through renames; a file only this process knows yet is
    // locked at once.
    const Descriptor payload(::open(QFile::encodeName(spooledPath).constData(), O_RDONLY | O_CLOEXEC));
    if (payload.get() < 0 || ::flock(payload.get(), LOCK_EX) != 0) {
        return QStringLiteral("it could not be locked (%1)").arg(lastError());
    }
    QString partial = hiddenName(folder);
    Descriptor copy;
    int stored = payload.get();
    if (::rename(QFile::encodeName(spooledPath).constData(), QFile::encodeName(partial).constData()) != 0) {
        if (errno != EXDEV) return QStringLiteral("it could not be moved into %1 (%2)").arg(folder, lastError());
        // On another file system (or mount) the rename would be a copy, which the lock does not follow.
        if (const QString failure = copyLocked(payload.get(), folder, partial, copy); !failure.isEmpty()) return failure;
        stored = copy.get();
    }
    if (const QString failure = settle(stored); !failure.isEmpty()) {
        QFile::remove(partial);
        return QStringLiteral("it could not be written to disk (%1)").arg(failure);
    }
    if (!QFile::rename(partial, folder + name)) {
        QFile::remove(partial);
        return QStringLiteral("it could not be renamed to %1").arg(name);
    }
    if (const int error = syncFolder(QFile::encodeName(folder))) {
        return QStringLiteral("the folder %1 could not be written to disk (%2)").arg(folder, errorText(error));
    }
    return {};
}
