// The receiving copy of bench_lan_transfer, in a process of its own. Two modes:
//   lan_receiver lan DISCOVERY_PORT CODE FOLDER
//     a manager and profile over the LAN layer, as the program sets them up; every resource is
//     kept the way the program keeps a file (its spooled file moved into FOLDER).
//   lan_receiver plain FOLDER [fsync]
//     a plain TCP copy into a file in 64 KiB blocks, for one connection; with fsync, the file
//     is flushed to disk before the copy is confirmed.
// Prints "ready PORT" when it takes data (PORT: the plain copy's), then for each payload
// "kept SIZE GROWTH": its size and how far the peak resident memory has grown, in bytes, over
// what it was when ready. Ends when its standard input closes.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <cstdio>

#include "harness/ProcessMemory.h"
#include "platform/lan/LanAppProfile.h"
#include "platform/lan/LanError.h"
#include "platform/lan/LanManager.h"
#include "platform/lan/LanResource.h"

using namespace Qt::StringLiterals;

namespace {

qint64 g_baseline = 0;  // KiB

void report(qint64 size) {
    std::printf("kept %lld %lld\n", static_cast<long long>(size),
                static_cast<long long>((memoryKiB("VmHWM") - g_baseline) * 1024));
    std::fflush(stdout);
}

void ready(quint16 port) {
    g_baseline = memoryKiB("VmRSS");
    std::printf("ready %u\n", unsigned(port));
    std::fflush(stdout);
}

// One connection copied into FOLDER/plain.bin with read() and write() of 64 KiB.
int plainCopy(const QString& folder, bool fsync) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("plain copy: listen");
        return 1;
    }
    ready(ntohs(address.sin_port));
    const int connection = ::accept(listener, nullptr, nullptr);
    const QByteArray path = QDir(folder).filePath(u"plain.bin"_s).toLocal8Bit();
    const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (connection < 0 || file < 0) {
        std::perror("plain copy: accept or open");
        return 1;
    }
    static char block[64 * 1024];
    qint64 total = 0;
    for (;;) {
        const ssize_t got = ::read(connection, block, sizeof block);
        if (got < 0) {
            std::perror("plain copy: read");
            return 1;
        }
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(file, block + done, size_t(got - done));
            if (put <= 0) {
                std::perror("plain copy: write");
                return 1;
            }
            done += put;
        }
        total += got;
    }
    if (fsync && ::fsync(file) != 0) {
        std::perror("plain copy: fsync");
        return 1;
    }
    ::close(file);
    report(total);
    const char kept = 'k';
    if (::write(connection, &kept, 1) != 1) return 1;  // tells the sender it is all written
    ::close(connection);
    ::close(listener);
    return 0;
}

int lanReceiver(QCoreApplication& app, quint16 discoveryPort, const QString& code,
                const QString& folder) {
    LanConfig config;
    config.discoveryPort = discoveryPort;
    config.broadcastAddresses = {QHostAddress(u"127.255.255.255"_s)};
    config.listenAddress = QHostAddress::LocalHost;
    config.spoolFolder = folder;
    LanManager manager(config);
    manager.setText(u"BenchManager"_s);
    manager.setPassword(code);
    LanAppProfile profile(manager);
    profile.setText(u"Bench receiver"_s);
    profile.setGroup(u"a"_s);
    profile.setEnabled(true);
    int kept = 0;
    QObject::connect(&profile, &LanAppProfile::resourceReceived, &profile,
                     [&](const LanResource& resource) {
                         const QString target = QDir(folder).filePath(u"kept-%1.bin"_s.arg(++kept));
                         if (!QFile::rename(resource.filePath(), target)) {
                             std::fprintf(stderr, "cannot keep the payload\n");
                             app.exit(1);
                             return;
                         }
                         report(QFile(target).size());
                         QFile::remove(target);
                     });
    manager.setEnabled(true);
    ready(0);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) <= 0) app.quit();
    });
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        if (args.size() == 5 && args[1] == "lan"_L1) {
            return lanReceiver(app, quint16(args[2].toUInt()), args[3], args[4]);
        }
        if ((args.size() == 3 || (args.size() == 4 && args[3] == "fsync"_L1)) && args[1] == "plain"_L1) {
            return plainCopy(args[2], args.size() == 4);
        }
    } catch (const LanError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: lan_receiver lan DISCOVERY_PORT CODE FOLDER | plain FOLDER [fsync]\n");
    return 2;
}
