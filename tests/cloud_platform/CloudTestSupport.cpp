#include "tests/cloud_platform/CloudTestSupport.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include "platform/cloud/CloudError.h"
#include "tests/fakes/cloud/FakeBoxServer.h"
#include "tests/fakes/cloud/FakeDropboxServer.h"
#include "tests/fakes/cloud/FakeGoogleDriveServer.h"
#include "tests/fakes/cloud/FakeOneDriveServer.h"

std::unique_ptr<FakeCloudServer> startFake(CloudService service, const QSslConfiguration* tls,
                                           FakeHttp2 http2) {
    std::unique_ptr<FakeCloudServer> fake;
    switch (service) {
        case CloudService::Box:
            fake = std::make_unique<FakeBoxServer>();
            break;
        case CloudService::Dropbox:
            fake = std::make_unique<FakeDropboxServer>();
            break;
        case CloudService::GoogleDrive:
            fake = std::make_unique<FakeGoogleDriveServer>();
            break;
        case CloudService::OneDrive:
            fake = std::make_unique<FakeOneDriveServer>();
            break;
    }
    if (tls) fake->setTls(*tls, http2);
    if (!fake->listen()) qFatal("the fake cannot listen on 127.0.0.1");
    return fake;
}

TrustedTestTls::TrustedTestTls() : previous_(QSslConfiguration::defaultConfiguration()) {
    const PemIdentity identity = authority_.issue({QStringLiteral("localhost")},
                                                  {QStringLiteral("127.0.0.1")});
    server = fakeServerTls(identity.certificate, identity.key);
    QSslConfiguration client = previous_;
    client.setCaCertificates(QSslCertificate::fromData(authority_.certificatePem()));
    QSslConfiguration::setDefaultConfiguration(client);
}

TrustedTestTls::~TrustedTestTls() { QSslConfiguration::setDefaultConfiguration(previous_); }

CloudConfig fakeConfig(CloudService service, const FakeCloudServer& fake, const QString& folder) {
    CloudConfig config = defaultCloudConfig(service);
    config.appKey = fake.clientId();
    config.appSecret = fake.clientSecret();
    config.tokenFile = QDir(folder).filePath(cloudTokenFileName(service));
    config.authUrl = fake.authUrl();
    config.tokenUrl = fake.tokenUrl();
    config.apiUrl = fake.apiUrl();
    config.contentUrl = fake.contentUrl();
    config.redirectPort = 0;
    config.retry = {4, 1, 50};
    config.transferTimeoutMs = 10000;
    config.largeFileThreshold = 1024 * 1024;
    config.chunkSize = 640 * 1024;
    return config;
}

void addServiceRows() {
    QTest::addColumn<CloudService>("service");
    for (const ServiceRow& row : kServiceRows) QTest::newRow(row.name) << row.service;
}

void addServiceRows(const char* flag, const char* whenFalse, const char* whenTrue) {
    QTest::addColumn<CloudService>("service");
    QTest::addColumn<bool>(flag);
    for (const ServiceRow& row : kServiceRows) {
        QTest::addRow("%s, %s", row.name, whenFalse) << row.service << false;
        QTest::addRow("%s, %s", row.name, whenTrue) << row.service << true;
    }
}

CloudClient::UrlOpener notingBrowser(QUrl& opened) {
    return [&opened](const QUrl& url) {
        opened = url;
        return true;
    };
}

QString cloudErrorOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const CloudError& error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("no error was raised");
}

QByteArray testBytes(qint64 size, int seed) {
    QByteArray data(size, Qt::Uninitialized);
    quint32 state = 2654435761u * quint32(seed);
    for (char& byte : data) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    return data;
}

QByteArray readLocalFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString writeTestFile(const QTemporaryDir& folder, const QString& name, const QByteArray& content) {
    const QString path = folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write the test file %s", qPrintable(path));
    return path;
}

BrowserVisit httpGet(const QUrl& url) {
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(10000);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    BrowserVisit visit;
    visit.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    visit.page = reply->readAll();
    if (visit.status == 302) visit.page = reply->rawHeader("Location");
    return visit;
}

BrowserVisit followSignIn(const QUrl& authorizationUrl, const QString& state) {
    const BrowserVisit consent = httpGet(authorizationUrl);
    if (consent.status != 302) return consent;
    QUrl back = QUrl::fromEncoded(consent.page);
    if (!state.isEmpty()) {
        QUrlQuery query(back);
        query.removeAllQueryItems(QStringLiteral("state"));
        query.addQueryItem(QStringLiteral("state"), state);
        back.setQuery(query);
    }
    return httpGet(back);
}

quint16 freeLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) qFatal("no free port on 127.0.0.1");
    return probe.serverPort();
}

Rig::Rig(CloudService service, const QSslConfiguration* tls, FakeHttp2 http2)
    : service(service),
      fake(startFake(service, tls, http2)),
      config(fakeConfig(service, *fake, folder.path())) {
    // Box and Dropbox take only the registered redirect address, with its fixed port.
    if (service == CloudService::Box || service == CloudService::Dropbox) {
        config.redirectPort = freeLoopbackPort();
        fake->setRegisteredRedirect(QStringLiteral("http://127.0.0.1:%1").arg(config.redirectPort));
    }
    client = createCloudClient(config);
    client->setUrlOpener(notingBrowser(opened));
}

CloudTokens Rig::savedTokens() const {
    return readTokenFile(config.tokenFile, cloudTokenSection(service));
}

FakeCloudServer::Grant Rig::seedTokens() {
    const FakeCloudServer::Grant grant = fake->grantTokens();
    writeTokenFile(config.tokenFile, cloudTokenSection(service),
                   {grant.accessToken, grant.refreshToken, {}});
    client->loadTokens();
    return grant;
}
