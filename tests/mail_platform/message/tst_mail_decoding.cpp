#include <QtTest>

#include "harness/ThreadCpuTime.h"
#include "platform/mail/message/HtmlText.h"
#include "platform/mail/message/MailMessage.h"
#include "platform/mail/message/MailMessageError.h"
#include "platform/mail/message/MailText.h"
#include "platform/mail/message/Uudecode.h"

using namespace Qt::StringLiterals;

namespace {

// Classic uuencoding, 45 bytes a line, to make test input.
QStringList uuencode(const QString& name, const QByteArray& data) {
    const auto character = [](int value) { return QChar(value ? value + 0x20 : 0x60); };
    QStringList lines{u"begin 644 "_s + name};
    for (qsizetype at = 0; at < data.size(); at += 45) {
        const QByteArray chunk = data.mid(at, 45);
        QString line = character(int(chunk.size()));
        for (qsizetype i = 0; i < chunk.size(); i += 3) {
            const int group = uchar(chunk[i]) << 16 |
                              (i + 1 < chunk.size() ? uchar(chunk[i + 1]) << 8 : 0) |
                              (i + 2 < chunk.size() ? uchar(chunk[i + 2]) : 0);
            for (int shift = 18; shift >= 0; shift -= 6) line += character(group >> shift & 0x3f);
        }
        lines << line;
    }
    return lines << u"`"_s << u"end"_s;
}

}  // namespace

