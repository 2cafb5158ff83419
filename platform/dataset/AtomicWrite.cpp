#include "platform/dataset/AtomicWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// A temporary is ".<file name>.tmp-<8 hex digits>": a name nobody types, so the sweep
// after a crash never takes a user's own copy of a file for one.
constexpr char kTemporaryMark[] = ".tmp-";
constexpr int kHexDigits = 8;

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString because(const char* step, int error) {
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(step), systemText(error));
}

QByteArray temporaryBeside(const QByteArray& target) {
    const qsizetype slash = target.lastIndexOf('/');
    return target.left(slash + 1) + '.' + target.mid(slash + 1) + kTemporaryMark +
           QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(kHexDigits, '0');
}

// Every piece whole, or the errno of the write that failed.
int writeAll(int fd, std::span<const QByteArrayView> pieces) {
    std::vector<iovec> left;
    left.reserve(pieces.size());
    for (const QByteArrayView piece : pieces) {
        if (!piece.isEmpty()) left.push_back({const_cast<char*>(piece.data()), size_t(piece.size())});
    }
    size_t next = 0;
    while (next < left.size()) {
        const ssize_t n = ::writev(fd, &left[next], int(std::min<size_t>(left.size() - next, IOV_MAX)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        // A short write ends inside a piece: go on from where it stopped.
        auto done = size_t(n);
        while (next < left.size() && done >= left[next].iov_len) done -= left[next++].iov_len;
        if (done > 0) {
            left[next].iov_base = static_cast<char*>(left[next].iov_base) + done;
            left[next].iov_len -= done;
        }
    }
    return 0;
}

// Writes, syncs and closes fd; returns the cause of a failure, empty on success.
QString fillAndClose(int fd, std::span<const QByteArrayView> pieces, bool ownerOnly, const QByteArray& target) {
    struct stat old {};
    mode_t mode = 0;
    if (ownerOnly) {
        mode = S_IRUSR | S_IWUSR;
    } else if (::stat(target.constData(), &old) == 0) {
        mode = old.st_mode & 07777;
    }
    QString cause;
    if (mode != 0 && ::fchmod(fd, mode) != 0) {
        cause = because("cannot set the permissions", errno);
    } else if (const int error = writeAll(fd, pieces)) {
        cause = systemText(error);
    } else if (::fsync(fd) != 0) {
        cause = because("cannot sync it to disk", errno);
    }
    if (::close(fd) != 0 && cause.isEmpty()) cause = systemText(errno);
    return cause;
}

}  // namespace

int syncFolder(const QByteArray& folder) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

QString writeAtomically(const QString& path, std::span<const QByteArrayView> pieces, bool ownerOnly) {
    const QFileInfo info(path);
    const QString finalPath = info.isSymLink() && info.exists() ? info.canonicalFilePath() : path;
    const QByteArray target = QFile::encodeName(finalPath);

    QByteArray temporary;
    int fd = -1;
    // A clash with another temporary is retried with a new name; other errors end it.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = temporaryBeside(target);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnly ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) return because("cannot create a temporary file beside it", errno);
    }
    if (fd < 0) return because("cannot create a temporary file beside it", EEXIST);

    QString cause = fillAndClose(fd, pieces, ownerOnly, target);
    if (cause.isEmpty() && ::rename(temporary.constData(), target.constData()) != 0) {
        cause = because("cannot move the new file into place", errno);
    }
    if (!cause.isEmpty()) {
        ::unlink(temporary.constData());
        return cause;
    }
    if (const int error = syncFolder(QFile::encodeName(QFileInfo(finalPath).absolutePath()))) {
        return because("cannot sync its folder to disk", error);
    }
    return {};
}

QStringList removeFilesNamed(const QString& folder, const QRegularExpression& name) {
    QStringList failures;
    const QDir dir(folder);
    for (const QString& entry :
         dir.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Unsorted)) {
        if (!name.match(entry).hasMatch()) continue;
        const QString path = dir.filePath(entry);
        const QByteArray native = QFile::encodeName(path);
        // Opened without following a link or waiting on a pipe put there since the listing.
        const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno != ENOENT && errno != ELOOP) failures << QStringLiteral("%1: %2").arg(path, systemText(errno));
            continue;
        }
        struct stat info {};
        // Only a regular file nobody is writing right now.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::unlink(native.constData()) != 0 && errno != ENOENT) {
            failures << QStringLiteral("%1: %2").arg(path, systemText(errno));
        }
        ::close(fd);
    }
    return failures;
}

QStringList removeStaleTemporaries(const QString& folder) {
    static const QRegularExpression temporaryName(
        QStringLiteral("^\\..+\\.cds%1[0-9a-f]{%2}$")
            .arg(QRegularExpression::escape(QLatin1String(kTemporaryMark)))
            .arg(kHexDigits));
    return removeFilesNamed(folder, temporaryName);
}
