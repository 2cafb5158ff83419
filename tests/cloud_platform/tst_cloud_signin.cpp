#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include "platform/cloud/CloudClientFactory.h"
#include "platform/cloud/CloudError.h"
#include "platform/cloud/TokenFile.h"
#include "tests/cloud_platform/CloudTestSupport.h"

namespace {

QString queryValue(const QUrl& url, const char* key) {
    return QUrlQuery(url).queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded);
}

// Sends raw bytes to the redirect port and collects the answer until the connection closes
// (the listener runs on this thread, so the wait runs the event loop).
QByteArray rawExchange(quint16 port, const QByteArray& request) {
    QTcpSocket socket;
    QByteArray answer;
    QEventLoop loop;
    QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(request); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    socket.connectToHost(QHostAddress::LocalHost, port);
    loop.exec();
    return answer;
}

QStringList capturedLog;

void captureLog(QtMsgType, const QMessageLogContext&, const QString& message) {
    capturedLog << message;
}

}  // namespace

class TestCloudSignIn : public QObject {
    Q_OBJECT
private slots:
    void signsInThroughTheBrowser_data() { addServiceRows(); }
    void signsInThroughTheBrowser();
    void ignoresAnswerWithWrongState_data() { addServiceRows(); }
    void ignoresAnswerWithWrongState();
    void reportsRefusedSignIn();
    void closingCancelsTheSignIn();
    void redirectListenerAnswersOnlyTheRedirect();
    void busyRedirectPortIsReported();
    void testsRefreshesAndClearsTokens_data() { addServiceRows(); }
    void testsRefreshesAndClearsTokens();
    void refreshesExpiredTokenOnceAndReplays_data() { addServiceRows(); }
    void refreshesExpiredTokenOnceAndReplays();
    void failedRefreshAsksForSignIn_data() { addServiceRows(); }
    void failedRefreshAsksForSignIn();
    void clientWithoutKeyMakesNoRequest();
    void tokensNeverReachTheLog();
    void secretGoesOnlyWhereNeeded_data();
    void secretGoesOnlyWhereNeeded();
    void onlyTheRegisteredRedirectIsTaken_data();
    void onlyTheRegisteredRedirectIsTaken();
    void tokenRequestsFollowNoRedirect_data();
    void tokenRequestsFollowNoRedirect();
};

void TestCloudSignIn::signsInThroughTheBrowser() {
    QFETCH(CloudService, service);
    Rig rig(service);
    QStringList events;
    connect(rig.client.get(), &CloudClient::receivedAccessToken, this,
            [&] { events << QStringLiteral("token"); });
    connect(rig.client.get(), &CloudClient::authFormClosed, this,
            [&] { events << QStringLiteral("closed"); });

    rig.client->doAuth();
    QVERIFY(rig.client->isAuthorizing());
    const QString redirect = QStringLiteral("http://127.0.0.1:%1%2")
                                 .arg(rig.client->redirectPort())
                                 .arg(service == CloudService::GoogleDrive ? u"/" : u"");
    QCOMPARE(queryValue(rig.opened, "redirect_uri"), redirect);
    QVERIFY(queryValue(rig.opened, "state").size() >= 40);
    QCOMPARE(queryValue(rig.opened, "code_challenge_method").isEmpty(),
             service == CloudService::Box);
    if (service == CloudService::OneDrive)
        QCOMPARE(queryValue(rig.opened, "scope"), QStringLiteral("Files.ReadWrite offline_access"));

    const BrowserVisit visit = followSignIn(rig.opened);
    QCOMPARE(visit.status, 200);
    QVERIFY2(visit.page.contains("You are signed in"), visit.page.constData());
    QTRY_COMPARE(events, QStringList({QStringLiteral("token"), QStringLiteral("closed")}));
    QVERIFY(!rig.client->isAuthorizing());

    // The tokens are in the file at once, readable by the owner only.
    const CloudTokens saved = rig.savedTokens();
    QVERIFY(!saved.accessToken.isEmpty());
    QVERIFY(!saved.refreshToken.isEmpty());
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther;
    QVERIFY(!(QFile(rig.config.tokenFile).permissions() & others));
    QFile file(rig.config.tokenFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readLine().startsWith("[TOKENS]"), service != CloudService::OneDrive);
    QVERIFY(rig.client->testTokens());

    // The redirect port is closed again.
    QCOMPARE(httpGet(QUrl(redirect + QStringLiteral("?code=x&state=y"))).status, 0);
}

