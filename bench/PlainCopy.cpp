#include "bench/PlainCopy.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <stdexcept>

#include "platform/lan/internal/Pake.h"

using namespace Qt::StringLiterals;

namespace bench {

namespace {
constexpr qint64 MiB = 1 << 20;
constexpr qint64 Block = 64 * 1024;
}  // namespace

void fail(const QString& message) { throw std::runtime_error(message.toStdString()); }

void startProcess(QProcess& process, const QString& program, const QStringList& arguments) {
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setReadChannel(QProcess::StandardOutput);
    process.start(program, arguments);
    if (!process.waitForStarted()) fail(u"cannot start %1: %2"_s.arg(program, process.errorString()));
}

QList<QByteArray> nextLine(QProcess& process) {
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(120000)) {
            fail(u"%1 stopped: %2"_s.arg(process.program(),
                                          QString::fromLocal8Bit(process.readAllStandardError())));
        }
    }
    return process.readLine().trimmed().split(' ');
}

void writeRandomFile(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) fail(u"cannot create %1"_s.arg(path));
    const QByteArray chunk = lan::pake::randomBytes(MiB);
    for (qint64 written = 0; written < size; written += MiB) {
        if (file.write(chunk) != MiB) fail(u"cannot write %1"_s.arg(path));
    }
}

Timing plainCopy(const QString& receiverPath, const QString& source, const QString& folder,
                 qint64 size, bool fsync) {
    QProcess receiver;
    QStringList arguments{u"plain"_s, folder};
    if (fsync) arguments << u"fsync"_s;
    startProcess(receiver, receiverPath, arguments);
    const QList<QByteArray> ready = nextLine(receiver);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(ready.value(1).toUInt()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail(u"plain connect"_s);
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) fail(u"cannot read the source"_s);
    std::vector<char> block(Block);
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const qint64 got = file.read(block.data(), Block);
        if (got <= 0) break;
        for (qint64 done = 0; done < got;) {
            const ssize_t put = ::send(fd, block.data() + done, size_t(got - done), 0);
            if (put <= 0) fail(u"plain send"_s);
            done += put;
        }
    }
    ::shutdown(fd, SHUT_WR);
    char kept = 0;
    if (::read(fd, &kept, 1) != 1) fail(u"the plain receiver did not confirm"_s);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    ::close(fd);
    const QList<QByteArray> report = nextLine(receiver);
    if (report.value(1).toLongLong() != size) fail(u"the plain copy lost bytes"_s);
    receiver.waitForFinished();
    return {seconds, report.value(2).toLongLong()};
}

}  // namespace bench
