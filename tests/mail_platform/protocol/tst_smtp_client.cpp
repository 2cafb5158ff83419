// The SMTP client against scripted fake servers.
#include "platform/mail/message/MailMessage.h"
#include "platform/mail/protocol/MailError.h"
#include "platform/mail/protocol/SmtpClient.h"
#include "tests/fakes/mail/FakeLineServer.h"
#include "tests/fakes/mail/TestAuthority.h"

#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

const QByteArray PlainLogin = "AUTH PLAIN " + QByteArray("\0bob\0s3cret", 11).toBase64();

// Answers EHLO offering the given extension lines.
void ehlo(FakeSession& server, const QByteArray& extensions = "AUTH PLAIN LOGIN")
{
    server.expect("EHLO [127.0.0.1]");
    QByteArray reply = "250-mail.example hello\r\n";
    for (const QByteArray& extension : extensions.split(','))
        reply += "250-" + extension.trimmed() + "\r\n";
    reply += "250 8BITMIME\r\n";
    server.send(reply);
}

// The greeting, then EHLO.
void greet(FakeSession& server, const QByteArray& extensions = "AUTH PLAIN LOGIN")
{
    server.send("220 mail.example ESMTP ready\r\n");
    ehlo(server, extensions);
}

void greetAndLogIn(FakeSession& server)
{
    greet(server);
    server.answer(PlainLogin, "235 2.7.0 Authentication successful");
}

// MAIL FROM, then RCPT TO for each recipient, all accepted.
void acceptEnvelope(FakeSession& server, const QByteArray& sender, const QByteArrayList& recipients)
{
    server.answer("MAIL FROM:<" + sender + '>', "250 OK");
    for (const QByteArray& recipient : recipients)
        server.answer("RCPT TO:<" + recipient + '>', "250 OK");
}

// DATA, then the message up to its "." line as sent (still dot-stuffed), answered with reply.
QByteArray receiveData(FakeSession& server, const QByteArray& reply = "250 queued")
{
    server.answer("DATA", "354 go ahead");
    const QByteArray data = server.readUntilDot();
    server.send(reply + "\r\n");
    return data;
}

} // namespace

class TestSmtpClient : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void sendsWithDotStuffingAndCrlf();
    void sendsTheMessageObject();
    void loginMethod_data();
    void loginMethod();
    void heloWhenEhloIsRefused();
    void multiLineRepliesByteAtATime();
    void refusedLogin();
    void noLoginOffered();
    void refusedRecipientIsNamed();
    void lineBreakInAddressRefusedBeforeSending_data();
    void lineBreakInAddressRefusedBeforeSending();
    void messageRefusedAfterData();
    void serverClosingMidReply();
    void oversizedEhloReply_data();
    void oversizedEhloReply();
    void messageThatCannotBeBuiltIsNotDelivered();
    void startTlsBeforeLogin();
    void startTlsFailuresNeverFallBackToPlainText_data();
    void startTlsFailuresNeverFallBackToPlainText();
    void implicitTls();

private:
    SmtpSettings settings(const FakeLineServer& server, SmtpLogin login = SmtpLogin::Simple) const;

    QTemporaryDir m_dir;
    TestAuthority m_authority;
    QString m_caFile;
};

void TestSmtpClient::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_caFile = m_dir.filePath(QStringLiteral("ca.pem"));
    m_authority.writeCertificate(m_caFile);
}

SmtpSettings TestSmtpClient::settings(const FakeLineServer& server, SmtpLogin login) const
{
    SmtpSettings result;
    result.host = QStringLiteral("127.0.0.1");
    result.port = server.port();
    result.login = login;
    result.user = QStringLiteral("bob");
    result.password = QStringLiteral("s3cret");
    result.caFile = m_caFile;
    result.timeout = 5s;
    return result;
}

void TestSmtpClient::sendsWithDotStuffingAndCrlf()
{
    QByteArray data;
    FakeLineServer server([&data](FakeSession& s) {
        greetAndLogIn(s);
        acceptEnvelope(s, "alice@example.org", { "bob@example.org" });
        s.answer("RCPT TO:<carol@example.org>", "251 will forward");
        data = receiveData(s);
        s.answer("QUIT", "221 bye");
    });
    SmtpClient client;
    client.connect(settings(server));
    QVERIFY(client.connected());
    client.send(QStringLiteral("alice@example.org"), { QStringLiteral("bob@example.org"), QStringLiteral(" carol@example.org ") },
                "Subject: dots\n\n.leading dot\n.\nbare CR\rend");
    client.disconnect();
    QVERIFY(!client.connected());
    QVERIFY2(server.finish(), qPrintable(server.failure()));
    QCOMPARE(data, QByteArray("Subject: dots\r\n\r\n..leading dot\r\n..\r\nbare CR\r\nend\r\n"));
}

