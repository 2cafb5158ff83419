// The POP3 client against scripted fake servers.
#include "platform/mail/message/MailMessage.h"
#include "platform/mail/message/MailMessageError.h"
#include "platform/mail/protocol/MailError.h"
#include "platform/mail/protocol/Pop3Client.h"
#include "tests/fakes/mail/FakeLineServer.h"
#include "tests/fakes/mail/TestAuthority.h"
#include "harness/ProcessMemory.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace std::chrono_literals;

namespace {

// USER and PASS, both accepted.
void acceptLogin(FakeSession& server)
{
    // These exact lines match the user and password that settings() supplies.
    server.answer("USER bob", "+OK");
    server.answer("PASS s3cret", "+OK logged in");
}

// Greeting, capabilities without STLS, and an accepted login.
void greetAndLogIn(FakeSession& server)
{
    server.send("+OK POP3 ready\r\n");
    // The capability list has no STLS, so a client left on plain text goes on to USER and PASS
    // unencrypted.
    server.answer("CAPA", "+OK\r\nUSER\r\nTOP\r\n.");
    acceptLogin(server);
}

// The size of message n, asked before its content is read.
void listed(FakeSession& server, qint64 n, qint64 size)
{
    // The client asks LIST n before TOP or RETR, since the listed size bounds how much of the
    // reply it will read.
    server.answer("LIST " + QByteArray::number(n), "+OK " + QByteArray::number(n) + ' ' + QByteArray::number(size));
}

// Sends lines of 1,000 bytes until the client stops taking them (at most about 20 MB).
void sendEndlessLines(FakeSession& server)
{
    // Each line is 998 x plus CRLF, 1,000 bytes. 100 lines make 100,000 bytes per send, and 200
    // sends at most 20,000,000 bytes.
    const QByteArray lines = QByteArray(998, 'x').append("\r\n").repeated(100);
    try {
        for (int i = 0; i < 200; ++i)
            server.send(lines);
    } catch (const FakeScriptFailure&) {
        // The client has closed the connection, as it should.
    }
}

// LIST entries of 1,000 bytes (the size written with leading zeros) until the client stops
// taking them, at most twice what a list may hold.
void sendEndlessList(FakeSession& server)
{
    server.send("+OK\r\n");
    QByteArray entries;
    for (int n = 1; n <= 1024; ++n) {
        const QByteArray number = QByteArray::number(n) + ' ';
        // Each entry is exactly 1,000 bytes. For n = 1: "1 " (2 bytes), 992 zeros, "1000" and
        // CRLF. 1,024 entries make 1,024,000 bytes per send.
        entries += number + QByteArray(998 - number.size() - 4, '0') + "1000\r\n";
    }
    try {
        // Sending stops after twice MaxListSize bytes, so the script ends even if the client never
        // stops reading.
        for (qint64 sent = 0; sent < 2 * Pop3Client::MaxListSize; sent += entries.size())
            server.send(entries);
    } catch (const FakeScriptFailure&) {
        // The client has closed the connection, as it should.
    }
}

// Counts the connections opened, to show that a refusal came before any.
class CountingFactory final : public StreamFactory {
public:
    std::unique_ptr<ByteStream> open(const StreamOptions& options) override
    {
        // The count rises before any stream is asked for, so opened stays 0 when the client
        // refuses first.
        ++opened;
        return socketStreamFactory()->open(options);
    }
    int opened = 0;
};

} // namespace

// Each slot scripts a FakeSession in a lambda that the FakeLineServer runs. Any command that
// differs from the script fails it, and finish() with failure() reports that.
class TestPop3Client : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void sessionCommands();
    void unreadableStatReply_data();
    void unreadableStatReply();
    void multiLineReplies_data();
    void multiLineReplies();
    void byteAtATimeDelivery();
    void readsIntoTheMessageObject();
    void longContentLinesAreRead();
    void overLongReplyLineClosesTheConnection();
    void oversizedCapabilityListIsRefused();
    void messageList();
    void unacceptableMessageList_data();
    void unacceptableMessageList();
    void contentBoundByTheListedSize_data();
    void contentBoundByTheListedSize();
    void roughListedSizeIsRead_data();
    void roughListedSizeIsRead();
    void tricklingAboveTheFloorRateIsRead();
    void messageOverTheKeptLimitIsReadThrough();
    void drippingServerMeetsTheDeadline();
    void oversizedHeaderKeepsTheSessionInStep();
    void headerAtTheBoundIsToldFromALongerOne_data();
    void headerAtTheBoundIsToldFromALongerOne();
    void serverClosingMidReply();
    void refusedLogin();
    void errReplyKeepsTheSession();
    void quitRefusedIsReported();
    void lineBreakInCredentialsRefusedBeforeConnecting_data();
    void lineBreakInCredentialsRefusedBeforeConnecting();
    void stlsUpgradeBeforeThePassword();
    void stlsFailuresNeverFallBackToPlainText_data();
    void stlsFailuresNeverFallBackToPlainText();
    void implicitTls();

