// Sends a file (1 GiB, or the MiB given as the only argument) over loopback to a receiving copy
// in another process (lan_receiver) through the protected LAN channel, and the same file
// through a plain TCP copy into a file in 64 KiB blocks (the floor, also into another process),
// in alternating rounds. Prints both throughputs (medians), their ratio, the receiver's peak
// memory growth and the speed of the frame ciphers on this machine.
// Run: scripts/isolated build/bench/lan/bench_lan_transfer [MiB]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "bench/Median.h"
#include "bench/PlainCopy.h"
#include "bench/lan/LayerSend.h"
#include "platform/lan/LanNetwork.h"
#include "platform/lan/internal/FrameCipher.h"
#include "platform/lan/internal/Pake.h"
#include "platform/lan/internal/Wire.h"

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 MiB = 1 << 20;
constexpr int Rounds = 3;
const QString ReceiverPath = QStringLiteral(LAN_RECEIVER_PATH);

using bench::fail;

// MiB/s of sealing 64 KiB frames on one thread.
double cipherSpeed(lan::CipherKind kind) {
    lan::FrameCipher cipher(kind, lan::pake::randomBytes(32));
    lan::wire::FrameBuffer frame;
    QElapsedTimer timer;
    timer.start();
    qint64 frames = 0;
    while (timer.elapsed() < 700) {
        for (int i = 0; i < 64; ++i) cipher.seal(frame.bytes.data(), 1 + lan::wire::MaxFrameBody);
        frames += 64;
    }
    return double(frames) * 64 * 1024 / MiB / (double(timer.nsecsElapsed()) / 1e9);
}

int run(qint64 mebibytes) {
    QTemporaryDir folder;
    if (!folder.isValid()) fail(u"no temporary folder"_s);
    const QString source = folder.filePath(u"source.bin"_s);
    const qint64 size = mebibytes * MiB;
    bench::writeRandomFile(source, size);

    bench::LayerSender layer(ReceiverPath, folder.path());
    std::vector<double> lan, plain;
    qint64 growth = 0;
    for (int round = 0; round < Rounds; ++round) {
        const bench::Timing sent = layer.send(source, size);
        lan.push_back(sent.seconds);
        growth = std::max(growth, sent.growth);
        plain.push_back(bench::plainCopy(ReceiverPath, source, folder.path(), size, false).seconds);
    }

    const double lanRate = double(mebibytes) / bench::median(lan);
    const double plainRate = double(mebibytes) / bench::median(plain);
    std::printf("%lld MiB, receiver in its own process, medians of %d rounds\n",
                static_cast<long long>(mebibytes), Rounds);
    std::printf("protected LAN channel:  %8.1f MiB/s\n", lanRate);
    std::printf("plain TCP copy (64 KiB): %8.1f MiB/s\n", plainRate);
    std::printf("ratio:                   %8.2f (target >= 0.75)\n", lanRate / plainRate);
    std::printf("receiver peak memory growth: %.1f MiB (target <= 16)\n", double(growth) / MiB);
    std::printf("frame cipher on one thread: %s\n", lan::aesIsFast() ? "AES-256-GCM chosen" : "XChaCha20-Poly1305 chosen (no AES instructions)");
    if (lan::aesIsFast()) {
        std::printf("  AES-256-GCM:        %8.1f MiB/s\n", cipherSpeed(lan::CipherKind::Aes256Gcm));
    }
    std::printf("  XChaCha20-Poly1305: %8.1f MiB/s\n", cipherSpeed(lan::CipherKind::XChaCha20Poly1305));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!onlyLoopbackIsUp()) {
        std::fprintf(stderr, "bench_lan_transfer broadcasts: run it isolated (scripts/isolated).\n");
        return 1;
    }
    const qint64 mebibytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    if (mebibytes < 1 || mebibytes > 1 << 20) {
        std::fprintf(stderr, "usage: bench_lan_transfer [MiB]\n");
        return 2;
    }
    try {
        return run(mebibytes);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
