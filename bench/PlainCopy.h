#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <vector>

// Shared by the benchmarks that time a transfer between two processes against a plain TCP copy.
namespace bench {

[[noreturn]] void fail(const QString& message);

void startProcess(QProcess& process, const QString& program, const QStringList& arguments);
// The next line the process prints, split at blanks; fails when none comes within two minutes.
QList<QByteArray> nextLine(QProcess& process);

// Writes `size` bytes of random data (a whole number of MiB) to `path`.
void writeRandomFile(const QString& path, qint64 size);

struct Timing {
    double seconds;
    qint64 growth;  // the receiver's peak memory growth, in bytes
};

// Copies `source` (of `size` bytes) over loopback TCP in 64 KiB blocks into a file in `folder`,
// written by a lan_receiver process (at `receiverPath`) with read() and write() of 64 KiB, and
// flushed to disk with fsync() before it confirms when `fsync` is set. Timed from the first
// byte read until the receiver confirmed.
Timing plainCopy(const QString& receiverPath, const QString& source, const QString& folder,
                 qint64 size, bool fsync);

}  // namespace bench