void TestCloudSignIn::ignoresAnswerWithWrongState() {
    QFETCH(CloudService, service);
    Rig rig(service);
    QSignalSpy tokens(rig.client.get(), &CloudClient::receivedAccessToken);
    QSignalSpy closed(rig.client.get(), &CloudClient::authFormClosed);
    rig.client->doAuth();

    const BrowserVisit forged = followSignIn(rig.opened, QStringLiteral("forged-state"));
    QCOMPARE(forged.status, 400);
    QCoreApplication::processEvents();
    QCOMPARE(tokens.count(), 0);
    QCOMPARE(closed.count(), 0);
    QVERIFY(rig.client->isAuthorizing());
    QVERIFY(!QFile::exists(rig.config.tokenFile));

    QCOMPARE(followSignIn(rig.opened).status, 200);
    QTRY_COMPARE(tokens.count(), 1);
    QCOMPARE(closed.count(), 1);
}

void TestCloudSignIn::reportsRefusedSignIn() {
    Rig rig(CloudService::Dropbox);
    rig.fake->setDenySignIn(true);
    QSignalSpy tokens(rig.client.get(), &CloudClient::receivedAccessToken);
    QSignalSpy failed(rig.client.get(), &CloudClient::authFailed);
    QSignalSpy closed(rig.client.get(), &CloudClient::authFormClosed);
    rig.client->doAuth();

    const BrowserVisit visit = followSignIn(rig.opened);
    QVERIFY(visit.page.contains("did not grant access"));
    QTRY_COMPARE(closed.count(), 1);
    QCOMPARE(failed.count(), 1);
    QVERIFY(failed.first().first().toString().contains(u"denied"));
    QCOMPARE(tokens.count(), 0);
    QVERIFY(!QFile::exists(rig.config.tokenFile));
}

void TestCloudSignIn::closingCancelsTheSignIn() {
    Rig rig(CloudService::GoogleDrive);
    QSignalSpy tokens(rig.client.get(), &CloudClient::receivedAccessToken);
    QSignalSpy closed(rig.client.get(), &CloudClient::authFormClosed);
    rig.client->doAuth();
    const QUrl abandoned = rig.opened;

    rig.client->cancelAuth();
    QCOMPARE(closed.count(), 1);
    QVERIFY(!rig.client->isAuthorizing());
    QCOMPARE(followSignIn(abandoned).status, 0);  // nobody listens any more
    rig.client->cancelAuth();
    QCOMPARE(closed.count(), 1);

    // A new sign-in works, and the old address is not accepted by it.
    rig.client->doAuth();
    QVERIFY(queryValue(rig.opened, "state") != queryValue(abandoned, "state"));
    QCOMPARE(followSignIn(rig.opened).status, 200);
    QTRY_COMPARE(tokens.count(), 1);
    QCOMPARE(closed.count(), 2);
}

void TestCloudSignIn::redirectListenerAnswersOnlyTheRedirect() {
    Rig rig(CloudService::Box);
    QSignalSpy closed(rig.client.get(), &CloudClient::authFormClosed);
    rig.client->doAuth();
    const quint16 port = rig.client->redirectPort();

    QVERIFY(rawExchange(port, QByteArray(20000, 'a')).isEmpty());  // dropped
    QVERIFY(rawExchange(port, "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n")
                .startsWith("HTTP/1.1 404"));
    QVERIFY(rawExchange(port, "POST /?code=a&state=b HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 404"));
    QCoreApplication::processEvents();
    QCOMPARE(closed.count(), 0);
    QVERIFY(rig.client->isAuthorizing());

    QCOMPARE(followSignIn(rig.opened).status, 200);
    QTRY_COMPARE(closed.count(), 1);
}

void TestCloudSignIn::busyRedirectPortIsReported() {
    QTcpServer occupant;
    QVERIFY(occupant.listen(QHostAddress::LocalHost, 0));
    Rig rig(CloudService::Dropbox);
    CloudConfig config = rig.config;
    config.redirectPort = occupant.serverPort();
    auto client = createCloudClient(config);
    client->setUrlOpener([](const QUrl&) { return true; });
    const QString error = cloudErrorOf([&] { client->doAuth(); });
    QVERIFY2(error.contains(QString::number(config.redirectPort)), qPrintable(error));
    QVERIFY(!client->isAuthorizing());
}

