// Lists a large drive (5,000 folders, ten below each, and 50,000 files, ten in each folder)
// through getDriveInfo() of each service's client, against that service's fake served over TLS
// (HTTP/2 offered, as the real hosts do) from a second process that answers every request
// 50 ms late, as a service far away does. Prints per service the requests made, the seconds
// taken, the client's peak memory growth and the items listed, or the error that ended the
// listing. Run it with scripts/isolated bench_cloud_listing [service...].

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include "bench/cloud/FakeServiceProcess.h"
#include "harness/ProcessMemory.h"
#include "platform/cloud/CloudClientFactory.h"
#include "platform/cloud/CloudError.h"
#include "platform/lan/LanNetwork.h"
#include "tests/fakes/cloud/FakeBoxServer.h"
#include "tests/fakes/cloud/FakeDropboxServer.h"
#include "tests/fakes/cloud/FakeGoogleDriveServer.h"
#include "tests/fakes/cloud/FakeOneDriveServer.h"

namespace {

constexpr int kFolders = 5000;
constexpr int kFilesPerFolder = 10;
constexpr int kFoldersPerFolder = 10;
constexpr int kLatencyMs = 50;

struct ServiceName {
    const char* name;
    CloudService service;
};
constexpr ServiceName kServices[] = {{"Box", CloudService::Box},
                                     {"Dropbox", CloudService::Dropbox},
                                     {"GoogleDrive", CloudService::GoogleDrive},
                                     {"OneDrive", CloudService::OneDrive}};

std::unique_ptr<FakeCloudServer> fakeOf(CloudService service) {
    switch (service) {
        case CloudService::Box:
            return std::make_unique<FakeBoxServer>();
        case CloudService::Dropbox:
            return std::make_unique<FakeDropboxServer>();
        case CloudService::GoogleDrive:
            return std::make_unique<FakeGoogleDriveServer>();
        case CloudService::OneDrive:
            break;
    }
    return std::make_unique<FakeOneDriveServer>();
}

// --- the server process ---------------------------------------------------------------------

// Folders breadth first, ten below each, each with its files, all sharing one small content.
void fillDrive(FakeDrive& drive, const QString& sample) {
    QList<QString> open{drive.rootId()};
    int made = 0;
    for (qsizetype next = 0; made < kFolders; ++next) {
        for (int i = 0; i < kFoldersPerFolder && made < kFolders; ++i) {
            const QString folder = drive.addFolder(open[next], QStringLiteral("Folder %1").arg(++made));
            open.append(folder);
            for (int f = 0; f < kFilesPerFolder; ++f)
                drive.addFileAt(folder, QStringLiteral("file %1.txt").arg(f), sample);
        }
    }
}

// Serves `service`'s fake over TLS with the identity in `folder`, prints its addresses and a
// token as one JSON line, and ends when its input closes; for each line on its input it prints
// how many requests reached it since the last one.
int serve(const QString& folder, CloudService service) {
    const std::unique_ptr<FakeCloudServer> fake = fakeOf(service);
    fake->setTls(servedTls(folder), FakeHttp2::Offered);
    if (!fake->listen()) qFatal("the fake cannot listen on 127.0.0.1");
    const QString sample = folder + QStringLiteral("/sample.txt");
    fillDrive(fake->drive(), sample);
    fake->setLatency(kLatencyMs);
    printJsonLine(serviceHello(*fake));
    return answerEachInputLine([&] {
        std::printf("%lld\n", qlonglong(fake->requests().size()));
        std::fflush(stdout);
        fake->clearRequests();
    });
}

// --- the client process ---------------------------------------------------------------------

qsizetype countItems(const std::vector<CloudItem>& items) {
    qsizetype count = qsizetype(items.size());
    for (const CloudItem& item : items) count += countItems(item.children);
    return count;
}

// Lists the drive of `service` once and prints its line.
void measureService(const QString& self, const QString& folder, const ServiceName& entry) {
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(self, {QStringLiteral("--serve"), folder, QString::fromLatin1(entry.name)});
    if (!server.waitForStarted() || !server.waitForReadyRead(120000))
        qFatal("the server process did not start");
    const QJsonObject hello = QJsonDocument::fromJson(server.readLine()).object();
    const auto client = createCloudClient(clientConfigFrom(hello, entry.service, folder));
    client->loadTokens();

    const bool reset = resetPeakMemory();
    const qint64 before = memoryKiB("VmRSS");
    QElapsedTimer clock;
    clock.start();
    QString outcome;
    try {
        client->getDriveInfo();
        outcome = QStringLiteral("%1 items").arg(countItems(client->items()));
    } catch (const CloudError& error) {
        outcome = QString::fromUtf8(error.what());
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    const qint64 growthKiB = reset ? memoryKiB("VmHWM") - before : -1;
    server.write("\n");
    if (!server.waitForReadyRead(10000)) qFatal("the server process does not answer");
    const qlonglong requests = server.readLine().trimmed().toLongLong();
    server.closeWriteChannel();
    if (!server.waitForFinished(10000)) server.kill();
    std::printf("%-12s %9lld %9.1f %14.1f   %s\n", entry.name, requests, seconds,
                growthKiB / 1024.0, qPrintable(outcome));
    std::fflush(stdout);
}

int measureAll(const QString& self, const QStringList& wanted) {
    QTemporaryDir folder;
    if (!folder.isValid()) qFatal("cannot make a temporary folder");
    writeAll(folder.filePath(QStringLiteral("sample.txt")), QByteArray(1024, 'x'));
    issueServerIdentity(folder.path());

    std::printf("Listing a drive of %d folders and %d files, %d ms added to every request, "
                "over TLS to a second process on loopback\n",
                kFolders, kFolders * kFilesPerFolder, kLatencyMs);
    std::printf("%-12s %9s %9s %14s   %s\n", "service", "requests", "seconds", "growth (MiB)",
                "outcome");
    for (const ServiceName& entry : kServices) {
        if (wanted.isEmpty() || wanted.contains(QLatin1StringView(entry.name)))
            measureService(self, folder.path(), entry);
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 4 && arguments.at(1) == u"--serve") {
        for (const ServiceName& entry : kServices) {
            if (arguments.at(3) == QLatin1StringView(entry.name))
                return serve(arguments.at(2), entry.service);
        }
        return 2;
    }
    if (!onlyLoopbackIsUp()) {
        std::fprintf(stderr,
                     "A network interface other than loopback is up; run this with "
                     "scripts/isolated bench_cloud_listing.\n");
        return 2;
    }
    return measureAll(QCoreApplication::applicationFilePath(), arguments.mid(1));
}
