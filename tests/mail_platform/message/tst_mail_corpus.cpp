#include <QtTest>

#include "MailFixtures.h"
#include "platform/mail/message/MailMessageError.h"

using namespace Qt::StringLiterals;

namespace {

// One line per part: "text/plain: line|line" or "file <type> <name>".
QStringList partSummary(const MailMessage& message) {
    QStringList out;
    for (const MailPart& part : message.parts()) {
        out << (part.isText() ? part.contentType + u": "_s + part.lines.join(u'|')
                              : u"file "_s + part.contentType + u' ' + part.fileName);
    }
    return out;
}

struct Expected {
    QString sender, recipients, copies, subject, date, body;
    QStringList parts;
};

}  // namespace

class TestMailCorpus : public QObject {
    Q_OBJECT

private slots:
    void corpus_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("recipients");
        QTest::addColumn<QString>("copies");
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QStringList>("parts");
        const auto row = [](const char* file, const Expected& e) {
            QTest::newRow(file) << QString::fromUtf8(file) << e.sender << e.recipients << e.copies
                                << e.subject << e.date << e.body << e.parts;
        };
        row("plain-single.eml", {u"Ann Example <ann@example.org>"_s,
                                 u"bob@example.net, \"Carol C.\" <carol@example.net>"_s,
                                 u"Dave <dave@example.com>"_s,
                                 u"Lunch on Friday"_s,
                                 u"2015-03-05T14:07:09+01:00"_s,
                                 u"Hi both,||are we still on for Friday?|Ann"_s,
                                 {}});
        row("mixed-attachments.eml",
            {u"\"Müller, Jörg\" <joerg@example.de>"_s,
             u"team@example.de"_s,
             {},
             u"Quarterly figures"_s,
             u"2020-01-06T09:30:00+00:00"_s,
             u"Grüße,|anbei die Zahlen für das Quartal."_s,
             {u"text/plain: Grüße,|anbei die Zahlen für das Quartal."_s,
              u"file application/pdf report.pdf"_s, u"file image/jpeg Photo.JPG"_s}});
        row("alternative-html.eml",
            {u"news@shop.example"_s,
             u"you@example.net"_s,
             {},
             u"Offers this week"_s,
             u"2023-02-14T18:00:00+05:30"_s,
             u"Plain version|Second line"_s,
             {u"text/plain: Plain version|Second line"_s,
              u"text/html: <html><body><p>HTML <b>version</b></p><p>Second&nbsp;line</p></body></html>"_s,
              u"file text/csv prices.csv"_s}});
        row("html-only.eml", {u"promo@example.com"_s,
                              u"you@example.net"_s,
                              {},
                              u"Only HTML"_s,
                              u"2023-03-01T10:00:00+00:00"_s,
                              u"Welcome||Price: 5€ & more <here>||Café “quoted”|Next line"_s,
                              {}});
        row("encoded-words.eml", {u"Jörg Müller <joerg@example.de>"_s,
                                  u"Élodie <elodie@example.fr>, \"Doe, John\" <john@example.com>"_s,
                                  u"a@example.com, b@example.com"_s,
                                  u"Re: Grüße – Köln (x)"_s,
                                  u"2021-12-31T23:59:59-08:00"_s,
                                  u"Körper mit Umlauten."_s,
                                  {}});
        row("rfc2231-names.eml",
            {u"files@example.org"_s,
             u"you@example.net"_s,
             {},
             u"Names"_s,
             u"2022-04-02T08:00:00+02:00"_s,
             u"See the files."_s,
             {u"text/plain: See the files."_s, u"file application/octet-stream € rates 2022.txt"_s,
              u"file application/octet-stream Größe und Zahlen.txt"_s,
              u"file application/octet-stream été.txt"_s,
              u"file application/octet-stream ../../etc/evil.sh"_s}});
        row("mislabelled-charset.eml", {u"old@example.com"_s,
                                        u"you@example.net"_s,
                                        {},
                                        u"Café menü"_s,
                                        u"2022-04-03T12:00:00+00:00"_s,
                                        u"Café € 5"_s,
                                        {u"text/plain: Café € 5"_s, u"text/plain: Straße"_s,
                                         u"text/plain: naïve"_s, u"text/plain: Привет"_s}});
        row("broken-headers.eml", {u"Broken Sender <broken@example.com>"_s,
                                   u"valid@example.net"_s,
                                   {},
                                   u"still readable"_s,
                                   {},
                                   u"Body of a multipart without a boundary."_s,
                                   {u"text/plain: Body of a multipart without a boundary."_s}});
        row("junk-before-header.eml",
            {{},
             {},
             {},
             {},
             {},
             u"junk line before any header|From: hidden@example.com|Subject: not a header any more||text"_s,
             {}});
        row("uuencoded.eml",
            {u"legacy@example.com"_s,
             u"you@example.net"_s,
             {},
             u"Old style attachment"_s,
             u"2022-04-04T07:00:00+00:00"_s,
             u"Here is the file:|||Bye.|begin the next paragraph with a word that looks like a header"_s,
             {u"file text/plain notes.txt"_s}});
        row("deep-nesting.eml", {u"deep@example.com"_s,
                                 u"you@example.net"_s,
                                 {},
                                 u"Deep"_s,
                                 u"2022-04-04T07:00:00+00:00"_s,
                                 u"shallow text"_s,
                                 {u"text/plain: shallow text"_s}});
        row("forwarded-message.eml",
            {u"fwd@example.com"_s,
             u"you@example.net"_s,
             {},
             u"Fwd: original"_s,
             u"2022-04-04T07:00:00+00:00"_s,
             u"See below."_s,
             {u"text/plain: See below."_s, u"file message/rfc822 attachment2.eml"_s}});
        row("inline-image.eml", {u"pic@example.com"_s,
                                 u"you@example.net"_s,
                                 {},
                                 u"Picture inline"_s,
                                 u"2022-04-04T07:00:00+00:00"_s,
                                 u"Look:"_s,
                                 {u"text/html: <p>Look: <img src=\"cid:pic1\"></p>"_s,
                                  u"file image/png attachment2.png"_s}});
        row("truncated.eml", {u"cut@example.com"_s,
                              u"you@example.net"_s,
                              {},
                              u"Cut off"_s,
                              u"2022-04-04T07:00:00+00:00"_s,
                              u"The attachment below is cut off."_s,
                              {u"text/plain: The attachment below is cut off."_s,
                               u"file application/octet-stream cut.bin"_s}});
    }

    void corpus() {
        QFETCH(QString, file);
        QFETCH(QString, sender);
        QFETCH(QString, recipients);
        QFETCH(QString, copies);
        QFETCH(QString, subject);
        QFETCH(QString, date);
        QFETCH(QString, body);
        QFETCH(QStringList, parts);
        const QByteArray raw = MailFixtures::load(file);

        MailMessage message;
        message.parse(raw);
        QCOMPARE(message.senderText(), sender);
        QCOMPARE(message.recipientsText(), recipients);
        QCOMPARE(message.copiesText(), copies);
        QCOMPARE(message.subject(), subject);
        QCOMPARE(message.date().toString(Qt::ISODate), date);
        QCOMPARE(message.bodyLines().join(u'|'), body);
        QCOMPARE(partSummary(message), parts);

        // The header alone, as a TOP n 0 reply brings it, gives the same header fields.
        MailMessage header;
        header.parseHeaders(raw.left(raw.indexOf("\r\n\r\n") + 4));
        QCOMPARE(header.senderText(), sender);
        QCOMPARE(header.recipientsText(), recipients);
        QCOMPARE(header.subject(), subject);
        QCOMPARE(header.date().toString(Qt::ISODate), date);
        QVERIFY(header.bodyLines().isEmpty());
        QVERIFY(header.parts().isEmpty());
    }

    void lineEndsDoNotMatter() {
        for (const QString& name : MailFixtures::names()) {
            const QByteArray crlf = MailFixtures::load(name);
            MailMessage a;
            MailMessage b;
            a.parse(crlf);
            b.parse(QByteArray(crlf).replace("\r\n", "\n"));
            QCOMPARE(partSummary(a), partSummary(b));
            QCOMPARE(a.bodyLines(), b.bodyLines());
            QCOMPARE(a.subject(), b.subject());
        }
    }

    // A reply cut off anywhere (a dropped connection, a broken server) never crashes.
    void everyTruncationIsRead() {
        for (const QString& name : MailFixtures::names()) {
            const QByteArray raw = MailFixtures::load(name);
            for (qsizetype length = 0; length <= raw.size(); length += 3) {
                MailMessage message;
                message.parse(raw.left(length));
                message.parseHeaders(raw.left(length));
            }
        }
    }

    void decodedFileContent() {
        const MailMessage mixed = MailFixtures::parsed(u"mixed-attachments.eml"_s);
        QVERIFY(mixed.parts()[1].content.startsWith("%PDF-1.4\n"));
        QCOMPARE(mixed.parts()[1].content.size(), 94);
        QVERIFY(mixed.parts()[2].content.startsWith("\x89PNG\r\n\x1a\n"));

        const MailMessage uu = MailFixtures::parsed(u"uuencoded.eml"_s);
        QCOMPARE(uu.parts()[0].content, QByteArray("uuencoded file content\n").repeated(5));

        const MailMessage names = MailFixtures::parsed(u"rfc2231-names.eml"_s);
        QCOMPARE(names.parts()[2].content, "continued");

        const MailMessage forwarded = MailFixtures::parsed(u"forwarded-message.eml"_s);
        MailMessage enclosed;
        enclosed.parse(forwarded.parts()[1].content);
        QCOMPARE(enclosed.subject(), u"original"_s);
        QCOMPARE(enclosed.bodyLines(), QStringList{u"Original body."_s});
    }

    // Files uuencoded in a text part follow that text, before the next MIME part.
    void uuencodedFilesInAMultipartText() {
        MailMessage message;
        message.parse(
            "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
            "--b\r\nContent-Type: text/plain\r\n\r\nbefore\r\nbegin 600 "
            "cat.txt\r\n#0V%T\r\n`\r\nend\r\nafter\r\n"
            "--b\r\nContent-Type: application/octet-stream; name=next.bin\r\n"
            "Content-Transfer-Encoding: x-uuencode\r\n\r\nbegin 644 "
            "next.bin\r\n#9&]G\r\n`\r\nend\r\n--b--\r\n");
        QCOMPARE(partSummary(message),
                 (QStringList{u"text/plain: before|after"_s, u"file text/plain cat.txt"_s,
                              u"file application/octet-stream next.bin"_s}));
        QCOMPARE(message.parts()[1].content, "Cat");
        QCOMPARE(message.parts()[2].content, "dog");
        QCOMPARE(message.bodyLines(), (QStringList{u"before"_s, u"after"_s}));
    }

    void envelopeAddressesOfAReceivedMessage() {
        const MailMessage message = MailFixtures::parsed(u"encoded-words.eml"_s);
        QCOMPARE(message.senderAddress(), u"joerg@example.de"_s);
        QCOMPARE(message.recipientAddresses(),
                 (QStringList{u"elodie@example.fr"_s, u"john@example.com"_s}));
        QCOMPARE(message.copyAddresses(), (QStringList{u"a@example.com"_s, u"b@example.com"_s}));
    }

    void parseReplacesEverything() {
        MailMessage message = MailFixtures::parsed(u"mixed-attachments.eml"_s);
        message.parse(MailFixtures::load(u"plain-single.eml"_s));
        QVERIFY(message.parts().isEmpty());
        QCOMPARE(message.subject(), u"Lunch on Friday"_s);
        message.clear();
        QVERIFY(message.subject().isEmpty() && message.senderText().isEmpty());
        QVERIFY(!message.date().isValid() && message.bodyLines().isEmpty());
    }

    void oversizedMessageIsRefused() {
        MailMessage message = MailFixtures::parsed(u"plain-single.eml"_s);
        QByteArray huge = MailFixtures::load(u"plain-single.eml"_s);
        huge += QByteArray(MailMessage::kMaxMessageBytes, 'x');
        QVERIFY_THROWS_EXCEPTION(MailMessageError, message.parse(huge));
        QCOMPARE(message.subject(), u"Lunch on Friday"_s);
    }
};

QTEST_GUILESS_MAIN(TestMailCorpus)
#include "tst_mail_corpus.moc"
