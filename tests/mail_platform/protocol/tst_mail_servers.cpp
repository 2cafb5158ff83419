// The POP3 and SMTP clients against the real servers that
// scripts/services/mail.sh starts inside the isolated namespace.
#include "platform/mail/message/MailMessage.h"
#include "platform/mail/protocol/MailError.h"
#include "platform/mail/protocol/Pop3Client.h"
#include "platform/mail/protocol/SmtpClient.h"
#include "tests/fakes/mail/ServiceAccount.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QThread>
#include <QUuid>

using namespace std::chrono_literals;

// Every slot talks to the servers named by the service account that initTestCase loads. The two
// tests that deliver mail find their message again by a unique value, then delete it.
class TestMailServers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void readsTheMailbox_data();
    void readsTheMailbox();
    void sentMessageArrivesIntact_data();
    void sentMessageArrivesIntact();
    void messageObjectRoundTrip();
    void refusedLogins();
    void refusedRecipient();
    void testAuthorityIsNotTrustedByDefault();

private:
    Pop3Settings pop3(bool implicitTls) const;
    SmtpSettings smtp(bool implicitTls, SmtpLogin login) const;
    // The number of the message whose header holds needle, waiting for it to arrive.
    qint64 waitForMessage(Pop3Client& client, const QByteArray& needle);

    // Filled once by initTestCase and then read by pop3() and smtp(). If it cannot be loaded, the
    // whole class is skipped, so no slot sees it unset.
    ServiceAccount m_account;
};

void TestMailServers::initTestCase()
{
    // An empty result means the servers are not running. QSKIP in initTestCase then skips every
    // test of the class instead of failing each one.
    const std::optional<ServiceAccount> account = loadServiceAccount();
    if (!account)
        QSKIP(qPrintable(QStringLiteral("The real mail servers are not running (no %1). Start them with "
                                        "\"scripts/isolated scripts/services/mail.sh start\", or run scripts/test.")
                             .arg(serviceAccountFile())));
    m_account = *account;
    // A probe login over implicit TLS turns a server that is listed but unreachable into one skip
    // as well, rather than a failure in every slot.
    try {
        Pop3Client probe;
        probe.connect(pop3(true));
        probe.disconnect();
    } catch (const MailError& error) {
        QSKIP(qPrintable(QStringLiteral("The real POP3 server cannot be reached (%1); start it with "
                                        "\"scripts/isolated scripts/services/mail.sh start\".")
                             .arg(QString::fromUtf8(error.what()))));
    }
}

namespace {

// The account's server on port, with its login and its authority trusted.
template <typename Settings>
Settings accountSettings(const ServiceAccount& account, quint16 port, bool implicitTls)
{
    // Every field except the port and the TLS mode comes from the account. A test that wants a
    // wrong password or an untrusted authority copies these settings and changes one field.
    Settings settings;
    settings.host = account.host;
    settings.port = port;
    settings.user = account.user;
    settings.password = account.password;
    settings.implicitTls = implicitTls;
    settings.caFile = account.caFile;
    settings.timeout = 10s;
    return settings;
}

} // namespace

Pop3Settings TestMailServers::pop3(bool implicitTls) const
{
    // Implicit TLS picks the account's pop3s port. Otherwise it picks the plain port, where the
    // client upgrades with STLS, as the rows of readsTheMailbox name them.
    return accountSettings<Pop3Settings>(m_account, implicitTls ? m_account.pop3sPort : m_account.pop3Port,
                                         implicitTls);
}

SmtpSettings TestMailServers::smtp(bool implicitTls, SmtpLogin login) const
{
    SmtpSettings settings =
        accountSettings<SmtpSettings>(m_account, implicitTls ? m_account.smtpsPort : m_account.smtpPort, implicitTls);
    // The login mode decides whether the client authenticates at all; sentMessageArrivesIntact
    // also sends with SmtpLogin::None.
    settings.login = login;
    return settings;
}