private:
    Pop3Settings settings(const FakeLineServer& server, const QString& host = QStringLiteral("127.0.0.1")) const;

    QTemporaryDir m_dir;
    TestAuthority m_authority;
    QString m_caFile;
};

void TestPop3Client::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_caFile = m_dir.filePath(QStringLiteral("ca.pem"));
    m_authority.writeCertificate(m_caFile);
}

Pop3Settings TestPop3Client::settings(const FakeLineServer& server, const QString& host) const
{
    // The credentials match acceptLogin. implicitTls is left as constructed; the implicitTls slot
    // sets it to true itself.
    Pop3Settings result;
    result.host = host;
    result.port = server.port();
    result.user = QStringLiteral("bob");
    result.password = QStringLiteral("s3cret");
    result.caFile = m_caFile;
    result.timeout = 5s;
    return result;
}

void TestPop3Client::sessionCommands()
{
    FakeLineServer server([](FakeSession& s) {
        greetAndLogIn(s);
        s.answer("NOOP", "+OK");
        // A STAT reply has the form "+OK count size": here 3 messages and 4711 bytes.
        s.answer("STAT", "+OK 3 4711");
        s.answer("DELE 2", "+OK marked");
        // disconnect sends QUIT; the script answers it and closes.
        s.answer("QUIT", "+OK bye");
        s.close();
    });
    Pop3Client client;
    QVERIFY(!client.connected());
    client.connect(settings(server));
    QVERIFY(client.connected());
    client.noop();
    const Pop3Status status = client.stat();
    QCOMPARE(status.count, 3);
    QCOMPARE(status.size, 4711);
    client.dele(2);
    client.disconnect();
    QVERIFY(!client.connected());
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestPop3Client::unreadableStatReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    // Each row must be refused. The error quotes the reply after "+OK ", reply.mid(4), so "+OK 3"
    // is reported as "3".
    QTest::newRow("negative count") << QByteArray("+OK -1 4711");
    QTest::newRow("negative size") << QByteArray("+OK 3 -1");
    QTest::newRow("no size") << QByteArray("+OK 3");
    QTest::newRow("words") << QByteArray("+OK many bytes");
}

