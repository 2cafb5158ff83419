#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "platform/cloud/CloudClientFactory.h"
#include "platform/cloud/CloudConfig.h"
#include "platform/cloud/CloudError.h"
#include "platform/cloud/TokenFile.h"
#include "tests/cloud_platform/CloudTestSupport.h"

namespace {

QString writeIni(const QTemporaryDir& folder, const QByteArray& content) {
    return writeTestFile(folder, QStringLiteral("settings.ini"), content);
}

}  // namespace

class TestCloudSettings : public QObject {
    Q_OBJECT
private slots:
    void defaultsPerService_data();
    void defaultsPerService();
    void readsOneServiceSection();
    void refusesUnsafeAddresses_data();
    void refusesUnsafeAddresses();
    void emptyKeyMeansNoKey();
    void tokenFileRoundTrip_data();
    void tokenFileRoundTrip();
    void tokenFileIsReplacedWhole();
    void unreadableTokenFiles();
};

void TestCloudSettings::defaultsPerService_data() {
    QTest::addColumn<CloudService>("service");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("tokenFile");
    QTest::addColumn<QString>("tokenSection");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("host");
    QTest::newRow("Box") << CloudService::Box << "Box"
                         << "boxnetdrive.ini"
                         << "TOKENS" << 8888 << "api.box.com";
    QTest::newRow("Dropbox") << CloudService::Dropbox << "Dropbox"
                             << "dropbox.ini"
                             << "TOKENS" << 8888 << "api.dropboxapi.com";
    QTest::newRow("GoogleDrive") << CloudService::GoogleDrive << "GoogleDrive"
                                 << "gdrive.ini"
                                 << "TOKENS" << 8889 << "www.googleapis.com";
    QTest::newRow("OneDrive") << CloudService::OneDrive << "OneDrive"
                              << "skydrive.ini"
                              << "" << 0 << "graph.microsoft.com";
}

void TestCloudSettings::defaultsPerService() {
    QFETCH(CloudService, service);
    QFETCH(QString, section);
    QFETCH(QString, tokenFile);
    QFETCH(QString, tokenSection);
    QFETCH(int, port);
    QFETCH(QString, host);
    const CloudConfig config = defaultCloudConfig(service);
    QCOMPARE(cloudSettingsSection(service), section);
    QCOMPARE(cloudTokenFileName(service), tokenFile);
    QCOMPARE(cloudTokenSection(service), tokenSection);
    QCOMPARE(config.redirectPort, port);
    QCOMPARE(config.apiUrl.host(), host);
    for (const QUrl& url : {config.authUrl, config.tokenUrl, config.apiUrl, config.contentUrl})
        QCOMPARE(url.scheme(), QStringLiteral("https"));
    QVERIFY(config.appKey.isEmpty());
}

void TestCloudSettings::readsOneServiceSection() {
    QTemporaryDir folder;
    QSettings ini(writeIni(folder,
                           "[Dropbox]\nAppKey=abc123\nAppSecret=s3cret\n"
                           "ApiUrl=http://127.0.0.1:4567/2\nRedirectPort=9999\n"
                           "[Box]\nAppKey=other\n"),
                  QSettings::IniFormat);
    const CloudConfig config = readCloudConfig(ini, CloudService::Dropbox, folder.path());
    QCOMPARE(config.appKey, QStringLiteral("abc123"));
    QCOMPARE(config.appSecret, QStringLiteral("s3cret"));
    QCOMPARE(config.apiUrl, QUrl(QStringLiteral("http://127.0.0.1:4567/2")));
    QCOMPARE(config.contentUrl, defaultCloudConfig(CloudService::Dropbox).contentUrl);
    QCOMPARE(config.redirectPort, 9999);
    QCOMPARE(config.tokenFile, QDir(folder.path()).filePath(QStringLiteral("dropbox.ini")));
    QCOMPARE(readCloudConfig(ini, CloudService::GoogleDrive, folder.path()).appKey, QString());
}

