// Downloads and uploads 256 MiB through the cloud layer (the Dropbox client) against the fake
// Dropbox service served over TLS from a second process (HTTP/2 offered, as the real hosts do),
// and compares the throughput with a plain HTTP client moving the same bytes over TLS to the
// same process in the same run, in rounds that alternate the two. Prints each round and the
// medians, the protocol each side used and the client's peak memory growth. Run it with
// scripts/isolated bench_cloud_transfer [rounds].

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>
#include <functional>

#include "bench/Median.h"
#include "bench/cloud/FakeServiceProcess.h"
#include "harness/ProcessMemory.h"
#include "platform/cloud/CloudClientFactory.h"
#include "platform/cloud/CloudError.h"
#include "platform/lan/LanNetwork.h"
#include "tests/fakes/cloud/FakeDropboxServer.h"

namespace {

using bench::median;

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kFileSize = 256 * kMiB;


// --- the server process ---------------------------------------------------------------------

// Requests counted by the protocol they came over.
struct ProtocolCount {
    int http1 = 0;
    int http2 = 0;

    void add(bool http2Used) { ++(http2Used ? http2 : http1); }
    QString text() const {
        if (http1 == 0 && http2 == 0) return QStringLiteral("none");
        return http1 == 0   ? QStringLiteral("HTTP/2")
               : http2 == 0 ? QStringLiteral("HTTP/1.1")
                            : QStringLiteral("HTTP/2 %1, HTTP/1.1 %2").arg(http2).arg(http1);
    }
};

// Serves the fake Dropbox and a plain endpoint over TLS with the identity in `folder`, prints
// their addresses and a token as one JSON line, and ends when its input closes. For each line
// on its input it prints the protocols its two servers were reached by since the last one.
int serve(const QString& folder, const QString& sample) {
    const QSslConfiguration tls = servedTls(folder);

    FakeDropboxServer dropbox;
    dropbox.setTls(tls, FakeHttp2::Offered);
    qint64 received = 0;
    ProtocolCount plainProtocols;
    FakeHttpServer plain([&](const FakeHttpRequest& request) {
        plainProtocols.add(request.http2);
        if (request.method == "GET") return FakeHttpResponse::file(sample);
        received = request.bodySize;
        return FakeHttpResponse::text(200, QByteArray::number(received));
    });
    plain.setTls(tls, FakeHttp2::Offered);
    if (!dropbox.listen() || !plain.listen()) qFatal("the servers cannot listen on 127.0.0.1");
    dropbox.drive().addFileAt(dropbox.drive().rootId(), QStringLiteral("sample.bin"), sample);
    QJsonObject hello = serviceHello(dropbox);
    hello.insert(QStringLiteral("plain"), plain.baseUrl().toString());
    printJsonLine(hello);
    return answerEachInputLine([&] {
        ProtocolCount cloudProtocols;
        for (const FakeRequestRecord& request : dropbox.requests()) cloudProtocols.add(request.http2);
        dropbox.clearRequests();
        printJsonLine({{QStringLiteral("cloud"), cloudProtocols.text()},
                       {QStringLiteral("plain"), plainProtocols.text()}});
        plainProtocols = {};
    });
}

// --- the client process ---------------------------------------------------------------------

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
    qint64 growthKiB = 0;  // peak resident memory above the start of the run
};

Run measure(const std::function<void()>& transfer) {
    const bool reset = resetPeakMemory();
    const qint64 before = memoryKiB("VmRSS");
    QElapsedTimer clock;
    clock.start();
    transfer();
    Run run;
    run.seconds = clock.nsecsElapsed() / 1e9;
    run.growthKiB = reset ? memoryKiB("VmHWM") - before : -1;
    return run;
}