void TestPop3Client::unreadableStatReply()
{
    QFETCH(QByteArray, reply);
    FakeLineServer server([reply](FakeSession& s) {
        greetAndLogIn(s);
        s.answer("STAT", reply);
    });
    Pop3Client client;
    client.connect(settings(server));
    try {
        client.stat();
        QFAIL("an unreadable STAT reply was taken");
    } catch (const MailError& error) {
        QVERIFY2(QByteArray(error.what()).contains("sent an unreadable STAT reply: " + reply.mid(4)), error.what());
    }
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestPop3Client::multiLineReplies_data()
{
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("expected");

    // The dot line that ends a multi-line reply is removed, but the blank line that ends a header
    // is kept.
    QTest::newRow("header with blank line") << QByteArray("Subject: hi\r\nFrom: a@b\r\n\r\n.\r\n")
                                            << QByteArray("Subject: hi\r\nFrom: a@b\r\n\r\n");
    // Only one leading dot is stuffing: "..dot" becomes ".dot", ".." becomes ".", "..." becomes
    // "..", and "end." is left alone.
    QTest::newRow("dot-stuffed lines") << QByteArray("X: 1\r\n\r\n..dot\r\n..\r\n...\r\nend.\r\n.\r\n")
                                       << QByteArray("X: 1\r\n\r\n.dot\r\n.\r\n..\r\nend.\r\n");
    // Bare LF line ends are accepted, are rewritten as CRLF, and a "." line ended by LF still ends
    // the reply.
    QTest::newRow("bare LF line ends") << QByteArray("X: 1\n\nbody\n.\n") << QByteArray("X: 1\r\n\r\nbody\r\n");
}

void TestPop3Client::multiLineReplies()
{
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, expected);
    FakeLineServer server([wire](FakeSession& s) {
        greetAndLogIn(s);
        // TOP and RETR each ask for their own message's size first, here for two different
        // numbers.
        listed(s, 1, 100);
        s.expect("TOP 1 0");
        s.send("+OK header follows\r\n" + wire);
        listed(s, 7, 100);
        s.expect("RETR 7");
        s.send("+OK message follows\r\n" + wire);
        s.answer("NOOP", "+OK");
    });
    Pop3Client client;
    client.connect(settings(server));
    QCOMPARE(client.top(1), expected);
    QCOMPARE(client.retrieve(7), expected);
    client.noop(); // still in step after both replies
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestPop3Client::byteAtATimeDelivery()
{
    FakeLineServer server([](FakeSession& s) {
        // Every reply arrives a byte at a time, so the client must assemble each line across many
        // reads.
        s.sendByteAtATime("+OK ready\r\n");
        s.expect("CAPA");
        // A client refused CAPA still logs in with USER and PASS.
        s.sendByteAtATime("-ERR unknown command\r\n");
        s.expect("USER bob");
        s.sendByteAtATime("+OK\r\n");
        s.expect("PASS s3cret");
        s.sendByteAtATime("+OK\r\n");
        s.expect("LIST 1");
        s.sendByteAtATime("+OK 1 40\r\n");
        s.expect("RETR 1");
        s.sendByteAtATime("+OK\r\nSubject: slow\r\n\r\n..body\r\n.\r\n");
    });
    Pop3Client client;
    client.connect(settings(server));
    QCOMPARE(client.retrieve(1), QByteArray("Subject: slow\r\n\r\n.body\r\n"));
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestPop3Client::readsIntoTheMessageObject()
{
    // A B-encoded sender and a Q-encoded subject; the subject must decode to the text compared
    // below.
    const QByteArray header = "From: =?UTF-8?B?SsO8cmdlbg==?= <j@example.org>\r\nTo: bob@example.org\r\n"
                              "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n\r\n";
    FakeLineServer server([header](FakeSession& s) {
        greetAndLogIn(s);
        // Only one LIST 4 comes before both TOP 4 0 and RETR 4. The client reuses the size it
        // learned rather than asking again.
        listed(s, 4, 200);
        s.expect("TOP 4 0");
        s.send("+OK\r\n" + header + ".\r\n");
        s.expect("RETR 4");
        s.send("+OK\r\n" + header + "..first line\r\nsecond\r\n.\r\n");
    });
    Pop3Client client;
    client.connect(settings(server));
    MailMessage message;
    // top fills the header and leaves the body empty. retrieve then fills the body, with the
    // leading stuffed dot removed.
    client.top(4, message);
    QCOMPARE(message.subject(), QStringLiteral("Grüße"));
    QCOMPARE(message.senderAddress(), QStringLiteral("j@example.org"));
    QVERIFY(message.bodyLines().isEmpty());
    client.retrieve(4, message);
    QCOMPARE(message.bodyLines(), (QStringList { QStringLiteral(".first line"), QStringLiteral("second") }));
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestPop3Client::longContentLinesAreRead()
{
    // One-line HTML or unwrapped base64: longer than any reply line may be.
    const QByteArray line(150 * 1024, 'a');
    // The 150 KiB content line is longer than the 64 KiB that overLongReplyLineClosesTheConnection
    // allows a status line, so content lines need their own limit.
    FakeLineServer server([line](FakeSession& s) {
        greetAndLogIn(s);
        listed(s, 1, line.size() + 20);
        s.expect("RETR 1");
        s.send("+OK\r\nSubject: x\r\n\r\n" + line + "\r\n.\r\n");
        s.answer("NOOP", "+OK");
    });
    Pop3Client client;
    client.connect(settings(server));
    QCOMPARE(client.retrieve(1), "Subject: x\r\n\r\n" + line + "\r\n");
    client.noop();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestPop3Client::overLongReplyLineClosesTheConnection()
{
    FakeLineServer server([](FakeSession& s) {
        greetAndLogIn(s);
        s.expect("STAT");
        // A 100 KiB status line passes the 64 KiB limit. The client closes, and a later noop must
        // throw rather than read in the middle of a reply.
        s.send("+OK " + QByteArray(100 * 1024, '1') + "\r\n");
    });
    Pop3Client client;
    client.connect(settings(server));
    try {
        client.stat();
        QFAIL("an over-long reply line was accepted");
    } catch (const MailError& error) {
        QCOMPARE(QByteArray(error.what()), "The POP3 server 127.0.0.1 sent a reply line longer than 64 KiB");
    }
    QVERIFY(!client.connected());
    QVERIFY_THROWS_EXCEPTION(MailError, client.noop());
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestPop3Client::oversizedCapabilityListIsRefused()
{
    // Short lines: small on the wire, many times that once split.
    FakeLineServer server([](FakeSession& s) {
        s.send("+OK ready\r\n");
        s.expect("CAPA");
        // 100,000 lines of 7 bytes is 700,000 bytes. The client must refuse once the list passes
        // 64 KiB and close instead of sending more.
        s.send("+OK\r\n" + QByteArray("X-CAP\r\n").repeated(100000) + ".\r\n");
        if (!s.clientClosed())
            throw FakeScriptFailure { QStringLiteral("the client went on after the capability list") };
    });
    Pop3Client client;
    try {
        client.connect(settings(server));
        QFAIL("an oversized capability list was taken");
    } catch (const MailError& error) {
        QCOMPARE(QByteArray(error.what()), "The POP3 server 127.0.0.1 sent a capability list larger than 64 KiB");
    }
    QVERIFY(!client.connected());
    QVERIFY2(server.finish(), qPrintable(server.failure()));
    // Only CAPA arrived: the client never sent USER or PASS.
    QCOMPARE(server.received(), QByteArrayList { "CAPA" });
}

void TestPop3Client::messageList()
{
    FakeLineServer server([](FakeSession& s) {
        greetAndLogIn(s);
        // The entry "2 40 extra words" shows that text after the size is tolerated.
        s.answer("LIST", "+OK 3 messages\r\n1 120\r\n2 40 extra words\r\n3 70\r\n.");
        // Message 2's size is known from the list; message 3's was not kept.
        s.answer("RETR 2", "+OK\r\nSubject: two\r\n\r\n.");
        listed(s, 3, 70);
        s.answer("RETR 3", "+OK\r\nSubject: three\r\n\r\n.");
        // An empty list makes list return 0.
        s.answer("LIST", "+OK\r\n.");
    });
    Pop3Client client;
    client.connect(settings(server));
    QCOMPARE(client.list(2), 3);
    QCOMPARE(client.retrieve(2), QByteArray("Subject: two\r\n\r\n"));
    QCOMPARE(client.retrieve(3), QByteArray("Subject: three\r\n\r\n"));
    QCOMPARE(client.list(2), 0);
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestPop3Client::unacceptableMessageList_data()
{
    // The whole list (LIST) or the size of one message, asked before its content (LIST 1).
    QTest::addColumn<QByteArray>("asked");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("message");
    // The unreadable rows quote the offending entry. Message number 0 is refused because POP3
    // numbers messages from 1.
    QTest::newRow("unreadable entry") << QByteArray("LIST") << QByteArray("+OK\r\n1 120\r\n2 many\r\n.\r\n")
                                      << QByteArray("sent an unreadable LIST reply: 2 many");
    QTest::newRow("message number 0") << QByteArray("LIST") << QByteArray("+OK\r\n0 120\r\n.\r\n")
                                      << QByteArray("sent an unreadable LIST reply: 0 120");
    // The empty reply row has the server send the endless list instead.
    QTest::newRow("list that never ends") << QByteArray("LIST") << QByteArray()
                                          << QByteArray("The POP3 server 127.0.0.1 sent a message list larger than 256 MiB");
    QTest::newRow("one size unreadable") << QByteArray("LIST 1") << QByteArray("+OK 1 many\r\n")
                                         << QByteArray("sent an unreadable LIST reply: 1 many");
    QTest::newRow("one size negative") << QByteArray("LIST 1") << QByteArray("+OK 1 -5\r\n")
                                       << QByteArray("sent an unreadable LIST reply: 1 -5");
    // A LIST 1 answered with message 2's size must be refused rather than used to bound message 1.
    QTest::newRow("size of another message") << QByteArray("LIST 1") << QByteArray("+OK 2 100\r\n")
                                             << QByteArray("sent the size of message 2 when asked for message 1");
}

void TestPop3Client::unacceptableMessageList()
{
    QFETCH(QByteArray, asked);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, message);
    FakeLineServer server([asked, reply](FakeSession& s) {
        greetAndLogIn(s);
        s.expect(asked);
        if (reply.isEmpty())
            sendEndlessList(s);
        else
            s.send(reply);
        // Waits for the client to close, which every row requires.
        s.clientClosed();
    });
    Pop3Client client;
    client.connect(settings(server));
    try {
        if (asked == "LIST")
            client.list(100);
        else
            client.retrieve(1);
        QFAIL("an unacceptable message list was taken");
    } catch (const MailError& error) {
        QVERIFY2(QByteArray(error.what()).contains(message), error.what());
    }
    // Each of these failures leaves the client disconnected.
    QVERIFY(!client.connected());
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestPop3Client::contentBoundByTheListedSize_data()
{
    QTest::addColumn<bool>("header");
    QTest::addColumn<QByteArray>("message");
    // 1,050,576 is twice the listed size plus 1 MiB: 2 × 1000 + 1,048,576.
    QTest::newRow("RETR") << false << QByteArray("Message 1 on the POP3 server 127.0.0.1 is larger than 1050576 bytes, "
                                                 "the most its listed size of 1000 bytes allows");
    QTest::newRow("TOP") << true << QByteArray("The header of message 1 on the POP3 server 127.0.0.1 is larger "
                                               "than 1050576 bytes, the most its listed size of 1000 bytes allows");
}

void TestPop3Client::contentBoundByTheListedSize()
{
    // A reply that never ends, fast enough to keep earning exchange time.
    QFETCH(bool, header);
    QFETCH(QByteArray, message);
    FakeLineServer server([header](FakeSession& s) {
        greetAndLogIn(s);
        listed(s, 1, 1000);
        s.expect(header ? "TOP 1 0" : "RETR 1");
        s.send("+OK\r\n");
        // Endless lines, up to 20,000,000 bytes, run far past the 1,050,576-byte bound, so only
        // that bound can end the read.
        sendEndlessLines(s);
    });
    Pop3Client client;
    client.connect(settings(server));
    try {
        if (header)
            client.top(1);
        else
            client.retrieve(1);
        QFAIL("a reply past the listed size was read to its end");
    } catch (const MailError& error) {
        QCOMPARE(QByteArray(error.what()), message);
    }
    QVERIFY(!client.connected());
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestPop3Client::roughListedSizeIsRead_data()
{
    // Some servers list estimated sizes, well under the real ones.
    QTest::addColumn<qint64>("listedSize");
    QTest::addColumn<qint64>("realSize");
    // Each row stays within twice the listed size plus 1 MiB. Listed 0 allows exactly 1,048,576
    // bytes, and the third row sits exactly at 1,648,576, the bound itself.
    QTest::newRow("listed 1,000,000, real 1,340,000") << qint64(1000000) << qint64(1340000);
    QTest::newRow("listed 0, real 1 MiB") << qint64(0) << (qint64(1) << 20);
    QTest::newRow("twice the listed size and 1 MiB") << qint64(300000) << qint64(300000) * 2 + (1 << 20);
}

void TestPop3Client::roughListedSizeIsRead()
{
    QFETCH(qint64, listedSize);
    QFETCH(qint64, realSize);
    const QByteArray head = "Subject: rough\r\n\r\n";
    // The reply is built to exactly realSize bytes. For 1,340,000: the head is 18 bytes, then
    // 1,339 lines of 1,000 bytes, then a last line of 980 y and CRLF (982 bytes).
    const qint64 lines = (realSize - head.size()) / 1000;
    const QByteArray line = QByteArray(998, 'x') + "\r\n";
    const QByteArray last = QByteArray(realSize - head.size() - lines * 1000 - 2, 'y') + "\r\n";
    FakeLineServer server([&](FakeSession& s) {
        greetAndLogIn(s);
        listed(s, 1, listedSize);
        s.expect("RETR 1");
        s.send("+OK\r\n" + head + line.repeated(lines) + last + ".\r\n");
        s.answer("NOOP", "+OK");
    });
    Pop3Client client;
    client.connect(settings(server));
    const QByteArray message = client.retrieve(1);
    QCOMPARE(message.size(), realSize);
    QVERIFY(message.endsWith(last));
    client.noop();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestPop3Client::tricklingAboveTheFloorRateIsRead()
{
    // 100 bytes every 20 ms, about 5 KB/s: past the 300 ms allowance, but every byte moved
    // above the floor rate of 1 KiB/s earns its time.
    const QByteArray line = QByteArray(98, 'x') + "\r\n";
    FakeLineServer server([line](FakeSession& s) {
        greetAndLogIn(s);
        listed(s, 1, 5000);
        s.expect("RETR 1");
        s.send("+OK\r\n");
        for (int i = 0; i < 40; ++i) {
            s.send(line);
            std::this_thread::sleep_for(20ms);
        }
        s.send(".\r\n");
        s.answer("NOOP", "+OK");
    });
    Pop3Settings trickle = settings(server);
    // Forty lines at 20 ms take about 800 ms, past the 300 ms allowance. Yet 100 bytes per 20 ms
    // is about 5,000 bytes/s, well above the 1,024 bytes/s floor.
    trickle.exchangeAllowance = 300ms;
    trickle.floorRate = 1024;
    Pop3Client client;
    client.connect(trickle);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(client.retrieve(1), line.repeated(40));
    // More than 600 ms elapsed shows the read really outlasted the allowance.
    QVERIFY2(timer.elapsed() > 600, qPrintable(QString::number(timer.elapsed())));
    client.noop();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestPop3Client::messageOverTheKeptLimitIsReadThrough()
{
    // 160 MiB on the wire, past the message object's 64 MiB: read to its end, not held.
    const qint64 size = qint64(160) << 20;
    // Lines of 1,024 bytes, 1,024 to a send, make 1 MiB per send and 160 sends in all.
    const QByteArray lines = QByteArray(1022, 'x').append("\r\n").repeated(1024);
    FakeLineServer server([&lines, size](FakeSession& s) {
        greetAndLogIn(s);
        listed(s, 1, size);
        s.expect("RETR 1");
        s.send("+OK\r\nSubject: huge\r\n\r\n");
        for (qint64 sent = 0; sent < size; sent += lines.size())
            s.send(lines);
        s.send(".\r\n");
        s.answer("NOOP", "+OK");
        listed(s, 2, size);
        s.expect("RETR 2");
        s.send("+OK\r\nSubject: kept\r\n\r\n" + lines.left(5 * 1024) + ".\r\n");
    });
    Pop3Client client;
    client.connect(settings(server));
    // VmHWM is the process's peak resident memory. -1 marks a platform where it cannot be reset or
    // read.
    const qint64 before = resetPeakMemory() ? memoryKiB("VmHWM") : -1;
    MailMessage message;
    // The message object refuses more than it may hold, yet the client reads the reply to its end,
    // so the NOOP that follows stays in step.
    QVERIFY_THROWS_EXCEPTION(MailMessageError, client.retrieve(1, message));
    const qint64 after = memoryKiB("VmHWM");
    client.noop(); // still in step
    // The raw bytes are cut at the line that passes what the caller keeps.
    const QByteArray kept = client.retrieve(2, 2048);
    // The head is 17 bytes, so the first line ends at 1,041 and the second at 2,065. The second is
    // the first to pass 2,048, so the cut comes after it.
    QCOMPARE(kept, "Subject: kept\r\n\r\n" + lines.left(2 * 1024));
    QVERIFY2(server.finish(), qPrintable(server.failure()));
    if (before < 0 || after < 0)
        QSKIP("The peak memory of this process cannot be measured here: what was held is unchecked.");
    // Only what the message object may take was held: once, again while its growing buffer
    // moves, and a margin for the reading itself.
    const qint64 grown = (after - before) * 1024;
    const qint64 bound = 2 * qint64(MailMessage::kMaxMessageBytes) + (qint64(16) << 20);
    QVERIFY2(grown < bound, qPrintable(QStringLiteral("%1 MiB held for a message read through").arg(grown >> 20)));
}

void TestPop3Client::drippingServerMeetsTheDeadline()
{
    FakeLineServer server([](FakeSession& s) {
        greetAndLogIn(s);
        listed(s, 1, 100000);
        s.expect("RETR 1");
        s.send("+OK\r\n");
        // Each byte comes well within the idle timeout, so only the overall deadline can end this.
        for (int i = 0; i < 200 && !s.clientClosed(); ++i) {
            s.send("a");
            std::this_thread::sleep_for(20ms);
        }
    });
    Pop3Settings slow = settings(server);
    // The drip lasts up to about 4 s at 50 bytes/s. Each byte arrives long before the 5 s idle
    // limit, so only the 300 ms allowance can stop it.
    slow.exchangeAllowance = 300ms;
    Pop3Client client;
    client.connect(slow);
    try {
        client.retrieve(1);
        QFAIL("a dripping reply was read to its end");
    } catch (const MailError& error) {
        // Only the overall deadline says this; the drip's own end would be a closed connection.
        QVERIFY2(QByteArray(error.what()).contains("too slow"), error.what());
    }
    QVERIFY(!client.connected());
    server.finish();
}

void TestPop3Client::oversizedHeaderKeepsTheSessionInStep()
{
    // Many short header lines: small on the wire, many times that inside a parser.
    QByteArray huge;
    // 60,000 fields of 18 to 22 bytes make 1,308,890 bytes.
    for (int i = 0; i < 60000; ++i)
        huge += "X-Field-" + QByteArray::number(i) + ": value\r\n";
    FakeLineServer server([huge](FakeSession& s) {
        greetAndLogIn(s);
        listed(s, 1, huge.size() + 100);
        s.expect("TOP 1 0");
        s.send("+OK\r\n" + huge + "\r\n.\r\n");
        listed(s, 2, 100);
        s.expect("TOP 2 0");
        s.send("+OK\r\nSubject: second\r\n\r\n.\r\n");
    });
    Pop3Client client;
    client.connect(settings(server));
    MailMessage message;
    // The parser refuses the header, but the client has read the whole reply, so TOP 2 follows in
    // step.
    QVERIFY_THROWS_EXCEPTION(MailHeaderTooLargeError, client.top(1, message));
    client.top(2, message);
    QCOMPARE(message.subject(), QStringLiteral("second"));
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestPop3Client::headerAtTheBoundIsToldFromALongerOne_data()
{
    QTest::addColumn<int>("linesPastTheBound");
    QTest::newRow("exactly the bound") << 0;
    QTest::newRow("one line more") << 1;
}

void TestPop3Client::headerAtTheBoundIsToldFromALongerOne()
{
    // Field lines of 1 KiB (line end included) that fill the bound exactly, then maybe one more.
    QFETCH(int, linesPastTheBound);
    const QByteArray subject = "Subject: full\r\n";
    // "Subject: full" with CRLF is 15 bytes; "X-Fill: ", 999 f and CRLF make 1,009 more, 1,024 in
    // all. Each later line is also 1,024 bytes, so the header lands exactly on the bound only if
    // the bound is a multiple of 1,024.
    QByteArray header = subject + "X-Fill: " + QByteArray(1024 - subject.size() - 10, 'f') + "\r\n";
    for (int i = 1; header.size() < MailMessage::kMaxHeaderBytes; ++i) {
        const QByteArray name = "X-Fill-" + QByteArray::number(i) + ": ";
        header += name + QByteArray(1022 - name.size(), 'f') + "\r\n";
    }
    QCOMPARE(header.size(), MailMessage::kMaxHeaderBytes);
    for (int i = 0; i < linesPastTheBound; ++i)
        header += "X-Past: more\r\n";
    FakeLineServer server([header](FakeSession& s) {
        greetAndLogIn(s);
        // The listed size adds 2 bytes for the blank line that ends the header.
        listed(s, 1, header.size() + 2);
        s.expect("TOP 1 0");
        s.send("+OK\r\n" + header + "\r\n.\r\n");
    });
    Pop3Client client;
    client.connect(settings(server));
    MailMessage message;
    // A header exactly at the bound parses. One more 14-byte field line must raise
    // MailHeaderTooLargeError.
    if (linesPastTheBound == 0) {
        client.top(1, message);
        QCOMPARE(message.subject(), QStringLiteral("full"));
    } else {
        QVERIFY_THROWS_EXCEPTION(MailHeaderTooLargeError, client.top(1, message));
    }
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestPop3Client::serverClosingMidReply()
{
    FakeLineServer server([](FakeSession& s) {
        greetAndLogIn(s);
        listed(s, 1, 100);
        s.expect("RETR 1");
        // Half a line and then a close: the client must report the closed connection and drop the
        // session.
        s.send("+OK\r\nSubject: cut\r\n\r\nhalf a li");
        s.close();
    });
    Pop3Client client;
    client.connect(settings(server));
    try {
        client.retrieve(1);
        QFAIL("a cut reply was accepted");
    } catch (const MailError& error) {
        QVERIFY2(QByteArray(error.what()).contains("closed the connection"), error.what());
    }
    QVERIFY(!client.connected());
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestPop3Client::refusedLogin()
{
    FakeLineServer server([](FakeSession& s) {
        s.send("+OK ready\r\n");
        s.answer("CAPA", "+OK\r\nUSER\r\n.");
        s.answer("USER bob", "+OK");
        // The text after "-ERR " becomes serverText. The error must say the login was refused and
        // must not contain the password.
        s.answer("PASS s3cret", "-ERR [AUTH] Authentication failed.");
    });
    Pop3Client client;
    try {
        client.connect(settings(server));
        QFAIL("a refused login counted as connected");
    } catch (const MailServerError& error) {
        QCOMPARE(error.serverText(), QByteArray("[AUTH] Authentication failed."));
        QVERIFY2(QByteArray(error.what()).contains("refused the login"), error.what());
        QVERIFY2(!QByteArray(error.what()).contains("s3cret"), error.what());
    }
    QVERIFY(!client.connected());
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestPop3Client::errReplyKeepsTheSession()
{
    FakeLineServer server([](FakeSession& s) {
        greetAndLogIn(s);
        listed(s, 9, 100);
        // -ERR answers only this command: the session stays connected, and STAT works next.
        s.answer("TOP 9 0", "-ERR no such message");
        s.answer("STAT", "+OK 1 10");
    });
    Pop3Client client;
    client.connect(settings(server));
    try {
        client.top(9);
        QFAIL("-ERR was taken for a header");
    } catch (const MailServerError& error) {
        QCOMPARE(error.serverText(), QByteArray("no such message"));
    }
    QVERIFY(client.connected());
    QCOMPARE(client.stat().count, 1);
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestPop3Client::quitRefusedIsReported()
{
    // -ERR to QUIT means the marked messages were not removed.
    FakeLineServer server([](FakeSession& s) {
        greetAndLogIn(s);
        s.answer("DELE 1", "+OK");
        s.answer("QUIT", "-ERR some deleted messages not removed");
    });
    Pop3Client client;
    client.connect(settings(server));
    client.dele(1);
    // A refused QUIT still throws, yet leaves the client disconnected.
    QVERIFY_THROWS_EXCEPTION(MailServerError, client.disconnect());
    QVERIFY(!client.connected());
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestPop3Client::lineBreakInCredentialsRefusedBeforeConnecting_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    // A line break would end the USER or PASS line early and send the rest as a further command,
    // such as DELE 1.
    QTest::newRow("CRLF in user") << QStringLiteral("bob\r\nDELE 1") << QStringLiteral("pw");
    QTest::newRow("LF in password") << QStringLiteral("bob") << QStringLiteral("pw\nDELE 1");
    QTest::newRow("CR in password") << QStringLiteral("bob") << QStringLiteral("pw\r");
}

void TestPop3Client::lineBreakInCredentialsRefusedBeforeConnecting()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    auto factory = std::make_shared<CountingFactory>();
    Pop3Client client(factory);
    // These settings have no port or authority file. They are never used, since connect must
    // refuse before asking the factory for a stream.
    Pop3Settings unsafe;
    unsafe.host = QStringLiteral("127.0.0.1");
    unsafe.user = user;
    unsafe.password = password;
    QVERIFY_THROWS_EXCEPTION(MailError, client.connect(unsafe));
    QCOMPARE(factory->opened, 0);
}

void TestPop3Client::stlsUpgradeBeforeThePassword()
{
    FakeLineServer server(
        [](FakeSession& s) {
            s.send("+OK ready\r\n");
            // STLS is offered, so the client must upgrade and finish the handshake before USER and
            // PASS, in the order the script expects them.
            s.answer("CAPA", "+OK\r\nTOP\r\nSTLS\r\nUSER\r\n.");
            s.answer("STLS", "+OK begin TLS");
            if (!s.startTls())
                throw FakeScriptFailure { QStringLiteral("TLS handshake failed") };
            acceptLogin(s);
            s.answer("STAT", "+OK 0 0");
        },
        m_authority.issue({ QStringLiteral("localhost") }));
    Pop3Client client;
    // Connecting to localhost matches the certificate issued for localhost.
    client.connect(settings(server, QStringLiteral("localhost")));
    QCOMPARE(client.stat().count, 0);
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestPop3Client::stlsFailuresNeverFallBackToPlainText_data()
{
    QTest::addColumn<bool>("serverAgrees");
    QTest::addColumn<bool>("selfSigned");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("self-signed certificate") << true << true << QByteArray("certificate verify failed: self-signed certificate");
    QTest::newRow("certificate for another host") << true << false << QByteArray("certificate verify failed: hostname mismatch");
    QTest::newRow("STLS offered, then refused") << false << false << QByteArray("offered STLS but refused it");
}

void TestPop3Client::stlsFailuresNeverFallBackToPlainText()
{
    QFETCH(bool, serverAgrees);
    QFETCH(bool, selfSigned);
    QFETCH(QByteArray, message);
    // A self-signed certificate fails trust, and one for mail.example fails the host name check
    // against localhost. In the third row the server refuses STLS outright.
    const PemIdentity identity = selfSigned ? TestAuthority::selfSigned(QStringLiteral("localhost"))
                                            : m_authority.issue({ QStringLiteral("mail.example") });
    FakeLineServer server(
        [serverAgrees](FakeSession& s) {
            s.send("+OK ready\r\n");
            s.answer("CAPA", "+OK\r\nSTLS\r\n.");
            s.expect("STLS");
            if (!serverAgrees) {
                s.send("-ERR not now\r\n");
            } else {
                s.send("+OK begin TLS\r\n");
                // A handshake that succeeds here would mean the client accepted a bad certificate.
                if (s.startTls())
                    throw FakeScriptFailure { QStringLiteral("the client accepted the certificate") };
            }
            // After any failed upgrade the client must close rather than log in on plain text.
            if (!s.clientClosed())
                throw FakeScriptFailure { QStringLiteral("the client went on after a failed upgrade") };
        },
        identity);
    Pop3Client client;
    try {
        client.connect(settings(server, QStringLiteral("localhost")));
        QFAIL("connected without a secure connection");
    } catch (const MailError& error) {
        QVERIFY2(QByteArray(error.what()).contains(message), error.what());
    }
    QVERIFY(!client.connected());
    QVERIFY2(server.finish(), qPrintable(server.failure()));
    // Only CAPA and STLS arrived: no credentials were sent.
    QCOMPARE(server.received(), (QByteArrayList { "CAPA", "STLS" }));
}

void TestPop3Client::implicitTls()
{
    FakeLineServer server(
        [](FakeSession& s) {
            s.send("+OK ready\r\n");
            acceptLogin(s);
            s.answer("QUIT", "+OK");
        },
        m_authority.issue({}, { QStringLiteral("127.0.0.1") }), FakeLineServer::Tls::Implicit);
    Pop3Settings secure = settings(server);
    secure.implicitTls = true;
    Pop3Client client;
    client.connect(secure);
    client.disconnect();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

QTEST_GUILESS_MAIN(TestPop3Client)
#include "tst_pop3_client.moc"
