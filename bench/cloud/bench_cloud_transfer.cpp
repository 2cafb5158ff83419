// Downloads and uploads one large file through the fake Dropbox server and compares the
// throughput with a plain HTTP transfer of the same bytes over loopback, with the peak
// memory of each run. Run it with scripts/isolated.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <functional>

#include "platform/cloud/CloudClientFactory.h"
#include "platform/cloud/CloudError.h"
#include "platform/cloud/TokenFile.h"
#include "platform/lan/LanNetwork.h"
#include "tests/fakes/cloud/FakeDropboxServer.h"

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kFileSize = 256 * kMiB;

// Peak resident memory (VmHWM) in KiB, and a reset of it for the next run.
qint64 peakMemoryKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

bool resetPeakMemory() {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

bool writeSample(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    QByteArray block(4 * kMiB, Qt::Uninitialized);
    quint32 state = 12345;
    for (qint64 written = 0; written < kFileSize; written += block.size()) {
        for (char& byte : block) {
            state = state * 1664525u + 1013904223u;
            byte = char(state >> 24);
        }
        if (file.write(block) != block.size()) return false;
    }
    return true;
}

QByteArray sha256Of(const QString& path) {
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
}

struct Run {
    double seconds = 0;
    qint64 peakKiB = 0;
};

Run measure(const std::function<void()>& transfer) {
    const bool reset = resetPeakMemory();
    QElapsedTimer clock;
    clock.start();
    transfer();
    Run run;
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.peakKiB = reset ? peakMemoryKiB() : -1;
    return run;
}

// A plain transfer with Qt's own networking: the body streamed from or to a file.
void plainTransfer(QNetworkAccessManager& manager, const QNetworkRequest& request, QFile* upload,
                   QFile* download) {
    QNetworkReply* reply = upload ? manager.post(request, upload) : manager.get(request);
    reply->setReadBufferSize(kMiB);
    QObject::connect(reply, &QNetworkReply::readyRead, [&] {
        const QByteArray data = reply->readAll();
        if (download && download->write(data) != data.size())
            qFatal("cannot write %s", qPrintable(download->fileName()));
    });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    if (reply->error() != QNetworkReply::NoError)
        qFatal("plain transfer failed: %s", qPrintable(reply->errorString()));
    reply->deleteLater();
}

void report(const char* what, const Run& cloud, const Run& plain) {
    const double sizeMiB = double(kFileSize) / kMiB;
    const double cloudRate = sizeMiB / cloud.seconds;
    const double plainRate = sizeMiB / plain.seconds;
    std::printf("%-9s %10.1f %10.1f %8.2f %14lld %14lld\n", what, cloudRate, plainRate,
                cloudRate / plainRate, cloud.peakKiB / 1024, plain.peakKiB / 1024);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (!onlyLoopbackIsUp()) {
        std::fprintf(stderr,
                     "A network interface other than loopback is up; run this with "
                     "scripts/isolated bench_cloud_transfer.\n");
        return 2;
    }
    QTemporaryDir folder;
    const QString sample = folder.filePath(QStringLiteral("sample.bin"));
    if (!folder.isValid() || !writeSample(sample)) {
        std::fprintf(stderr, "Cannot write the sample file in %s.\n", qPrintable(folder.path()));
        return 1;
    }

    // The servers answer on a thread of their own, as a real server would.
    QThread serverThread;
    QObject serverSide;
    serverSide.moveToThread(&serverThread);
    serverThread.start();
    FakeDropboxServer* dropbox = nullptr;
    FakeHttpServer* plain = nullptr;
    qint64 received = 0;
    FakeCloudServer::Grant grant;
    QString sampleId;
    QMetaObject::invokeMethod(
        &serverSide,
        [&] {
            dropbox = new FakeDropboxServer;
            plain = new FakeHttpServer([&](const FakeHttpRequest& request) {
                if (request.method == "GET") return FakeHttpResponse::file(sample);
                received = QFileInfo(request.bodyFile).size();
                return FakeHttpResponse::text(200, "stored");
            });
            if (!dropbox->listen() || !plain->listen())
                qFatal("the servers cannot listen on 127.0.0.1");
            sampleId = dropbox->drive().addFileAt(dropbox->drive().rootId(),
                                                  QStringLiteral("sample.bin"), sample);
            grant = dropbox->grantTokens();
        },
        Qt::BlockingQueuedConnection);

    CloudConfig config = defaultCloudConfig(CloudService::Dropbox);
    config.appKey = dropbox->clientId();
    config.appSecret = dropbox->clientSecret();
    config.authUrl = dropbox->authUrl();
    config.tokenUrl = dropbox->tokenUrl();
    config.apiUrl = dropbox->apiUrl();
    config.contentUrl = dropbox->contentUrl();
    config.tokenFile = folder.filePath(QStringLiteral("dropbox.ini"));
    writeTokenFile(config.tokenFile, cloudTokenSection(config.service),
                   {grant.accessToken, grant.refreshToken, {}});
    const auto client = createCloudClient(config);
    client->loadTokens();

    const QString downloaded = folder.filePath(QStringLiteral("downloaded.bin"));
    QNetworkAccessManager manager;
    std::printf("Transfer of %lld MiB over loopback (throughput in MiB/s, peak memory in MiB)\n",
                kFileSize / kMiB);
    std::printf("%-9s %10s %10s %8s %14s %14s\n", "", "cloud", "plain", "ratio", "cloud peak",
                "plain peak");
    try {
        client->getDriveInfo();
        const CloudItem item = client->items().front();
        const Run cloudDown = measure([&] { client->download(item, downloaded); });
        if (sha256Of(downloaded) != sha256Of(sample))
            qFatal("the downloaded file differs from the original");
        const QString plainDownloaded = folder.filePath(QStringLiteral("plain-downloaded.bin"));
        const Run plainDown = measure([&] {
            QFile out(plainDownloaded);
            if (!out.open(QIODevice::WriteOnly))
                qFatal("cannot write %s", qPrintable(plainDownloaded));
            plainTransfer(manager, QNetworkRequest(plain->baseUrl()), nullptr, &out);
        });
        QFile::remove(plainDownloaded);
        report("download", cloudDown, plainDown);

        const Run cloudUp = measure([&] { client->upload(nullptr, downloaded); });
        const Run plainUp = measure([&] {
            QFile in(sample);
            if (!in.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(sample));
            QNetworkRequest request(plain->baseUrl());
            request.setHeader(QNetworkRequest::ContentTypeHeader,
                              QByteArrayLiteral("application/octet-stream"));
            plainTransfer(manager, request, &in, nullptr);
        });
        report("upload", cloudUp, plainUp);
        if (received != kFileSize) qFatal("the plain upload arrived incomplete");
    } catch (const CloudError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }

    QMetaObject::invokeMethod(
        &serverSide,
        [&] {
            delete dropbox;
            delete plain;
            serverSide.moveToThread(QCoreApplication::instance()->thread());
        },
        Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();
    return 0;
}
