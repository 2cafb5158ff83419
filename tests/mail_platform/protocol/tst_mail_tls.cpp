// TLS and TCP behaviour of the socket streams: certificate and host name
// checks, what a failure says, and the bounds on waiting.
#include "platform/mail/protocol/ByteStream.h"
#include "platform/mail/protocol/MailError.h"
#include "tests/fakes/mail/FakeLineServer.h"
#include "tests/fakes/mail/TestAuthority.h"

#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

// Each slot starts a FakeLineServer on a local port and opens a stream through
// socketStreamFactory. Failures are told apart by the text of MailError::what().
class TestMailTls : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void certificateChecks_data();
    void certificateChecks();
    void unreadableAuthorityFile();
    void serverThatSpeaksNoTls();
    void silentServerTimesOut();
    void refusedConnection();

private:
    StreamOptions options(quint16 port, const QString& host) const;

    // The temporary directory holds ca.pem for the lifetime of the test object; initTestCase sets
    // m_caFile before any slot runs.
    QTemporaryDir m_dir;
    TestAuthority m_authority;
    QString m_caFile;
};

void TestMailTls::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_caFile = m_dir.filePath(QStringLiteral("ca.pem"));
    m_authority.writeCertificate(m_caFile);
}

StreamOptions TestMailTls::options(quint16 port, const QString& host) const
{
    // The options turn TLS on, trust the authority file in m_caFile, and allow 5 s, like the 200
    // ms that silentServerTimesOut reports as 0.2 seconds.
    return { host, port, true, m_caFile, 5s };
}

void TestMailTls::certificateChecks_data()
{
    QTest::addColumn<QString>("certificateKind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("trustAuthority");
    QTest::addColumn<QString>("error"); // empty: the connection is accepted

    const QString localhost = QStringLiteral("localhost");
    const QString loopback = QStringLiteral("127.0.0.1");
    QTest::newRow("trusted, host name matches") << QStringLiteral("dns") << localhost << true << QString();
    QTest::newRow("trusted, address matches") << QStringLiteral("ip") << loopback << true << QString();
    QTest::newRow("trusted, other host name")
        << QStringLiteral("other") << localhost << true << QStringLiteral("certificate verify failed: hostname mismatch");
    QTest::newRow("trusted, name given for an address")
        << QStringLiteral("dns") << loopback << true << QStringLiteral("certificate verify failed: IP address mismatch");
    QTest::newRow("self-signed") << QStringLiteral("self") << localhost << true
                                 << QStringLiteral("certificate verify failed: self-signed certificate");
    QTest::newRow("authority not trusted (system store only)")
        << QStringLiteral("dns") << localhost << false
        << QStringLiteral("certificate verify failed: unable to get local issuer certificate");
}

void TestMailTls::certificateChecks()
{
    QFETCH(QString, certificateKind);
    QFETCH(QString, host);
    QFETCH(bool, trustAuthority);
    QFETCH(QString, error);

    const QString localhost = QStringLiteral("localhost");
    // Every kind except "self" is issued by m_authority. "ip" passes an empty name list and the
    // address in the second list; any unknown kind falls back to localhost.
    const PemIdentity identity = certificateKind == QLatin1String("self") ? TestAuthority::selfSigned(localhost)
        : certificateKind == QLatin1String("ip")                          ? m_authority.issue({}, { QStringLiteral("127.0.0.1") })
        : certificateKind == QLatin1String("other")                       ? m_authority.issue({ QStringLiteral("mail.example") })
                                                                          : m_authority.issue({ localhost });
    // The server greets once over implicit TLS. The client can read that line only if the
    // handshake succeeded.
    FakeLineServer server([](FakeSession& s) { s.send("+OK secure\r\n"); }, identity, FakeLineServer::Tls::Implicit);

    StreamOptions secure = options(server.port(), host);
    if (!trustAuthority)
        secure.caFile.clear();
    try {
        const auto stream = socketStreamFactory()->open(secure);
        // Getting here means the handshake passed, which only the rows with an empty error allow.
        QVERIFY2(error.isEmpty(), "the certificate was accepted");
        QVERIFY(stream->isEncrypted());
        char buffer[64];
        QCOMPARE(QByteArray(buffer, stream->read(buffer, sizeof buffer)), QByteArray("+OK secure\r\n"));
        QVERIFY2(server.finish(), qPrintable(server.failure()));
    } catch (const MailError& failure) {
        QVERIFY2(!error.isEmpty(), failure.what());
        QVERIFY2(QString::fromUtf8(failure.what()).contains(error), failure.what());
        // The failure must also name host:port, such as localhost followed by the server's port,
        // so the message points at the server that failed.
        QVERIFY2(QString::fromUtf8(failure.what()).contains(QStringLiteral("%1:%2").arg(host).arg(server.port())),
                 failure.what());
    }
}

void TestMailTls::unreadableAuthorityFile()
{
    FakeLineServer server([](FakeSession&) {}, m_authority.issue({ QStringLiteral("localhost") }),
                          FakeLineServer::Tls::Implicit);
    StreamOptions secure = options(server.port(), QStringLiteral("localhost"));
    // This path lies in the temporary directory but is never written.
    secure.caFile = m_dir.filePath(QStringLiteral("missing.pem"));
    try {
        socketStreamFactory()->open(secure);
        QFAIL("a missing authority file went unnoticed");
    } catch (const MailError& error) {
        QVERIFY2(QByteArray(error.what()).contains("Could not read the trusted certificate file"), error.what());
    }
}

void TestMailTls::serverThatSpeaksNoTls()
{
    // A plain-text greeting reaches a client that expects implicit TLS, so the handshake reads
    // those bytes and must fail.
    FakeLineServer server([](FakeSession& s) {
        s.send("+OK plain text greeting, no TLS here\r\n");
        s.clientClosed();
    });
    QVERIFY_THROWS_EXCEPTION(MailError, socketStreamFactory()->open(options(server.port(), QStringLiteral("127.0.0.1"))));
}

void TestMailTls::silentServerTimesOut()
{
    // The server accepts and sends nothing until the client closes. With a plain stream and a 200
    // ms limit, the read must fail and report the limit as 0.2 seconds.
    FakeLineServer server([](FakeSession& s) { s.clientClosed(); });
    StreamOptions plain { QStringLiteral("127.0.0.1"), server.port(), false, QString(), 200ms };
    const auto stream = socketStreamFactory()->open(plain);
    char buffer[16];
    try {
        stream->read(buffer, sizeof buffer);
        QFAIL("a silent server was not noticed");
    } catch (const MailError& error) {
        QVERIFY2(QByteArray(error.what()).contains("did not answer within 0.2 seconds"), error.what());
    }
}

void TestMailTls::refusedConnection()
{
    // The inner block opens a stream to a live server, proving the port worked. The block's end
    // then destroys the server, leaving a port known to have just had a listener.
    quint16 closedPort = 0;
    {
        FakeLineServer server([](FakeSession&) {});
        closedPort = server.port();
        const auto stream = socketStreamFactory()->open({ QStringLiteral("127.0.0.1"), closedPort, false, QString(), 1s });
        QVERIFY(server.finish());
    }
    try {
        // The same port with nothing listening must fail to connect, and the error must name the
        // address.
        socketStreamFactory()->open({ QStringLiteral("127.0.0.1"), closedPort, false, QString(), 1s });
        QFAIL("connected to a closed port");
    } catch (const MailError& error) {
        QVERIFY2(QByteArray(error.what()).contains("Could not connect to 127.0.0.1"), error.what());
    }
}

QTEST_GUILESS_MAIN(TestMailTls)
#include "tst_mail_tls.moc"