qint64 TestMailServers::waitForMessage(Pop3Client& client, const QByteArray& needle)
{
    // A message just sent may not be in the mailbox yet, so the mailbox is polled for at most 10
    // s.
    const QDeadlineTimer deadline(10s);
    do {
        // A new session on each pass, since a POP3 server shows the maildrop as it was at login;
        // mail that arrives later appears only after reconnecting.
        client.connect(pop3(true));
        const qint64 count = client.stat().count;
        // Searches from the newest message down. A match returns with the client still connected,
        // so the caller can retrieve and delete by the returned number.
        for (qint64 n = count; n >= 1; --n) {
            if (client.top(n).contains(needle))
                return n;
        }
        client.disconnect();
        // A 100 ms pause between polls keeps the loop from hammering the server.
        QThread::msleep(100);
    } while (!deadline.hasExpired());
    // 0 means the needle was not found in time; the client was already disconnected at the end of
    // the last pass.
    return 0;
}

void TestMailServers::readsTheMailbox_data()
{
    QTest::addColumn<bool>("implicitTls");
    QTest::newRow("port 110, upgraded with STLS") << false;
    QTest::newRow("port 995, implicit TLS") << true;
}

void TestMailServers::readsTheMailbox()
{
    QFETCH(bool, implicitTls);
    Pop3Client client;
    client.connect(pop3(implicitTls));
    QVERIFY(client.connected());
    client.noop();
    const Pop3Status status = client.stat();
    QVERIFY2(status.count >= 3, "the script puts three sample messages in the mailbox");
    QVERIFY(status.size > 0);

    qint64 sample = 0;
    QByteArray header;
    // The loop stops at the first sample, so header then holds that message's header for the
    // checks below.
    for (qint64 n = 1; n <= status.count && !sample; ++n) {
        header = client.top(n);
        if (header.contains("Subject: Sample message"))
            sample = n;
    }
    QVERIFY2(sample > 0, "no sample message in the mailbox");
    QVERIFY(header.startsWith("From: Sender"));
    // TOP n 0 yields the header through the blank line that ends it, with the closing dot line
    // removed. It therefore ends in an empty line and holds no body text.
    QVERIFY(header.endsWith("\r\n\r\n"));
    QVERIFY(!header.contains("Body of"));

    const QByteArray message = client.retrieve(sample);
    // RETR returns the same header bytes first. Its end shows the dot-stuffed body line and the
    // lone dot line restored to one leading dot each.
    QVERIFY(message.startsWith(header));
    QVERIFY2(message.endsWith("\r\n.A line that starts with a dot.\r\n.\r\nEnd.\r\n"), message.constData());
    client.disconnect();
    QVERIFY(!client.connected());
}

void TestMailServers::sentMessageArrivesIntact_data()
{
    QTest::addColumn<bool>("implicitTls");
    QTest::addColumn<SmtpLogin>("login");
    QTest::newRow("port 25, STARTTLS, login") << false << SmtpLogin::Simple;
    QTest::newRow("port 465, implicit TLS, login") << true << SmtpLogin::Simple;
    QTest::newRow("port 25, no login") << false << SmtpLogin::None;
}

void TestMailServers::sentMessageArrivesIntact()
{
    QFETCH(bool, implicitTls);
    QFETCH(SmtpLogin, login);
    // A fresh UUID in the subject tells this run's message apart from any left by earlier runs.
    const QByteArray subject = "Round trip " + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    // Lines that start with dots, a line of a single dot and a bare LF exercise dot-stuffing on
    // sending, unstuffing on reading, and line-end normalisation.
    const QByteArray body = ".starts with a dot\r\n.\r\n..two dots\r\nbare LF\nlast line";
    SmtpClient sender;
    sender.connect(smtp(implicitTls, login));
    sender.send(QStringLiteral("someone@example.org"), { m_account.address },
                "From: someone@example.org\r\nTo: " + m_account.address.toUtf8() + "\r\nSubject: " + subject + "\r\n\r\n"
                    + body);
    sender.disconnect();

    Pop3Client reader;
    const qint64 n = waitForMessage(reader, "Subject: " + subject);
    QVERIFY2(n > 0, "the sent message did not arrive within 10 s");
    const QByteArray message = reader.retrieve(n);
    // The bare LF has become CRLF and a final CRLF has been added after "last line"; the dotted
    // lines read back exactly as sent.
    QVERIFY2(message.endsWith("\r\n\r\n.starts with a dot\r\n.\r\n..two dots\r\nbare LF\r\nlast line\r\n"),
             message.constData());
    // DELE only marks the message. Removal happens when disconnect ends the session, which the new
    // session below checks.
    reader.dele(n);
    reader.disconnect();

    // A second session, this time on the plain port with STLS, must no longer list the subject
    // anywhere in the mailbox.
    reader.connect(pop3(false));
    const qint64 count = reader.stat().count;
    for (qint64 i = 1; i <= count; ++i)
        QVERIFY2(!reader.top(i).contains(subject), "a deleted message is still there after QUIT");
    reader.disconnect();
}