void TestCloudSettings::refusesUnsafeAddresses_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("plain http to another host") << QByteArray("TokenUrl=http://example.org/t");
    QTest::newRow("not an address") << QByteArray("AuthUrl=nothing here");
    QTest::newRow("file scheme") << QByteArray("ContentUrl=file:///etc/passwd");
    QTest::newRow("port out of range") << QByteArray("RedirectPort=70000");
}

void TestCloudSettings::refusesUnsafeAddresses() {
    QFETCH(QByteArray, line);
    QTemporaryDir folder;
    QSettings ini(writeIni(folder, "[Box]\nAppKey=k\n" + line + '\n'), QSettings::IniFormat);
    QVERIFY_THROWS_EXCEPTION(CloudError, readCloudConfig(ini, CloudService::Box, folder.path()));
}

void TestCloudSettings::emptyKeyMeansNoKey() {
    QTemporaryDir folder;
    QSettings ini(writeIni(folder, "[GoogleDrive]\nAppKey=\n"), QSettings::IniFormat);
    const auto client =
        createCloudClient(readCloudConfig(ini, CloudService::GoogleDrive, folder.path()));
    QVERIFY(!client->hasAppKey());
    QCOMPARE(client->serviceName(), QStringLiteral("Google Drive"));
}

void TestCloudSettings::tokenFileRoundTrip_data() {
    QTest::addColumn<QString>("section");
    QTest::newRow("in a section") << QStringLiteral("TOKENS");
    QTest::newRow("without a section") << QString();
}

void TestCloudSettings::tokenFileRoundTrip() {
    QFETCH(QString, section);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("tokens.ini"));
    const CloudTokens tokens{QStringLiteral("ya29.a0+b/c=="), QStringLiteral("1//0g-x_y%z\nq"),
                             QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5), Qt::UTC)};
    writeTokenFile(path, section, tokens);

    const CloudTokens read = readTokenFile(path, section);
    QCOMPARE(read.accessToken, tokens.accessToken);
    QCOMPARE(read.refreshToken, tokens.refreshToken);
    QCOMPARE(read.expiresAt, tokens.expiresAt);
    QCOMPARE(QFile(path).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QVERIFY(readTokenFile(path, QStringLiteral("OTHER")).isEmpty());
    QVERIFY(readTokenFile(folder.filePath(QStringLiteral("missing.ini")), section).isEmpty());
}

void TestCloudSettings::tokenFileIsReplacedWhole() {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("tokens.ini"));
    {
        QFile loose(path);
        QVERIFY(loose.open(QIODevice::WriteOnly));
        loose.write("[TOKENS]\nAccessToken=old\nRefreshToken=old\n");
        QVERIFY(loose.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                     QFileDevice::ReadOther));
    }
    writeTokenFile(path, QStringLiteral("TOKENS"), {QStringLiteral("new"), QString(), {}});
    const CloudTokens read = readTokenFile(path, QStringLiteral("TOKENS"));
    QCOMPARE(read.accessToken, QStringLiteral("new"));
    QCOMPARE(read.refreshToken, QString());
    QVERIFY(!(QFile(path).permissions() & QFileDevice::ReadOther));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("tokens.ini")});

    removeTokenFile(path);
    QVERIFY(!QFile::exists(path));
    removeTokenFile(path);  // already gone: fine
}

void TestCloudSettings::unreadableTokenFiles() {
    QTemporaryDir folder;
    const QString huge = folder.filePath(QStringLiteral("huge.ini"));
    QFile file(huge);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(200 * 1024, 'x'));
    file.close();
    QVERIFY_THROWS_EXCEPTION(CloudError, readTokenFile(huge, QStringLiteral("TOKENS")));
    QVERIFY_THROWS_EXCEPTION(CloudError,
                             writeTokenFile(folder.filePath(QStringLiteral("no/such/folder/t.ini")),
                                            QStringLiteral("TOKENS"), {}));
    QVERIFY_THROWS_EXCEPTION(CloudError, readTokenFile(folder.path(), QStringLiteral("TOKENS")));
}

QTEST_MAIN(TestCloudSettings)
#include "tst_cloud_settings.moc"