class TestMailDecoding : public QObject {
    Q_OBJECT

private slots:
    void headerWords_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray("Hello") << u"Hello"_s;
        QTest::newRow("Q with underscores") << QByteArray("=?utf-8?q?a_b?=") << u"a b"_s;
        QTest::newRow("B, lower case") << QByteArray("=?utf-8?b?w6k=?=") << u"é"_s;
        QTest::newRow("space between words dropped")
            << QByteArray("=?utf-8?q?a?= =?utf-8?q?b?=") << u"ab"_s;
        QTest::newRow("text between words kept")
            << QByteArray("=?utf-8?q?a?= x =?utf-8?q?b?=") << u"a x b"_s;
        QTest::newRow("character split across B words")
            << QByteArray("=?UTF-8?B?ww==?= =?UTF-8?B?qQ==?=") << u"é"_s;
        QTest::newRow("character split across folded Q words")
            << QByteArray("caf=?utf-8?q?=C3?=\r\n =?utf-8?q?=A9!?=") << u"café!"_s;
        QTest::newRow("three-byte character over three words")
            << QByteArray("=?utf-8?q?=E2?= =?utf-8?q?=82?= =?utf-8?q?=AC?=") << u"€"_s;
        QTest::newRow("charsets change")
            << QByteArray("=?iso-8859-1?q?caf=E9?= =?utf-8?q?_=E2=82=AC?=") << u"café €"_s;
        QTest::newRow("latin-1 label, Windows-1252 quotes")
            << QByteArray("=?iso-8859-1?q?=93x=94?=") << u"“x”"_s;
        QTest::newRow("mislabelled as UTF-8") << QByteArray("=?utf-8?q?caf=E9?=") << u"café"_s;
        QTest::newRow("unknown charset, UTF-8 bytes")
            << QByteArray("=?x-unknown?q?na=C3=AFve?=") << u"naïve"_s;
        QTest::newRow("language suffix") << QByteArray("=?utf-8*en?q?hi?=") << u"hi"_s;
        QTest::newRow("KOI8-R") << QByteArray("=?koi8-r?b?8NLJ18XU?=") << u"Привет"_s;
        QTest::newRow("raw Latin-1") << QByteArray("Caf\xe9") << u"Café"_s;
        QTest::newRow("raw UTF-8") << QByteArray("Caf\xc3\xa9") << u"Café"_s;
        QTest::newRow("unfinished word stays text")
            << QByteArray("=?utf-8?q?open end") << u"=?utf-8?q?open end"_s;
        QTest::newRow("folded plain text") << QByteArray(" one\r\n two") << u"one two"_s;
    }

    void headerWords() {
        QFETCH(QByteArray, raw);
        QFETCH(QString, expected);
        QCOMPARE(MailText::decodeHeader(raw), expected);
    }

    void charsets_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("charset");
        QTest::addColumn<QString>("expected");
        QTest::newRow("UTF-8") << QByteArray(
                                      "Stra\xc3\x9f"
                                      "e")
                               << QByteArray("utf-8") << u"Straße"_s;
        QTest::newRow("UTF-8 label, Latin-1 text")
            << QByteArray("caf\xe9") << QByteArray("UTF-8") << u"café"_s;
        QTest::newRow("ASCII label, UTF-8 text")
            << QByteArray("\xc3\xa9t\xc3\xa9") << QByteArray("us-ascii") << u"été"_s;
        QTest::newRow("no label, Windows-1252 text")
            << QByteArray("\x80 5") << QByteArray() << u"€ 5"_s;
        QTest::newRow("latin1 alias") << QByteArray("\xe9") << QByteArray("latin1") << u"é"_s;
        QTest::newRow("ISO-8859-15") << QByteArray("\xa4") << QByteArray("iso-8859-15") << u"€"_s;
        QTest::newRow("Shift_JIS")
            << QByteArray("\x93\xfa\x96\x7b") << QByteArray("shift_jis") << u"日本"_s;
        QTest::newRow("ISO-2022-JP (stateful)")
            << QByteArray("\x1b$BF|K\\\x1b(B") << QByteArray("iso-2022-jp") << u"日本"_s;
        QTest::newRow("unknown charset")
            << QByteArray("na\xc3\xafve") << QByteArray("x-none") << u"naïve"_s;
        QTest::newRow("invalid for the label")
            << QByteArray("\xc3\xa9\xff") << QByteArray("shift_jis") << u"Ã©ÿ"_s;
    }

    void charsets() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, charset);
        QFETCH(QString, expected);
        QCOMPARE(MailText::decode(bytes, charset), expected);
    }

    void splitLines_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("CRLF") << u"a\r\nb\r\n"_s << QStringList{u"a"_s, u"b"_s};
        QTest::newRow("mixed ends") << u"a\nb\rc"_s << QStringList{u"a"_s, u"b"_s, u"c"_s};
        QTest::newRow("blank lines kept")
            << u"a\n\n\nb\n\n"_s << QStringList{u"a"_s, {}, {}, u"b"_s, {}};
    }

    void splitLines() {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QCOMPARE(MailText::splitLines(text), lines);
    }

    void uuencodedFilesAreTakenOut() {
        QByteArray binary;
        for (int i = 0; i < 512; ++i) binary += char(i * 7);
        const QStringList lines = QStringList{u"Two files:"_s} + uuencode(u"data.bin"_s, binary) +
                                  QStringList{u"and"_s} + uuencode(u"my notes.txt"_s, "Cat") +
                                  QStringList{u"end of mail"_s};
        const Uudecode::Result result = Uudecode::extract(lines);
        QCOMPARE(result.lines, (QStringList{u"Two files:"_s, u"and"_s, u"end of mail"_s}));
        QCOMPARE(result.files.size(), 2);
        QCOMPARE(result.files[0].name, u"data.bin"_s);
        QCOMPARE(result.files[0].content, binary);
        QCOMPARE(result.files[1].name, u"my notes.txt"_s);
        QCOMPARE(result.files[1].content, "Cat");
    }

    void malformedBlocksStayText_data() {
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("no end line") << QStringList{u"begin 644 a.txt"_s, u"#0V%T"_s, u"`"_s};
        QTest::newRow("prose after begin")
            << QStringList{u"begin 644 is how it starts"_s, u"then plain words follow"_s, u"end"_s};
        QTest::newRow("line shorter than its length")
            << QStringList{u"begin 644 a.txt"_s, u"M0V%T"_s, u"end"_s};
        QTest::newRow("no mode") << QStringList{u"begin a.txt"_s, u"#0V%T"_s, u"end"_s};
    }

    void malformedBlocksStayText() {
        QFETCH(QStringList, lines);
        const Uudecode::Result result = Uudecode::extract(lines);
        QCOMPARE(result.lines, lines);
        QVERIFY(result.files.isEmpty());
    }

    void htmlToText_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("blocks and breaks") << u"<p>One</p><div>Two<br/>Three</div>"_s
                                           << QStringList{u"One"_s, {}, u"Two"_s, u"Three"_s};
        QTest::newRow("source line breaks are spaces")
            << u"<p>a\n   b</p>"_s << QStringList{u"a b"_s};
        QTest::newRow("hidden content dropped")
            << u"<head><title>T</title></head><style>x{}</style><script>if (a<b) go()</script>Body<!-- note -->"_s
            << QStringList{u"Body"_s};
        QTest::newRow("entities") << u"&lt;a&gt; &amp; &#233;&#x20AC;&nbsp;&copy; &unknown; &#0;"_s
                                  << QStringList{u"<a> & é€ © &unknown; &#0;"_s};
        QTest::newRow("less-than in text")
            << u"1 < 2 and 3 > 2"_s << QStringList{u"1 < 2 and 3 > 2"_s};
        QTest::newRow("unclosed head keeps the body")
            << u"<html><head><title>T</title><body>Body"_s << QStringList{u"TBody"_s};
        QTest::newRow("unclosed script hides the rest")
            << u"Text<script>x()"_s << QStringList{u"Text"_s};
        QTest::newRow("blank lines shrink")
            << u"<p>a</p><p></p><p></p><p>b</p>"_s << QStringList{u"a"_s, QString(), u"b"_s};
    }

    void htmlToText() {
        QFETCH(QString, html);
        QFETCH(QStringList, lines);
        QCOMPARE(HtmlText::toLines(html), lines);
    }

    void base64Attachments_data() {
        QTest::addColumn<QByteArray>("encoded");
        QTest::addColumn<QByteArray>("decoded");
        QTest::newRow("padded") << QByteArray("aGVsbG8gd29ybGQhIQ==") << QByteArray("hello world!!");
        QTest::newRow("padding left out") << QByteArray("aGVsbG8gd29ybGQhIQ") << QByteArray("hello world!!");
        QTest::newRow("one byte short of padding") << QByteArray("aGVsbG8gd29ybGQh\r\nIQ=")
                                                   << QByteArray("hello world!!");
        QTest::newRow("wrapped lines") << QByteArray("aGVs\r\nbG8=") << QByteArray("hello");
    }
    void base64Attachments() {
        QFETCH(QByteArray, encoded);
        QFETCH(QByteArray, decoded);
        MailMessage message;
        message.parse(
            "From: a@example.org\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
            "Content-Type: text/plain\r\n\r\nbody\r\n--b\r\n"
            "Content-Type: application/octet-stream; name=x.bin\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n" + encoded + "\r\n--b--\r\n");
        QCOMPARE(message.parts().size(), 2);
        QCOMPARE(message.parts().at(1).content, decoded);
    }

    // Beyond the bounds a header is refused before it reaches the parser, fast: a few tens of
    // milliseconds of processor time, bounded far above that.
    void headerBounds_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("read");
        QByteArray manyFields;
        for (int i = 0; i < 10000; ++i) manyFields += "X-F: " + QByteArray::number(i) + "\r\n";
        QTest::newRow("10,001 fields with From") << manyFields << false;
        QTest::newRow("10,000 fields with From") << manyFields.left(manyFields.lastIndexOf("X-F")) << true;
        QTest::newRow("a field folded past 1 MiB")
            << "Subject: a\r\n" + QByteArray(" folded line\r\n").repeated(90000) << false;
        QTest::newRow("one long field under 1 MiB") << "Subject: " + QByteArray(500000, 's') + "\r\n" << true;
    }
    void headerBounds() {
        QFETCH(QByteArray, header);
        QFETCH(bool, read);
        const qint64 start = threadCpuMs();
        MailMessage message;
        const QByteArray raw = "From: a@example.org\r\n" + header + "\r\nbody\r\n";
        if (read) {
            message.parseHeaders(raw);
            QCOMPARE(message.senderAddress(), u"a@example.org"_s);
        } else {
            QVERIFY_THROWS_EXCEPTION(MailHeaderTooLargeError, message.parse(raw));
            QVERIFY_THROWS_EXCEPTION(MailHeaderTooLargeError, message.parseHeaders(raw));
        }
        const qint64 used = threadCpuMs() - start;
        QVERIFY2(used < 3000, qPrintable(QString::number(used)));
    }

    // A NUL in a header field is dropped and the field read on; a line break inside a field
    // (a bare CR, or one an encoded word holds) never reaches the one-line texts.
    void controlCharactersInHeaderFields_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("recipients");
        QTest::addColumn<QString>("subject");
        const QByteArray from = "From: a@example.org\r\n";
        const QByteArray to = "To: b@example.org\r\n";
        const QByteArray subject = "Subject: hi\r\n";
        QTest::newRow("NUL in the sender's name and address")
            << "From: nul\0name <a@exa\0mple.org>\r\n"_ba + to + subject
            << u"nulname <a@example.org>"_s << u"b@example.org"_s << u"hi"_s;
        QTest::newRow("NUL in a recipient")
            << from + "To: b@exa\0mple.org, c@example.org\r\n"_ba + subject
            << u"a@example.org"_s << u"b@example.org, c@example.org"_s << u"hi"_s;
        QTest::newRow("NUL in the subject, fields after it")
            << from + "Subject: one\0two\r\n"_ba + to << u"a@example.org"_s
            << u"b@example.org"_s << u"onetwo"_s;
        QTest::newRow("bare CR in the subject")
            << from + to + "Subject: one\rtwo\r\n" << u"a@example.org"_s << u"b@example.org"_s
            << u"one two"_s;
        QTest::newRow("bare CR in the sender's name")
            << "From: \"Ann\rBee\" <a@example.org>\r\n" + to + subject
            << u"Ann Bee <a@example.org>"_s << u"b@example.org"_s << u"hi"_s;
        QTest::newRow("encoded CR and LF in the subject")
            << from + to + "Subject: =?utf-8?q?one=0Dtwo=0Athree?=\r\n" << u"a@example.org"_s
            << u"b@example.org"_s << u"one two three"_s;
        QTest::newRow("encoded line break in the sender's name")
            << "From: =?utf-8?q?Ann=0D=0ABee?= <a@example.org>\r\n" + to + subject
            << u"Ann Bee <a@example.org>"_s << u"b@example.org"_s << u"hi"_s;
    }
    void controlCharactersInHeaderFields() {
        QFETCH(QByteArray, header);
        QFETCH(QString, sender);
        QFETCH(QString, recipients);
        QFETCH(QString, subject);
        MailMessage headerOnly;
        headerOnly.parseHeaders(header);
        // The content's own NUL bytes stay as they are.
        MailMessage whole;
        whole.parse(header + "Content-Type: application/octet-stream; name=a.bin\r\n\r\n" +
                    "x\0y"_ba);
        for (const MailMessage* message : {&headerOnly, &whole}) {
            QCOMPARE(message->senderText(), sender);
            QCOMPARE(message->recipientsText(), recipients);
            QCOMPARE(message->subject(), subject);
        }
        QCOMPARE(whole.parts().size(), 1);
        QCOMPARE(whole.parts()[0].content, "x\0y"_ba);
    }

    // Hostile markup must not make the conversion slow (no work per tag over the rest): about
    // 0.2 s of processor time, bounded far above that.
    void htmlToTextStaysLinear() {
        const qint64 start = threadCpuMs();
        HtmlText::toLines(u"<script"_s.repeated(200000));
        HtmlText::toLines(u"<a"_s.repeated(500000));
        HtmlText::toLines(u"<!--"_s.repeated(200000));
        HtmlText::toLines(u"<head>"_s.repeated(200000));
        HtmlText::toLines(u"<p>"_s.repeated(200000) + u"<style>"_s.repeated(100000));
        const qint64 used = threadCpuMs() - start;
        QVERIFY2(used < 5000, qPrintable(QString::number(used)));
    }
};

QTEST_GUILESS_MAIN(TestMailDecoding)
#include "tst_mail_decoding.moc"