void TestSmtpClient::sendsTheMessageObject()
{
    QByteArray data;
    FakeLineServer server([&data](FakeSession& s) {
        greetAndLogIn(s);
        acceptEnvelope(s, "alice@example.org", { "bob@example.org", "carol@example.org", "dave@example.org" });
        data = receiveData(s);
    });
    MailMessage message;
    message.setSender(QStringLiteral("Alice <alice@example.org>"));
    message.setRecipients(QStringLiteral("bob@example.org; carol@example.org"));
    message.setCopies(QStringLiteral("dave@example.org"));
    message.setSubject(QStringLiteral("Dots"));
    message.setBodyLines({ QStringLiteral(".hidden?"), QStringLiteral("seen") });
    SmtpClient client;
    client.connect(settings(server));
    client.send(message);
    QVERIFY2(server.finish(), qPrintable(server.failure()));
    QVERIFY2(data.contains("\r\nSubject: Dots\r\n"), data.constData());
    QVERIFY2(data.contains("\r\n..hidden?\r\nseen\r\n"), data.constData());
}

void TestSmtpClient::loginMethod_data()
{
    QTest::addColumn<QByteArray>("offered");
    QTest::addColumn<QByteArrayList>("exchange"); // client line, server reply, ...

    const QByteArray user = QByteArray("bob").toBase64();
    const QByteArray password = QByteArray("s3cret").toBase64();
    const QByteArrayList login { "AUTH LOGIN", "334 VXNlcm5hbWU6", user, "334 UGFzc3dvcmQ6", password, "235 ok" };
    QTest::newRow("PLAIN and LOGIN: PLAIN") << QByteArray("AUTH LOGIN PLAIN") << QByteArrayList { PlainLogin, "235 ok" };
    QTest::newRow("LOGIN only") << QByteArray("AUTH LOGIN CRAM-MD5") << login;
    QTest::newRow("old AUTH= form") << QByteArray("AUTH=LOGIN") << login;
    QTest::newRow("lower case") << QByteArray("auth plain") << QByteArrayList { PlainLogin, "235 ok" };
}