void TestCloudSignIn::testsRefreshesAndClearsTokens() {
    QFETCH(CloudService, service);
    Rig rig(service);
    const FakeCloudServer::Grant grant = rig.seedTokens();
    QVERIFY(rig.client->testTokens());

    rig.fake->expireAccessTokens();
    QVERIFY(!rig.client->testTokens());
    QCOMPARE(rig.fake->refreshGrants(), 0);  // a test never refreshes by itself
    QVERIFY(rig.client->refreshAccess());
    QVERIFY(rig.client->testTokens());

    const CloudTokens saved = rig.savedTokens();
    QVERIFY(saved.accessToken != grant.accessToken);
    QVERIFY(saved.expiresAt > QDateTime::currentDateTimeUtc());
    const bool rotates = service == CloudService::Box || service == CloudService::OneDrive;
    QCOMPARE(saved.refreshToken != grant.refreshToken, rotates);

    // What the file holds works for the next run: the rotated refresh token included.
    auto nextRun = createCloudClient(rig.config);
    nextRun->loadTokens();
    rig.fake->expireAccessTokens();
    QVERIFY(nextRun->refreshAccess());

    nextRun->clearTokens();
    QVERIFY(!QFile::exists(rig.config.tokenFile));
    rig.fake->clearRequests();
    QVERIFY(!nextRun->testTokens());
    QVERIFY(!nextRun->refreshAccess());
    QVERIFY(rig.fake->requests().isEmpty());
    nextRun->loadTokens();
    QVERIFY(!nextRun->hasTokens());
}

void TestCloudSignIn::refreshesExpiredTokenOnceAndReplays() {
    QFETCH(CloudService, service);
    Rig rig(service);
    rig.fake->drive().addFolder(rig.fake->drive().rootId(), QStringLiteral("Kept"));
    const FakeCloudServer::Grant grant = rig.seedTokens();
    rig.fake->expireAccessTokens();
    rig.fake->clearRequests();

    rig.client->getDriveInfo();
    QCOMPARE(rig.client->items().size(), size_t(1));
    QCOMPARE(rig.fake->refreshGrants(), 1);
    QCOMPARE(rig.fake->requestsTo(rig.fake->tokenUrl().path().toLatin1()).size(), 1);
    const CloudTokens saved = rig.savedTokens();
    QVERIFY(saved.accessToken != grant.accessToken);
    QVERIFY(!saved.refreshToken.isEmpty());
}

void TestCloudSignIn::failedRefreshAsksForSignIn() {
    QFETCH(CloudService, service);
    Rig rig(service);
    rig.seedTokens();
    rig.fake->expireAccessTokens();
    rig.fake->revokeRefreshTokens();
    rig.fake->clearRequests();

    QVERIFY_THROWS_EXCEPTION(CloudSignInRequired, rig.client->getDriveInfo());
    QCOMPARE(rig.fake->requestsTo(rig.fake->tokenUrl().path().toLatin1()).size(), 1);
    QVERIFY(!rig.client->refreshAccess());
}

void TestCloudSignIn::clientWithoutKeyMakesNoRequest() {
    Rig rig(CloudService::OneDrive);
    CloudConfig config = rig.config;
    config.appKey.clear();
    auto client = createCloudClient(config);
    writeTokenFile(config.tokenFile, {}, {QStringLiteral("a"), QStringLiteral("r"), {}});
    client->setUrlOpener([](const QUrl&) { return true; });

    QVERIFY(!client->hasAppKey());
    client->loadTokens();
    QVERIFY(!client->testTokens());
    QVERIFY(!client->refreshAccess());
    QVERIFY_THROWS_EXCEPTION(CloudError, client->doAuth());
    QVERIFY_THROWS_EXCEPTION(CloudError, client->getDriveInfo());
    QVERIFY(!client->isAuthorizing());
    QVERIFY(rig.fake->requests().isEmpty());
}

void TestCloudSignIn::tokensNeverReachTheLog() {
    Rig rig(CloudService::Box);
    QLoggingCategory::setFilterRules(QStringLiteral("cloud.*.debug=true"));
    capturedLog.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureLog);
    rig.client->doAuth();
    followSignIn(rig.opened);
    QTRY_VERIFY(!rig.client->isAuthorizing());
    const CloudTokens first = rig.savedTokens();
    rig.fake->expireAccessTokens();
    rig.client->getDriveInfo();
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());

    const CloudTokens second = rig.savedTokens();
    QVERIFY(!capturedLog.isEmpty());
    for (const QString& secret :
         {first.accessToken, first.refreshToken, second.accessToken, second.refreshToken,
          rig.config.appSecret, queryValue(rig.opened, "state")}) {
        for (const QString& line : std::as_const(capturedLog))
            QVERIFY2(!line.contains(secret), qPrintable(line));
    }
}

void TestCloudSignIn::secretGoesOnlyWhereNeeded_data() {
    QTest::addColumn<CloudService>("service");
    QTest::addColumn<bool>("secretSet");
    QTest::addColumn<bool>("secretSent");  // with both sign-in and refresh
    QTest::addColumn<bool>("signedIn");
    // Confidential registrations need the secret; public ones (PKCE) never send it, and a
    // "mobile and desktop" registration refuses one.
    QTest::newRow("Box") << CloudService::Box << true << true << true;
    QTest::newRow("Box without a secret") << CloudService::Box << false << false << false;
    QTest::newRow("GoogleDrive") << CloudService::GoogleDrive << true << true << true;
    QTest::newRow("Dropbox") << CloudService::Dropbox << true << false << true;
    QTest::newRow("OneDrive") << CloudService::OneDrive << true << false << true;
    QTest::newRow("OneDrive without a secret") << CloudService::OneDrive << false << false << true;
}

