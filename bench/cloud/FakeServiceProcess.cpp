#include "bench/cloud/FakeServiceProcess.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>
#include <unistd.h>

#include <cstdio>

#include "platform/cloud/TokenFile.h"
#include "tests/fakes/cloud/FakeCloudServer.h"
#include "tests/fakes/mail/TestAuthority.h"

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

void writeAll(const QString& path, const QByteArray& data) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        qFatal("cannot write %s", qPrintable(path));
}

void issueServerIdentity(const QString& folder) {
    const TestAuthority authority;
    const PemIdentity identity = authority.issue({QStringLiteral("localhost")},
                                                 {QStringLiteral("127.0.0.1")});
    writeAll(folder + QStringLiteral("/server.crt"), identity.certificate);
    writeAll(folder + QStringLiteral("/server.key"), identity.key);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromData(authority.certificatePem()));
    QSslConfiguration::setDefaultConfiguration(tls);
}

QSslConfiguration servedTls(const QString& folder) {
    return fakeServerTls(readAll(folder + QStringLiteral("/server.crt")),
                         readAll(folder + QStringLiteral("/server.key")));
}

QJsonObject serviceHello(FakeCloudServer& fake) {
    const FakeCloudServer::Grant grant = fake.grantTokens();
    return {{QStringLiteral("auth"), fake.authUrl().toString()},
            {QStringLiteral("token"), fake.tokenUrl().toString()},
            {QStringLiteral("api"), fake.apiUrl().toString()},
            {QStringLiteral("content"), fake.contentUrl().toString()},
            {QStringLiteral("key"), fake.clientId()},
            {QStringLiteral("secret"), fake.clientSecret()},
            {QStringLiteral("access"), grant.accessToken},
            {QStringLiteral("refresh"), grant.refreshToken}};
}

void printJsonLine(const QJsonObject& object) {
    std::printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

int answerEachInputLine(const std::function<void()>& answer) {
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        const ssize_t size = ::read(0, buffer, sizeof buffer);
        if (size <= 0) {
            QCoreApplication::quit();
            return;
        }
        for (ssize_t i = 0; i < size; ++i) {
            if (buffer[i] == '\n') answer();
        }
    });
    return QCoreApplication::exec();
}

CloudConfig clientConfigFrom(const QJsonObject& hello, CloudService service, const QString& folder) {
    const auto text = [&](const char* key) { return hello.value(QLatin1StringView(key)).toString(); };
    CloudConfig config = defaultCloudConfig(service);
    config.appKey = text("key");
    config.appSecret = text("secret");
    config.authUrl = QUrl(text("auth"));
    config.tokenUrl = QUrl(text("token"));
    config.apiUrl = QUrl(text("api"));
    config.contentUrl = QUrl(text("content"));
    config.tokenFile = folder + u'/' + cloudTokenFileName(service);
    writeTokenFile(config.tokenFile, cloudTokenSection(service), {text("access"), text("refresh"), {}});
    return config;
}