void TestMailServers::messageObjectRoundTrip()
{
    // A unique sender address finds the message again: it is never encoded in the header.
    const QString address = QStringLiteral("r%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128));
    MailMessage outgoing;
    // The non-ASCII display name and subject must be encoded on sending, so the comparisons below
    // test that decoding gives back the same text.
    outgoing.setSender(QStringLiteral("Jürgen <%1>").arg(address));
    outgoing.setRecipients(m_account.address);
    outgoing.setSubject(QStringLiteral("Grüße aus der Straße"));
    // Body lines with a leading dot, a lone dot and non-ASCII text must survive both dot-stuffing
    // and the charset round trip.
    outgoing.setBodyLines({ QStringLiteral(".a dot"), QStringLiteral("."), QStringLiteral("Straße") });
    SmtpClient sender;
    sender.connect(smtp(true, SmtpLogin::Simple));
    sender.send(outgoing);
    sender.disconnect();

    Pop3Client reader;
    const qint64 n = waitForMessage(reader, address.toUtf8());
    QVERIFY2(n > 0, "the sent message did not arrive within 10 s");
    MailMessage incoming;
    // Retrieving into the object parses both header and body, so the decoded fields can be
    // compared with what was set.
    reader.retrieve(n, incoming);
    QCOMPARE(incoming.subject(), outgoing.subject());
    QCOMPARE(incoming.senderAddress(), address);
    QCOMPARE(incoming.bodyLines(), outgoing.bodyLines());
    reader.dele(n);
    reader.disconnect();
}

void TestMailServers::refusedLogins()
{
    Pop3Settings wrongPop3 = pop3(true);
    // Appending one character makes the password wrong while the user stays right; the client must
    // throw MailServerError and stay disconnected.
    wrongPop3.password += QStringLiteral("x");
    Pop3Client reader;
    QVERIFY_THROWS_EXCEPTION(MailServerError, reader.connect(wrongPop3));
    QVERIFY(!reader.connected());

    SmtpSettings wrongSmtp = smtp(false, SmtpLogin::Simple);
    wrongSmtp.password += QStringLiteral("x");
    SmtpClient sender;
    try {
        sender.connect(wrongSmtp);
        QFAIL("a wrong SMTP password was accepted");
    } catch (const MailServerError& error) {
        // 535 is the SMTP reply code for rejected authentication credentials.
        QVERIFY2(error.serverText().startsWith("535"), error.what());
    }
}

void TestMailServers::refusedRecipient()
{
    SmtpClient sender;
    sender.connect(smtp(true, SmtpLogin::Simple));
    try {
        // One known and one unknown recipient. The whole send must fail, naming the refused
        // address, with the server's 550 reply.
        sender.send(m_account.address, { m_account.address, QStringLiteral("nobody@localhost") }, "Subject: x\r\n\r\nx\r\n");
        QFAIL("an unknown recipient was accepted");
    } catch (const MailServerError& error) {
        QVERIFY2(QByteArray(error.what()).contains("refused the recipient nobody@localhost"), error.what());
        QVERIFY2(error.serverText().startsWith("550"), error.what());
    }
    // A refused recipient does not end the SMTP session, so disconnect still runs its normal
    // close.
    QVERIFY(sender.connected());
    sender.disconnect();
}

void TestMailServers::testAuthorityIsNotTrustedByDefault()
{
    Pop3Settings untrusted = pop3(true);
    // Clearing caFile leaves only the default trust store, which does not hold the test authority,
    // so the handshake must fail.
    untrusted.caFile.clear();
    Pop3Client reader;
    try {
        reader.connect(untrusted);
        QFAIL("a certificate from the test authority was trusted without being asked to");
    } catch (const MailError& error) {
        QVERIFY2(QByteArray(error.what()).contains("certificate verify failed"), error.what());
    }
}

QTEST_GUILESS_MAIN(TestMailServers)
#include "tst_mail_servers.moc"