// A plain transfer with Qt's own networking: the body streamed from or to a file. `http2`
// tells whether Qt negotiated HTTP/2 for it.
QByteArray plainTransfer(QNetworkAccessManager& manager, const QNetworkRequest& request,
                         QFile* upload, QFile* download, bool* http2) {
    QNetworkReply* reply = upload ? manager.post(request, upload) : manager.get(request);
    reply->setReadBufferSize(kMiB);
    QByteArray answer;
    QObject::connect(reply, &QNetworkReply::readyRead, [&] {
        const QByteArray data = reply->readAll();
        if (!download) {
            answer += data;
        } else if (download->write(data) != data.size()) {
            qFatal("cannot write %s", qPrintable(download->fileName()));
        }
    });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    if (reply->error() != QNetworkReply::NoError)
        qFatal("plain transfer failed: %s", qPrintable(reply->errorString()));
    *http2 = reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool();
    reply->deleteLater();
    return answer;
}

// The protocols the server saw since it was last asked.
QJsonObject askProtocols(QProcess& server) {
    server.write("\n");
    if (!server.waitForReadyRead(10000)) qFatal("the server process does not answer");
    return QJsonDocument::fromJson(server.readLine()).object();
}

// One direction's figures: each round's cloud and plain runs, and the protocols used.
struct Direction {
    explicit Direction(const char* what) : name(what) {}

    const char* name;
    std::vector<Run> cloud;
    std::vector<Run> plain;
    QJsonObject protocols;
    bool plainClientHttp2 = false;
};

double rateOf(const Run& run) { return double(kFileSize) / kMiB / run.seconds; }

void printLine(const char* what, double cloudRate, double plainRate, double ratio,
               qint64 cloudGrowthKiB, qint64 plainGrowthKiB, const QString& protocols) {
    std::printf("%-16s %10.1f %10.1f %8.2f %16lld %16lld   %s\n", what, cloudRate, plainRate, ratio,
                cloudGrowthKiB / 1024, plainGrowthKiB / 1024, qPrintable(protocols));
}

// A line per round, then the medians (the ratio's median is of the rounds' ratios) and the
// largest memory growth of any round.
void report(const Direction& d) {
    std::vector<double> cloudRates, plainRates, ratios;
    qint64 cloudGrowth = 0, plainGrowth = 0;
    for (size_t round = 0; round < d.cloud.size(); ++round) {
        cloudRates.push_back(rateOf(d.cloud[round]));
        plainRates.push_back(rateOf(d.plain[round]));
        ratios.push_back(cloudRates.back() / plainRates.back());
        cloudGrowth = std::max(cloudGrowth, d.cloud[round].growthKiB);
        plainGrowth = std::max(plainGrowth, d.plain[round].growthKiB);
        const QByteArray what = QByteArray(d.name) + " round " + QByteArray::number(round + 1);
        printLine(what.constData(), cloudRates.back(), plainRates.back(), ratios.back(),
                  d.cloud[round].growthKiB, d.plain[round].growthKiB, QString());
    }
    const QString protocols = QStringLiteral("%1 / %2 (client: %3)")
                                  .arg(d.protocols.value(u"cloud").toString(),
                                       d.protocols.value(u"plain").toString(),
                                       QLatin1String(d.plainClientHttp2 ? "HTTP/2" : "HTTP/1.1"));
    const QByteArray what = QByteArray(d.name) + " median";
    printLine(what.constData(), median(cloudRates), median(plainRates), median(ratios),
              cloudGrowth, plainGrowth, protocols);
}

