// Times one file (1 GiB, or the MiB given) sent between two complete copies of the program, each
// in a process of its own (program_copy), from the click on "Send" until the file is complete in
// the receiver's received-files folder, in rounds that alternate with a plain TCP copy of the same
// file into a file flushed to disk (lan_receiver plain ... fsync) and with the same file sent
// through the LAN layer alone (lan_receiver lan, kept by a rename, not flushed), as
// bench_lan_transfer times it. Prints every round, the medians, the program's ratios to both and
// the receiving copy's peak memory growth. The disk is synced before each round, so that no
// round pays for the writes of the one before.
// Run: scripts/isolated env QT_QPA_PLATFORM=offscreen build/bench/messaging/bench_file_send [MiB] [rounds]
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "bench/Median.h"
#include "bench/PlainCopy.h"
#include "bench/lan/LayerSend.h"
#include "bench/messaging/BenchSupport.h"
#include "tests/fakes/lan/LanTestSupport.h"

using namespace Qt::StringLiterals;
using bench::fail;
using bench::nextLine;

namespace {

constexpr qint64 MiB = 1 << 20;

struct Copy {
    QProcess process;
    QString root;

    void start(const QString& rootPath, quint16 port, const QString& user, int number) {
        root = rootPath;
        if (!QDir().mkpath(root)) fail(u"cannot create %1"_s.arg(root));
        bench::startProcess(process, QStringLiteral(PROGRAM_COPY_PATH),
                            {root, QString::number(port), user, QString::number(number)});
    }
    void command(const QByteArray& line) {
        process.write(line + '\n');
        process.waitForBytesWritten();
    }
    void waitReady() {
        if (nextLine(process).value(0) != "ready") fail(u"a copy did not start"_s);
    }
};

// Sends `source` from one copy to the other: the seconds until the file is complete in the
// receiver's folder, and the receiver's peak memory growth.
bench::Timing send(Copy& sender, Copy& receiver, const QString& source, qint64 size) {
    receiver.command("memory");
    if (nextLine(receiver.process).value(0) != "memory") fail(u"the receiver did not answer"_s);
    QElapsedTimer timer;
    timer.start();
    sender.command("send "_ba + source.toUtf8());
    // The sender answers once the receiver has kept the file, or at once when the send failed.
    QList<QByteArray> sent;
    const auto takeAnswer = [&] {
        if (sent.isEmpty() && sender.process.canReadLine()) sent = nextLine(sender.process);
        if (!sent.isEmpty() && sent.value(0) != "sent") {
            fail(u"the send failed: %1"_s.arg(QString::fromUtf8(sent.join(' '))));
        }
    };
    while (!receiver.process.canReadLine()) {
        takeAnswer();
        if (timer.hasExpired(120000)) fail(u"nothing arrived within two minutes"_s);
        receiver.process.waitForReadyRead(1);
        sender.process.waitForReadyRead(0);
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const QList<QByteArray> received = nextLine(receiver.process);
    if (sent.isEmpty()) sender.process.waitForReadyRead(120000);
    takeAnswer();
    if (sent.isEmpty()) fail(u"the sender did not answer"_s);
    if (received.value(0) != "received") fail(u"the receiver said: %1"_s.arg(QString::fromUtf8(received.join(' '))));
    const QString path = QString::fromUtf8(received.mid(2).join(' '));
    if (QFile(path).size() != size) fail(u"%1 is not whole"_s.arg(path));
    QFile::remove(path);
    return {seconds, received.value(1).toLongLong()};
}

int run(qint64 mebibytes, int rounds) {
    QTemporaryDir folder;
    if (!folder.isValid()) fail(u"no temporary folder"_s);
    const qint64 size = mebibytes * MiB;
    const QString source = folder.filePath(u"bench.bin"_s);
    const QString warmUp = folder.filePath(u"warm-up.bin"_s);
    bench::writeRandomFile(source, size);
    bench::writeRandomFile(warmUp, MiB);

    const quint16 port = lantest::freeUdpPort();
    Copy sender, receiver;
    sender.start(folder.filePath(u"ann"_s), port, u"Ann"_s, 1);
    receiver.start(folder.filePath(u"bob"_s), port, u"Bob"_s, 2);
    sender.waitReady();
    receiver.waitReady();
    send(sender, receiver, warmUp, MiB);  // connects, and runs every step once
    const QString layerFolder = folder.filePath(u"layer"_s);
    if (!QDir().mkpath(layerFolder)) fail(u"cannot create %1"_s.arg(layerFolder));
    bench::LayerSender layer(QStringLiteral(LAN_RECEIVER_PATH), layerFolder);

    std::vector<double> program, plain, alone;
    qint64 growth = 0;
    for (int round = 0; round < rounds; ++round) {
        ::sync();
        const bench::Timing sent = send(sender, receiver, source, size);
        ::sync();
        const bench::Timing copied =
            bench::plainCopy(QStringLiteral(LAN_RECEIVER_PATH), source, receiver.root, size, true);
        QFile::remove(QDir(receiver.root).filePath(u"plain.bin"_s));
        ::sync();
        const bench::Timing layered = layer.send(source, size);
        program.push_back(sent.seconds);
        plain.push_back(copied.seconds);
        alone.push_back(layered.seconds);
        growth = std::max(growth, sent.growth);
        std::printf("round %d: program %6.3f s, plain copy %6.3f s, LAN layer %6.3f s, receiver growth %.1f MiB\n",
                    round + 1, sent.seconds, copied.seconds, layered.seconds, double(sent.growth) / MiB);
        std::fflush(stdout);
    }
    sender.process.closeWriteChannel();
    receiver.process.closeWriteChannel();
    sender.process.waitForFinished();
    receiver.process.waitForFinished();

    const double programRate = double(mebibytes) / bench::median(program);
    const double plainRate = double(mebibytes) / bench::median(plain);
    const double layerRate = double(mebibytes) / bench::median(alone);
    std::printf("%lld MiB from the click on \"Send\" until complete in the receiver's folder, "
                "medians of %d rounds\n",
                static_cast<long long>(mebibytes), rounds);
    std::printf("the program:                       %8.1f MiB/s (%.3f s)\n", programRate, bench::median(program));
    std::printf("plain TCP copy (64 KiB) and fsync: %8.1f MiB/s (%.3f s)\n", plainRate, bench::median(plain));
    std::printf("LAN layer alone (kept, not flushed):%7.1f MiB/s (%.3f s)\n", layerRate, bench::median(alone));
    std::printf("ratio to the plain copy:           %8.2f (target >= 0.75)\n", programRate / plainRate);
    std::printf("ratio to the LAN layer:            %8.2f (target >= 0.8 where the disk is not the bound)\n",
                programRate / layerRate);
    std::printf("receiver peak memory growth:       %8.1f MiB (target <= 16)\n", double(growth) / MiB);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!bench::isolatedOrRefuse(argv[0])) return 2;
    const qint64 mebibytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 5;
    if (mebibytes < 1 || mebibytes > 1 << 20 || rounds < 1 || rounds > 100) {
        std::fprintf(stderr, "usage: bench_file_send [MiB] [rounds]\n");
        return 2;
    }
    try {
        return run(mebibytes, rounds);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_file_send: %s\n", error.what());
        return 1;
    }
}