void TestSmtpClient::loginMethod()
{
    QFETCH(QByteArray, offered);
    QFETCH(QByteArrayList, exchange);
    FakeLineServer server([=](FakeSession& s) {
        greet(s, offered);
        for (qsizetype i = 0; i + 1 < exchange.size(); i += 2)
            s.answer(exchange.at(i), exchange.at(i + 1));
    });
    SmtpClient client;
    client.connect(settings(server));
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestSmtpClient::heloWhenEhloIsRefused()
{
    FakeLineServer server([](FakeSession& s) {
        s.send("220 old server\r\n");
        s.answer("EHLO [127.0.0.1]", "502 command not implemented");
        s.answer("HELO [127.0.0.1]", "250 old server");
        acceptEnvelope(s, "a@example.org", { "b@example.org" });
        if (receiveData(s) != "hi\r\n")
            throw FakeScriptFailure { QStringLiteral("wrong content") };
    });
    SmtpClient client;
    client.connect(settings(server, SmtpLogin::None));
    client.send(QStringLiteral("a@example.org"), { QStringLiteral("b@example.org") }, "hi");
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestSmtpClient::multiLineRepliesByteAtATime()
{
    FakeLineServer server([](FakeSession& s) {
        s.sendByteAtATime("220-mail.example ESMTP\r\n220-second greeting line\r\n220 ready\r\n");
        s.expect("EHLO [127.0.0.1]");
        s.sendByteAtATime("250-mail.example\r\n250-SIZE 1000\r\n250-AUTH PLAIN\r\n250 HELP\r\n");
        s.expect(PlainLogin);
        s.sendByteAtATime("235 ok\r\n");
        s.expect("QUIT");
        s.sendByteAtATime("221-closing\r\n221 bye\r\n");
    });
    SmtpClient client;
    client.connect(settings(server));
    client.disconnect();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestSmtpClient::refusedLogin()
{
    FakeLineServer server([](FakeSession& s) {
        greet(s);
        s.answer(PlainLogin, "535 5.7.8 Authentication credentials invalid");
    });
    SmtpClient client;
    try {
        client.connect(settings(server));
        QFAIL("a refused login counted as connected");
    } catch (const MailServerError& error) {
        QCOMPARE(error.serverText(), QByteArray("535 5.7.8 Authentication credentials invalid"));
        QVERIFY2(QByteArray(error.what()).contains("refused the login"), error.what());
    }
    QVERIFY(!client.connected());
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestSmtpClient::noLoginOffered()
{
    FakeLineServer server([](FakeSession& s) { greet(s, "SIZE 100"); });
    SmtpClient client;
    try {
        client.connect(settings(server));
        QFAIL("went on without the login asked for");
    } catch (const MailError& error) {
        QVERIFY2(QByteArray(error.what()).contains("offers no login"), error.what());
    }
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestSmtpClient::refusedRecipientIsNamed()
{
    FakeLineServer server([](FakeSession& s) {
        greetAndLogIn(s);
        acceptEnvelope(s, "a@example.org", { "b@example.org" });
        s.answer("RCPT TO:<nobody@example.org>", "550 5.1.1 No such user");
        s.answer("RSET", "250 reset");
        s.answer("QUIT", "221 bye");
    });
    SmtpClient client;
    client.connect(settings(server));
    try {
        client.send(QStringLiteral("a@example.org"), { QStringLiteral("b@example.org"), QStringLiteral("nobody@example.org") },
                    "x");
        QFAIL("a refused recipient went unreported");
    } catch (const MailServerError& error) {
        QVERIFY2(QByteArray(error.what()).contains("refused the recipient nobody@example.org"), error.what());
        QCOMPARE(error.serverText(), QByteArray("550 5.1.1 No such user"));
    }
    QVERIFY(client.connected());
    client.disconnect();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestSmtpClient::lineBreakInAddressRefusedBeforeSending_data()
{
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("recipient");
    const QString good = QStringLiteral("b@example.org");
    QTest::newRow("CRLF in recipient") << good << QStringLiteral("c@example.org>\r\nRCPT TO:<evil@example.org");
    QTest::newRow("LF in recipient") << good << QStringLiteral("c@example.org\nDATA");
    QTest::newRow("CR in sender") << QStringLiteral("a@example.org\rRSET") << good;
    QTest::newRow("angle bracket in sender") << QStringLiteral("a@example.org> SIZE=1") << good;
    QTest::newRow("empty recipient") << good << QString();
}

void TestSmtpClient::lineBreakInAddressRefusedBeforeSending()
{
    QFETCH(QString, sender);
    QFETCH(QString, recipient);
    FakeLineServer server([](FakeSession& s) {
        greetAndLogIn(s);
        s.answer("QUIT", "221 bye");
    });
    SmtpClient client;
    client.connect(settings(server));
    try {
        client.send(sender, { QStringLiteral("ok@example.org"), recipient }, "Subject: x\r\n\r\nbody\r\n");
        QFAIL("an unsafe address was sent");
    } catch (const MailError& error) {
        QVERIFY2(QByteArray(error.what()).contains("is not a valid mail address"), error.what());
    }
    QVERIFY(client.connected());
    client.disconnect();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestSmtpClient::messageRefusedAfterData()
{
    FakeLineServer server([](FakeSession& s) {
        greetAndLogIn(s);
        acceptEnvelope(s, "a@example.org", { "b@example.org" });
        receiveData(s, "554 5.7.1 rejected as spam");
    });
    SmtpClient client;
    client.connect(settings(server));
    try {
        client.send(QStringLiteral("a@example.org"), { QStringLiteral("b@example.org") }, "x");
        QFAIL("a rejected message counted as sent");
    } catch (const MailServerError& error) {
        QCOMPARE(error.serverText(), QByteArray("554 5.7.1 rejected as spam"));
    }
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestSmtpClient::serverClosingMidReply()
{
    FakeLineServer server([](FakeSession& s) {
        s.send("220 ready\r\n");
        s.expect("EHLO [127.0.0.1]");
        s.send("250-mail.example\r\n250-AUTH PL");
        s.close();
    });
    SmtpClient client;
    try {
        client.connect(settings(server));
        QFAIL("a cut reply was accepted");
    } catch (const MailError& error) {
        QVERIFY2(QByteArray(error.what()).contains("closed the connection"), error.what());
    }
    QVERIFY(!client.connected());
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestSmtpClient::oversizedEhloReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("301 lines") << QByteArray("250-X\r\n").repeated(300) + "250 OK\r\n"
                               << QByteArray("more than 200 lines");
    // Few enough lines, each short enough, but together far more than any server says.
    QTest::newRow("one line of 100 KB") << "250 " + QByteArray(100 * 1024, 'X') + "\r\n"
                                        << QByteArray("The SMTP server 127.0.0.1 sent a reply line longer than 64 KiB");
    QTest::newRow("150 lines of 1,000 bytes") << ("250-" + QByteArray(996, 'X') + "\r\n").repeated(150) + "250 OK\r\n"
                                              << QByteArray("The SMTP server 127.0.0.1 sent a reply larger than 64 KiB");
}

void TestSmtpClient::oversizedEhloReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, message);
    FakeLineServer server([reply](FakeSession& s) {
        s.send("220 ready\r\n");
        s.expect("EHLO [127.0.0.1]");
        s.send(reply);
    });
    SmtpClient client;
    try {
        client.connect(settings(server));
        QFAIL("an oversized reply was accepted");
    } catch (const MailError& error) {
        QVERIFY2(QByteArray(error.what()).contains(message), error.what());
    }
    QVERIFY(!client.connected());
    server.finish();
}

void TestSmtpClient::messageThatCannotBeBuiltIsNotDelivered()
{
    // The message is built while it is sent: a file gone by then must not let a cut
    // message end with "." and be delivered.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gone.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
    file.close();
    MailMessage message;
    message.setSender(QStringLiteral("alice@example.org"));
    message.setRecipients(QStringLiteral("bob@example.org"));
    message.addAttachment(path);
    QVERIFY(QFile::remove(path));
    bool ended = false;
    FakeLineServer server([&ended](FakeSession& s) {
        greetAndLogIn(s);
        acceptEnvelope(s, "alice@example.org", { "bob@example.org" });
        s.answer("DATA", "354 go ahead");
        for (QByteArray line; !s.clientClosed();)
            ended = ended || s.readLine() == ".";
    });
    SmtpClient client;
    client.connect(settings(server));
    QVERIFY_THROWS_EXCEPTION(std::exception, client.send(message));
    QVERIFY(!client.connected());
    server.finish();
    QVERIFY(!ended);
}

void TestSmtpClient::startTlsBeforeLogin()
{
    FakeLineServer server(
        [](FakeSession& s) {
            greet(s, "STARTTLS,SIZE 100"); // no AUTH before TLS
            s.answer("STARTTLS", "220 go ahead");
            if (!s.startTls())
                throw FakeScriptFailure { QStringLiteral("TLS handshake failed") };
            ehlo(s);
            s.answer(PlainLogin, "235 ok");
            s.answer("QUIT", "221 bye");
        },
        m_authority.issue({}, { QStringLiteral("127.0.0.1") }));
    SmtpClient client;
    client.connect(settings(server));
    client.disconnect();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestSmtpClient::startTlsFailuresNeverFallBackToPlainText_data()
{
    QTest::addColumn<QByteArray>("goAhead");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("untrusted certificate") << QByteArray("220 go ahead\r\n") << false
                                           << QByteArray("certificate verify failed: self-signed certificate");
    QTest::newRow("certificate for another host") << QByteArray("220 go ahead\r\n") << true
                                                  << QByteArray("certificate verify failed: IP address mismatch");
    QTest::newRow("STARTTLS refused") << QByteArray("454 TLS not available\r\n") << true
                                      << QByteArray("offered STARTTLS but refused it");
    QTest::newRow("reply injected after the go-ahead")
        << QByteArray("220 go ahead\r\n250 injected\r\n") << true << QByteArray("unexpected data before the TLS upgrade");
}

void TestSmtpClient::startTlsFailuresNeverFallBackToPlainText()
{
    QFETCH(QByteArray, goAhead);
    QFETCH(bool, trusted);
    QFETCH(QByteArray, message);
    const PemIdentity identity = trusted ? m_authority.issue({ QStringLiteral("mail.example") })
                                         : TestAuthority::selfSigned(QStringLiteral("127.0.0.1"));
    FakeLineServer server(
        [goAhead](FakeSession& s) {
            greet(s, "STARTTLS,AUTH PLAIN");
            s.expect("STARTTLS");
            s.send(goAhead);
            if (goAhead.startsWith("220") && s.startTls())
                throw FakeScriptFailure { QStringLiteral("the client accepted the certificate") };
            if (!s.clientClosed())
                throw FakeScriptFailure { QStringLiteral("the client went on after a failed upgrade") };
        },
        identity);
    SmtpClient client;
    try {
        client.connect(settings(server));
        QFAIL("connected without a secure connection");
    } catch (const MailError& error) {
        QVERIFY2(QByteArray(error.what()).contains(message), error.what());
    }
    QVERIFY(!client.connected());
    QVERIFY2(server.finish(), qPrintable(server.failure()));
    QCOMPARE(server.received(), (QByteArrayList { "EHLO [127.0.0.1]", "STARTTLS" }));
}

void TestSmtpClient::implicitTls()
{
    FakeLineServer server(
        [](FakeSession& s) {
            greetAndLogIn(s);
            s.answer("QUIT", "221 bye");
        },
        m_authority.issue({}, { QStringLiteral("127.0.0.1") }), FakeLineServer::Tls::Implicit);
    SmtpSettings secure = settings(server);
    secure.implicitTls = true;
    SmtpClient client;
    client.connect(secure);
    client.disconnect();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

QTEST_GUILESS_MAIN(TestSmtpClient)
#include "tst_smtp_client.moc"