int measureAll(const QString& self, int rounds) {
    QTemporaryDir folder;
    const QString sample = folder.filePath(QStringLiteral("sample.bin"));
    if (!folder.isValid() || !writeSample(sample)) {
        std::fprintf(stderr, "Cannot write the sample file in %s.\n", qPrintable(folder.path()));
        return 1;
    }
    issueServerIdentity(folder.path());

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The server keeps what it receives in memory where it can, so that its disk writes do
    // not set the pace of the client being measured.
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), QStringLiteral("/dev/shm"));
        server.setProcessEnvironment(environment);
    }
    server.start(self, {QStringLiteral("--serve"), folder.path(), sample});
    if (!server.waitForStarted() || !server.waitForReadyRead(30000)) {
        std::fprintf(stderr, "The server process did not start.\n");
        return 1;
    }
    const QJsonObject hello = QJsonDocument::fromJson(server.readLine()).object();
    const auto address = [&](const char* key) {
        return QUrl(hello.value(QLatin1StringView(key)).toString());
    };

    const auto client = createCloudClient(clientConfigFrom(hello, CloudService::Dropbox, folder.path()));
    client->loadTokens();

    const QString downloaded = folder.filePath(QStringLiteral("downloaded.bin"));
    QNetworkAccessManager manager;
    std::printf("Transfer of %lld MiB over TLS to a second process on loopback (throughput in "
                "MiB/s, memory growth in MiB)\n",
                kFileSize / kMiB);
    std::printf("%-16s %10s %10s %8s %16s %16s   %s\n", "", "cloud", "plain", "ratio",
                "cloud growth", "plain growth", "protocol cloud / plain (as the server saw them)");
    int result = 0;
    try {
        client->getDriveInfo();
        askProtocols(server);
        const CloudItem item = client->items().front();
        const QString plainDownloaded = folder.filePath(QStringLiteral("plain-downloaded.bin"));
        const QByteArray sampleDigest = sha256Of(sample);
        Direction down("download");
        Direction up("upload");
        // Rounds alternate the two clients, so a busy spell of the machine hits both alike.
        for (int round = 1; round <= rounds; ++round) {
            down.plain.push_back(measure([&] {
                QFile out(plainDownloaded);
                if (!out.open(QIODevice::WriteOnly))
                    qFatal("cannot write %s", qPrintable(plainDownloaded));
                plainTransfer(manager, QNetworkRequest(address("plain")), nullptr, &out,
                              &down.plainClientHttp2);
            }));
            QFile::remove(plainDownloaded);
            down.cloud.push_back(measure([&] { client->download(item, downloaded); }));
            if (sha256Of(downloaded) != sampleDigest)
                qFatal("the downloaded file differs from the original");
            down.protocols = askProtocols(server);

            up.plain.push_back(measure([&] {
                QFile in(sample);
                if (!in.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(sample));
                QNetworkRequest request(address("plain"));
                request.setHeader(QNetworkRequest::ContentTypeHeader,
                                  QByteArrayLiteral("application/octet-stream"));
                if (plainTransfer(manager, request, &in, nullptr, &up.plainClientHttp2)
                        .toLongLong() != kFileSize)
                    qFatal("the plain upload arrived incomplete");
            }));
            // Each round uploads under a new name: the service never replaces a file.
            const QString toUpload = folder.filePath(QStringLiteral("upload-%1.bin").arg(round));
            if (!QFile::rename(downloaded, toUpload)) qFatal("cannot rename %s", qPrintable(downloaded));
            CloudItem uploaded;
            up.cloud.push_back(measure([&] { uploaded = client->upload(nullptr, toUpload); }));
            client->deleteItem(uploaded);  // the server keeps only one copy at a time
            if (!QFile::rename(toUpload, downloaded)) qFatal("cannot rename %s", qPrintable(toUpload));
            up.protocols = askProtocols(server);
        }
        report(down);
        report(up);
    } catch (const CloudError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        result = 1;
    }
    server.closeWriteChannel();
    if (!server.waitForFinished(10000)) server.kill();
    return result;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 4 && arguments.at(1) == u"--serve")
        return serve(arguments.at(2), arguments.at(3));
    if (!onlyLoopbackIsUp()) {
        std::fprintf(stderr,
                     "A network interface other than loopback is up; run this with "
                     "scripts/isolated bench_cloud_transfer.\n");
        return 2;
    }
    const int rounds = arguments.size() == 2 ? arguments.at(1).toInt() : 5;
    if (rounds < 1) {
        std::fprintf(stderr, "Usage: bench_cloud_transfer [rounds, 5 unless given]\n");
        return 2;
    }
    return measureAll(QCoreApplication::applicationFilePath(), rounds);
}
