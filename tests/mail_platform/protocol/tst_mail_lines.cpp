// Line reading, dot-stuffing and the command channel, over scripted streams.
#include "platform/mail/protocol/CommandChannel.h"
#include "platform/mail/protocol/DotStuffing.h"
#include "platform/mail/protocol/LineReader.h"
#include "platform/mail/protocol/MailError.h"
#include "tests/fakes/mail/ScriptedStream.h"

#include <QTest>

class TestMailLines : public QObject {
    Q_OBJECT

private slots:
    void readsLines_data();
    void readsLines();
    void lineLengthLimit_data();
    void lineLengthLimit();
    void closedInTheMiddleOfALine();
    void dotStuffing_data();
    void dotStuffing();
    void dotTerminatedReplyIsUnstuffed_data();
    void dotTerminatedReplyIsUnstuffed();
    void dotTerminatedReplyLimit_data();
    void dotTerminatedReplyLimit();
    void commandWithLineBreakIsNeverSent_data();
    void commandWithLineBreakIsNeverSent();
    void tlsUpgradeRefusedWhenServerSentAhead();
};

void TestMailLines::readsLines_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QByteArrayList>("lines");

    const QByteArray text = "+OK ready\r\n\r\nbare LF\nlast\r\n";
    const QByteArrayList lines { "+OK ready", "", "bare LF", "last" };
    QTest::newRow("all at once") << QByteArrayList { text } << lines;
    QTest::newRow("byte at a time") << ScriptedStream::byteAtATime(text) << lines;
    QTest::newRow("CR and LF in separate reads") << QByteArrayList { "one\r", "\ntwo\r", "\n" }
                                                 << QByteArrayList { "one", "two" };
    QTest::newRow("CR inside a line is kept") << QByteArrayList { "a\rb\r\n" } << QByteArrayList { "a\rb" };
}

void TestMailLines::readsLines()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QByteArrayList, lines);
    ScriptedStream stream(chunks);
    LineReader reader(stream, 100);
    for (const QByteArray& line : lines)
        QCOMPARE(reader.readLine(), line);
    QVERIFY(!reader.hasBufferedData());
}

void TestMailLines::lineLengthLimit_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<bool>("accepted");

    const QByteArray longest(64, 'x');
    QTest::newRow("at the limit") << QByteArrayList { longest + "\r\n" } << true;
    QTest::newRow("at the limit, byte at a time") << ScriptedStream::byteAtATime(longest + "\r\n") << true;
    QTest::newRow("one byte over") << QByteArrayList { longest + "y\r\n" } << false;
    QTest::newRow("over, with no line end ever") << QByteArrayList { QByteArray(1000, 'x') } << false;
    QTest::newRow("over, byte at a time") << ScriptedStream::byteAtATime(QByteArray(200, 'x') + "\n") << false;
}

void TestMailLines::lineLengthLimit()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(bool, accepted);
    ScriptedStream stream(chunks);
    LineReader reader(stream, 64);
    if (accepted) {
        QCOMPARE(reader.readLine().size(), 64);
    } else {
        try {
            reader.readLine();
            QFAIL("an over-long line was accepted");
        } catch (const MailError& error) {
            QVERIFY2(QByteArray(error.what()).contains("longer than 64 bytes"), error.what());
        }
    }
}

void TestMailLines::closedInTheMiddleOfALine()
{
    ScriptedStream stream({ "+OK complete\r\n", "+OK half" });
    LineReader reader(stream, 100);
    QCOMPARE(reader.readLine(), QByteArray("+OK complete"));
    QVERIFY_THROWS_EXCEPTION(MailError, reader.readLine());
}

void TestMailLines::dotStuffing_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("wire");

    QTest::newRow("plain") << QByteArray("a\r\nb\r\n") << QByteArray("a\r\nb\r\n.\r\n");
    QTest::newRow("leading dots doubled") << QByteArray(".a\r\n..b\r\nc.\r\n")
                                          << QByteArray("..a\r\n...b\r\nc.\r\n.\r\n");
    QTest::newRow("a lone dot line") << QByteArray("x\r\n.\r\ny\r\n") << QByteArray("x\r\n..\r\ny\r\n.\r\n");
    QTest::newRow("dot at the very start") << QByteArray(".") << QByteArray("..\r\n.\r\n");
    QTest::newRow("bare LF and bare CR become CRLF") << QByteArray("a\nb\rc\r\n") << QByteArray("a\r\nb\r\nc\r\n.\r\n");
    QTest::newRow("dot after a bare LF") << QByteArray("a\n.b") << QByteArray("a\r\n..b\r\n.\r\n");
    QTest::newRow("no final line end") << QByteArray("last") << QByteArray("last\r\n.\r\n");
    QTest::newRow("empty") << QByteArray() << QByteArray(".\r\n");
}