void TestCloudSignIn::secretGoesOnlyWhereNeeded() {
    QFETCH(CloudService, service);
    QFETCH(bool, secretSet);
    QFETCH(bool, secretSent);
    QFETCH(bool, signedIn);
    Rig rig(service);
    CloudConfig config = rig.config;
    if (!secretSet) config.appSecret.clear();
    auto client = createCloudClient(config);
    QUrl opened;
    client->setUrlOpener(notingBrowser(opened));
    QSignalSpy tokens(client.get(), &CloudClient::receivedAccessToken);
    QSignalSpy closed(client.get(), &CloudClient::authFormClosed);

    client->doAuth();
    followSignIn(opened);
    QTRY_COMPARE(closed.count(), 1);
    QCOMPARE(tokens.count(), signedIn ? 1 : 0);
    if (signedIn) {
        rig.fake->expireAccessTokens();
        QVERIFY(client->refreshAccess());
    }
    const QList<QUrlQuery> forms = rig.fake->tokenForms();
    QCOMPARE(forms.size(), signedIn ? 2 : 1);
    for (const QUrlQuery& form : forms)
        QCOMPARE(form.hasQueryItem(QStringLiteral("client_secret")), secretSent);
}

void TestCloudSignIn::onlyTheRegisteredRedirectIsTaken_data() {
    QTest::addColumn<CloudService>("service");
    QTest::newRow("Box") << CloudService::Box;
    QTest::newRow("Dropbox") << CloudService::Dropbox;
}

void TestCloudSignIn::onlyTheRegisteredRedirectIsTaken() {
    QFETCH(CloudService, service);
    Rig rig(service);
    CloudConfig config = rig.config;
    config.redirectPort = 0;  // any free port: not the registered address
    auto client = createCloudClient(config);
    QUrl opened;
    client->setUrlOpener(notingBrowser(opened));
    client->doAuth();
    const BrowserVisit refused = followSignIn(opened);
    QCOMPARE(refused.status, 400);
    client->cancelAuth();

    // The configured fixed port is the registered one.
    QSignalSpy tokens(rig.client.get(), &CloudClient::receivedAccessToken);
    rig.client->doAuth();
    QCOMPARE(rig.client->redirectPort(), rig.config.redirectPort);
    QCOMPARE(followSignIn(rig.opened).status, 200);
    QTRY_COMPARE(tokens.count(), 1);
}

void TestCloudSignIn::tokenRequestsFollowNoRedirect_data() {
    QTest::addColumn<CloudService>("service");
    QTest::addColumn<int>("status");
    for (const ServiceRow& row : kServiceRows)
        QTest::addRow("%s, 307", row.name) << row.service << 307;
    QTest::newRow("Dropbox, 308") << CloudService::Dropbox << 308;
    QTest::newRow("Box, 302") << CloudService::Box << 302;
}

void TestCloudSignIn::tokenRequestsFollowNoRedirect() {
    QFETCH(CloudService, service);
    QFETCH(int, status);
    QList<FakeHttpRequest> stolen;
    FakeHttpServer other([&](const FakeHttpRequest& request) {
        stolen << request;
        return FakeHttpResponse::json(200, {{QStringLiteral("access_token"), QStringLiteral("x")}});
    });
    QVERIFY(other.listen());
    Rig rig(service);
    const FakeCloudServer::Grant grant = rig.seedTokens();
    rig.fake->redirectTokenRequests(QUrl::fromEncoded(other.baseUrl().toEncoded() + "/token"),
                                    status);
    const QString name = rig.client->serviceName();

    // A refresh ...
    const QString refusal = cloudErrorOf([&] { rig.client->refreshAccess(); });
    QVERIFY2(refusal.startsWith(name) && refusal.contains(u"redirect"), qPrintable(refusal));
    QCOMPARE(rig.savedTokens().refreshToken, grant.refreshToken);

    // ... and the code of a sign-in.
    QSignalSpy failed(rig.client.get(), &CloudClient::authFailed);
    rig.client->doAuth();
    QVERIFY(followSignIn(rig.opened).page.contains("redirect"));
    QTRY_COMPARE(failed.count(), 1);
    QVERIFY(failed.first().first().toString().startsWith(name));

    QCOMPARE(stolen.size(), 0);
}

QTEST_MAIN(TestCloudSignIn)
#include "tst_cloud_signin.moc"