void TestMailLines::dotStuffing()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, wire);
    DotStuffer whole;
    QByteArray stuffed = whole.feed(message);
    stuffed += whole.finish();
    QCOMPARE(stuffed, wire);
    // Fed a byte at a time, as a large message goes out piece by piece: a CR LF or a
    // leading dot split between two pieces comes out the same.
    DotStuffer stuffer;
    QByteArray pieces;
    for (const char c : message)
        pieces += stuffer.feed(QByteArrayView(&c, 1));
    pieces += stuffer.finish();
    QCOMPARE(pieces, wire);
}

void TestMailLines::dotTerminatedReplyIsUnstuffed_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QByteArray>("body");

    const QByteArray wire = "Subject: x\r\n\r\n..leading\r\n..\r\nend.\r\n.\r\n";
    const QByteArray body = "Subject: x\r\n\r\n.leading\r\n.\r\nend.\r\n";
    QTest::newRow("at once") << QByteArrayList { wire } << body;
    QTest::newRow("byte at a time") << ScriptedStream::byteAtATime(wire) << body;
    QTest::newRow("empty") << QByteArrayList { ".\r\n" } << QByteArray();
}

void TestMailLines::dotTerminatedReplyIsUnstuffed()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QByteArray, body);
    CommandChannel channel(std::make_unique<ScriptedStream>(chunks));
    QCOMPARE(readDotTerminated(channel, {}), body);
}

void TestMailLines::dotTerminatedReplyLimit_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<bool>("accepted");

    // The limit is 1,000 bytes: lines with their CRLF, after undoing dot-stuffing.
    const QByteArray line(98, 'x');
    QByteArray exactly;
    for (int i = 0; i < 10; ++i)
        exactly += line + "\r\n";
    QByteArray endless;
    for (int i = 0; i < 100; ++i)
        endless += line + "\r\n";
    QTest::newRow("exactly at the limit") << QByteArrayList { exactly + ".\r\n" } << true;
    QTest::newRow("at the limit with a stuffed dot")
        << QByteArrayList { exactly.left(900) + "." + exactly.mid(900) + ".\r\n" } << true;
    QTest::newRow("one byte over") << QByteArrayList { exactly + "y\r\n.\r\n" } << false;
    QTest::newRow("lines that never end") << QByteArrayList { endless } << false;
    QTest::newRow("lines that never end, byte at a time") << ScriptedStream::byteAtATime(endless) << false;
    QTest::newRow("one line longer than the limit") << QByteArrayList { QByteArray(5000, 'x') + "\r\n.\r\n" } << false;
    QTest::newRow("no line end ever") << QByteArrayList { QByteArray(5000, 'x') } << false;
}

void TestMailLines::dotTerminatedReplyLimit()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(bool, accepted);
    CommandChannel channel(std::make_unique<ScriptedStream>(chunks));
    const ReplyLimit limit { 1000, QStringLiteral("Message 3 is larger than 1000 bytes") };
    if (accepted) {
        QCOMPARE(readDotTerminated(channel, limit).size(), 1000);
        return;
    }
    try {
        readDotTerminated(channel, limit);
        QFAIL("a reply past its limit was accepted");
    } catch (const MailError& error) {
        // The size is the cause, however the lines were cut.
        QCOMPARE(QString::fromUtf8(error.what()), limit.tooLarge);
    }
    QVERIFY(!channel.isOpen());
}

void TestMailLines::commandWithLineBreakIsNeverSent_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("CRLF") << QByteArray("USER bob\r\nDELE 1");
    QTest::newRow("LF") << QByteArray("USER bob\nDELE 1");
    QTest::newRow("CR") << QByteArray("USER bob\rDELE 1");
    QTest::newRow("NUL") << QByteArray("USER bob\0x", 10);
}

void TestMailLines::commandWithLineBreakIsNeverSent()
{
    QFETCH(QByteArray, line);
    auto stream = std::make_unique<ScriptedStream>(QByteArrayList {});
    const auto written = stream->written();
    CommandChannel channel(std::move(stream));
    QVERIFY_THROWS_EXCEPTION(MailError, channel.sendLine(line));
    QVERIFY(written->isEmpty());
    QVERIFY(channel.isOpen());
}

void TestMailLines::tlsUpgradeRefusedWhenServerSentAhead()
{
    // Bytes that came with the go-ahead were not protected by TLS.
    CommandChannel channel(std::make_unique<ScriptedStream>(QByteArrayList { "+OK go ahead\r\n+OK injected\r\n" }));
    QCOMPARE(channel.readLine(), QByteArray("+OK go ahead"));
    QVERIFY_THROWS_EXCEPTION(MailError, channel.startTls());
    QVERIFY(!channel.isEncrypted());
    QVERIFY(!channel.isOpen());
}

QTEST_GUILESS_MAIN(TestMailLines)
#include "tst_mail_lines.moc"
