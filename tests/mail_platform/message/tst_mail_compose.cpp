#include <QTemporaryDir>
#include <QtTest>

#include "MailFixtures.h"
#include "platform/mail/message/MailMessageError.h"

using namespace Qt::StringLiterals;

namespace {

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& data) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) qFatal("cannot write");
    return file.fileName();
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

MailMessage composed() {
    MailMessage message;
    message.setSender(u"Jörg Müller <joerg@example.de>"_s);
    message.setReplyTo(u"joerg@example.de"_s);
    message.setRecipients(u"Ann <ann@example.org>; bob@example.net;"_s);
    message.setCopies(u"\"Doe, John\" <john@example.com>"_s);
    message.setSubject(
        u"Grüße aus Köln — a subject long enough to be folded over more than one header line"_s);
    return message;
}

// The header field `name` of a built message, unfolded.
QByteArray headerField(const QByteArray& message, const QByteArray& name) {
    const QByteArray header = message.left(message.indexOf("\r\n\r\n"));
    for (const QByteArray& line :
         QByteArray(header).replace("\r\n ", " ").replace("\r\n\t", " ").split('\n')) {
        if (line.startsWith(name + ": ")) return line.mid(name.size() + 2).trimmed();
    }
    return {};
}

}  // namespace

class TestMailCompose : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void roundTrip() {
        QByteArray binary;
        for (int i = 0; i < 3000; ++i) binary += char(i % 256);
        const QStringList body{u"Hallo,"_s,       QString(),           u"."_s,
                               u"From here on"_s, u"Umlaute: äöü €"_s, u"x"_s.repeated(1200),
                               u"Ende"_s};
        MailMessage message = composed();
        message.setBodyLines(body);
        message.addAttachment(writeFile(m_dir, u"report.pdf"_s, binary));
        message.addAttachment(writeFile(m_dir, u"Übersicht € 2024.txt"_s, "text file\n"));
        const QByteArray bytes = message.toBytes();

        // Seven-bit, CRLF only, no line over the limit of RFC 5322.
        QVERIFY(std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return uchar(c) < 0x80; }));
        QVERIFY(!QByteArray(bytes).replace("\r\n", "").contains('\n'));
        QVERIFY(!QByteArray(bytes).replace("\r\n", "").contains('\r'));
        for (const QByteArray& line : bytes.split('\n')) QVERIFY(line.size() <= 999);
        QVERIFY(bytes.endsWith("\r\n"));
        QVERIFY(headerField(bytes, "Subject").startsWith("=?"));
        QVERIFY(
            QDateTime::fromString(QString::fromLatin1(headerField(bytes, "Date")), Qt::RFC2822Date)
                .isValid());
        QVERIFY(headerField(bytes, "Message-Id").endsWith("@example.de>"));
        QCOMPARE(headerField(bytes, "Content-Type").left(25), "multipart/mixed; boundary");

        MailMessage read;
        read.parse(bytes);
        QCOMPARE(read.senderText(), u"Jörg Müller <joerg@example.de>"_s);
        QCOMPARE(read.replyToText(), u"joerg@example.de"_s);
        QCOMPARE(read.recipientsText(), u"Ann <ann@example.org>, bob@example.net"_s);
        QCOMPARE(read.copiesText(), u"\"Doe, John\" <john@example.com>"_s);
        QCOMPARE(read.subject(), message.subject());
        QVERIFY(qAbs(read.date().secsTo(QDateTime::currentDateTime())) < 120);
        QCOMPARE(read.bodyLines(), body);
        QCOMPARE(read.parts().size(), 3);
        QCOMPARE(read.parts()[1].fileName, u"report.pdf"_s);
        QCOMPARE(read.parts()[1].contentType, u"application/pdf"_s);
        QCOMPARE(read.parts()[1].content, binary);
        QCOMPARE(read.parts()[2].fileName, u"Übersicht € 2024.txt"_s);
        QCOMPARE(read.parts()[2].content, "text file\n");
    }

    void filesGoOutInBase64WithATypeByExtension_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::newRow("pdf") << u"a.pdf"_s << u"application/pdf"_s;
        QTest::newRow("picture, upper case") << u"Photo.JPG"_s << u"image/jpeg"_s;
        QTest::newRow("zip") << u"files.zip"_s << u"application/zip"_s;
        QTest::newRow("text") << u"notes.txt"_s << u"text/plain"_s;
        QTest::newRow("unknown") << u"data.qqqz"_s << u"application/octet-stream"_s;
        QTest::newRow("no extension") << u"data"_s << u"application/octet-stream"_s;
    }

    void filesGoOutInBase64WithATypeByExtension() {
        QFETCH(QString, name);
        QFETCH(QString, type);
        MailMessage message = composed();
        message.addAttachment(writeFile(m_dir, name, "plain ASCII content"));
        const QByteArray bytes = message.toBytes();
        QVERIFY(bytes.contains("Content-Type: " + type.toLatin1()));
        QVERIFY(bytes.contains("Content-Transfer-Encoding: base64"));
        QVERIFY(bytes.contains(QByteArray("plain ASCII content").toBase64()));
    }

    void nonAsciiFileNameIsEncoded() {
        MailMessage message = composed();
        message.addAttachment(writeFile(m_dir, u"Größe.txt"_s, "x"));
        const QByteArray bytes = message.toBytes();
        QVERIFY(bytes.contains("filename*="));
        QVERIFY(!bytes.contains("Größe"));
    }

    void lineBreaksInHeaderTextsAreRefused_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::newRow("subject CRLF") << u"subject"_s << u"Hi\r\nBcc: victim@example.com"_s;
        QTest::newRow("subject LF") << u"subject"_s << u"Hi\nthere"_s;
        QTest::newRow("subject CR") << u"subject"_s << u"Hi\rthere"_s;
        QTest::newRow("recipients") << u"to"_s << u"a@example.com\r\nBcc: victim@example.com"_s;
        QTest::newRow("copies") << u"cc"_s << u"a@example.com\n"_s;
        QTest::newRow("sender") << u"from"_s << u"a@example.com\rX: y"_s;
        QTest::newRow("reply-to") << u"reply"_s << u"\"A\nB\" <a@example.com>"_s;
        QTest::newRow("NUL") << u"to"_s << QString(u"a@example.com\0b@example.com"_s);
    }

    void lineBreaksInHeaderTextsAreRefused() {
        QFETCH(QString, field);
        QFETCH(QString, text);
        MailMessage message = composed();
        const QByteArray before = message.toBytes();
        const auto set = [&] {
            if (field == u"subject") message.setSubject(text);
            if (field == u"to") message.setRecipients(text);
            if (field == u"cc") message.setCopies(text);
            if (field == u"from") message.setSender(text);
            if (field == u"reply") message.setReplyTo(text);
        };
        QVERIFY_THROWS_EXCEPTION(MailMessageError, set());
        // Nothing changed: the message builds as before (bar its date and identifier).
        const QByteArray after = message.toBytes();
        for (const char* name : {"From", "Reply-To", "To", "Cc", "Subject"}) {
            QCOMPARE(headerField(after, name), headerField(before, name));
        }
    }

    // An encoded word in a received subject may hide a line break; it must not go out.
    void receivedLineBreakIsRefusedWhenBuilding() {
        MailMessage message;
        message.parse(
            "From: a@example.com\r\nSubject: "
            "=?utf-8?q?Hi=0D=0ABcc:_victim@example.com?=\r\n\r\nx\r\n");
        // Read as one line, so a reply or forward built from it carries no extra field.
        QCOMPARE(message.subject(), u"Hi Bcc: victim@example.com"_s);
        QVERIFY(!message.toBytes().contains("\nBcc:"));
    }

    void addressTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("envelope");  // empty list with error = true
        QTest::addColumn<bool>("error");
        QTest::newRow("one") << u"a@example.com"_s << QStringList{u"a@example.com"_s} << false;
        QTest::newRow("semicolons, trailing one")
            << u"a@example.com;b@example.com;"_s
            << QStringList{u"a@example.com"_s, u"b@example.com"_s} << false;
        QTest::newRow("names with separators")
            << u"\"Doe, John; Jr\" <j@example.com>, Ann (home; main) <ann@example.org>"_s
            << QStringList{u"j@example.com"_s, u"ann@example.org"_s} << false;
        QTest::newRow("empty pieces") << u" ;, ; "_s << QStringList() << false;
        QTest::newRow("international domain")
            << u"Jörg <j@exämple.de>"_s << QStringList{u"j@xn--exmple-cua.de"_s} << false;
        QTest::newRow("group") << u"Team: a@example.com, b@example.com;"_s
                               << QStringList{u"a@example.com"_s, u"b@example.com"_s} << false;
        QTest::newRow("no domain") << u"a@example.com, bob"_s << QStringList() << true;
        QTest::newRow("name only") << u"John Smith"_s << QStringList() << true;
        QTest::newRow("empty angle") << u"John <>"_s << QStringList() << true;
        QTest::newRow("half address") << u"a@"_s << QStringList() << true;
    }

    void addressTexts() {
        QFETCH(QString, text);
        QFETCH(QStringList, envelope);
        QFETCH(bool, error);
        MailMessage message;
        if (error) {
            QVERIFY_THROWS_EXCEPTION(MailMessageError, message.setRecipients(text));
        } else {
            message.setRecipients(text);
            QCOMPARE(message.recipientAddresses(), envelope);
        }
    }

    void envelopeListsEveryRecipientOnce() {
        MailMessage message;
        message.setRecipients(u"a@example.com, Ann <A@EXAMPLE.COM>"_s);
        message.setCopies(u"a@example.com; d@example.com"_s);
        QCOMPARE(message.envelopeRecipients(),
                 (QStringList{u"a@example.com"_s, u"d@example.com"_s}));
        QCOMPARE(message.recipientsText(), u"a@example.com, Ann <A@EXAMPLE.COM>"_s);
    }

    void senderIsOneAddress() {
        MailMessage message;
        QVERIFY_THROWS_EXCEPTION(MailMessageError,
                                 message.setSender(u"a@example.com, b@example.com"_s));
        message.setSender(u"Ann <ann@example.org>"_s);
        QCOMPARE(message.senderAddress(), u"ann@example.org"_s);
        message.setSender(QString());
        QVERIFY_THROWS_EXCEPTION(MailMessageError, message.toBytes());
    }

    void plainMessageIsASingleText() {
        MailMessage message = composed();
        message.setBodyLines({u"only text"_s});
        const QByteArray bytes = message.toBytes();
        QVERIFY(headerField(bytes, "Content-Type").startsWith("text/plain"));
        MailMessage read;
        read.parse(bytes);
        QCOMPARE(read.bodyLines(), QStringList{u"only text"_s});
        QVERIFY(read.parts().isEmpty());
    }

    // Reply: the received message's body and parts are dropped.
    void replyCarriesNoneOfTheReceivedParts() {
        MailMessage message = MailFixtures::parsed(u"mixed-attachments.eml"_s);
        message.clearBody();
        QVERIFY(message.parts().isEmpty() && message.bodyLines().isEmpty());
        QCOMPARE(message.subject(), u"Quarterly figures"_s);
        message.setBodyLines({u"Thanks!"_s});
        MailMessage read;
        read.parse(message.toBytes());
        QCOMPARE(read.bodyLines(), QStringList{u"Thanks!"_s});
        QVERIFY(read.parts().isEmpty());
    }

    // Forward: the body lines go, the received parts go out again with their content.
    void forwardCarriesTheReceivedParts() {
        const MailMessage received = MailFixtures::parsed(u"alternative-html.eml"_s);
        MailMessage message = received;
        message.setBodyLines({});
        message.setRecipients(u"friend@example.com"_s);
        MailMessage read;
        read.parse(message.toBytes());
        QCOMPARE(read.parts().size(), received.parts().size());
        for (qsizetype i = 0; i < read.parts().size(); ++i) {
            QCOMPARE(read.parts()[i].contentType, received.parts()[i].contentType);
            QCOMPARE(read.parts()[i].lines, received.parts()[i].lines);
            QCOMPARE(read.parts()[i].fileName, received.parts()[i].fileName);
            QCOMPARE(read.parts()[i].content, received.parts()[i].content);
        }
    }

    void attachingUnreadableOrHugeFilesFails() {
        MailMessage message = composed();
        QVERIFY_THROWS_EXCEPTION(MailMessageError,
                                 message.addAttachment(m_dir.filePath(u"missing"_s)));
        QVERIFY_THROWS_EXCEPTION(MailMessageError, message.addAttachment(m_dir.path()));
        QFile huge(m_dir.filePath(u"huge.bin"_s));
        QVERIFY(huge.open(QIODevice::WriteOnly) &&
                huge.resize(MailMessage::kMaxAttachmentBytes + 1));
        huge.close();
        QVERIFY_THROWS_EXCEPTION(MailMessageError, message.addAttachment(huge.fileName()));
        QVERIFY(message.parts().isEmpty());
    }

    void savingAttachments() {
        const MailMessage message = MailFixtures::parsed(u"rfc2231-names.eml"_s);
        QTemporaryDir folder;
        const QString path = message.saveAttachment(1, folder.path());
        QCOMPARE(path, folder.filePath(u"€ rates 2022.txt"_s));
        QCOMPARE(contentOf(path), "rates");

        // Never overwritten unless asked.
        QFile existing(path);
        QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("mine") == 4);
        existing.close();
        QVERIFY_THROWS_EXCEPTION(FileWriteError, message.saveAttachment(1, folder.path()));
        QCOMPARE(contentOf(path), "mine");
        message.saveAttachment(1, folder.path(), Overwrite::Replace);
        QCOMPARE(contentOf(path), "rates");
    }

    void unsafeAttachmentNamesAreRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent steps") << u"../../etc/evil.sh"_s;
        QTest::newRow("absolute") << u"/tmp/evil.sh"_s;
        QTest::newRow("folder") << u"sub/evil.sh"_s;
        QTest::newRow("windows path") << u"C:\\Users\\x\\evil.exe"_s;
        QTest::newRow("dot dot") << u".."_s;
    }

    void unsafeAttachmentNamesAreRefused() {
        QFETCH(QString, name);
        QTemporaryDir root;
        const QString folder = root.filePath(u"attachments/inner"_s);
        QVERIFY(QDir().mkpath(folder));
        MailMessage message;
        const QByteArray encoded = QByteArray(name.toUtf8()).toPercentEncoding();
        message.parse(
            "From: a@example.com\r\nContent-Type: application/octet-stream\r\n"
            "Content-Disposition: attachment; filename*=UTF-8''" +
            encoded + "\r\n\r\ndata\r\n");
        QCOMPARE(message.parts().size(), 1);
        QCOMPARE(message.parts()[0].fileName, name);
        QVERIFY_THROWS_EXCEPTION(UnsafeNameError,
                                 message.saveAttachment(0, folder, Overwrite::Replace));
        QDirIterator it(root.path(), QDir::AllEntries | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        QStringList written;
        while (it.hasNext()) written << it.next();
        QCOMPARE(written, (QStringList{root.filePath(u"attachments"_s), folder}));
    }

    // A received name is listed and saved as one the file system takes, its extension kept.
    void receivedNamesAreMadeFit_data() {
        QTest::addColumn<QByteArray>("disposition");
        QTest::addColumn<QString>("name");
        QTest::newRow("encoded NUL") << "attachment; filename*=utf-8''nul%00byte.txt"_ba
                                     << u"nul_byte.txt"_s;
        QTest::newRow("encoded NUL in a continued name")
            << "attachment; filename*0*=utf-8''nul%00; filename*1*=byte.txt"_ba << u"nul_byte.txt"_s;
        QTest::newRow("raw NUL") << "attachment; filename=\"nul\0byte.txt\""_ba << u"nulbyte.txt"_s;
        QTest::newRow("encoded line break") << "attachment; filename*=UTF-8''a%0Ab.txt"_ba
                                            << u"a_b.txt"_s;
        QTest::newRow("percent in a plain name") << "attachment; filename=\"100%00.txt\""_ba
                                                 << u"100%00.txt"_s;
        QTest::newRow("300-byte name")
            << "attachment; filename=\"" + QByteArray(296, 'n') + ".pdf\"" << QString(236, u'n') + u".pdf"_s;
    }
    void receivedNamesAreMadeFit() {
        QFETCH(QByteArray, disposition);
        QFETCH(QString, name);
        MailMessage message;
        message.parse("From: a@example.com\r\nContent-Type: application/octet-stream\r\n"
                      "Content-Disposition: " + disposition + "\r\n\r\ndata");
        QCOMPARE(message.parts().size(), 1);
        QCOMPARE(message.parts()[0].fileName, name);
        QTemporaryDir folder;
        QCOMPARE(message.saveAttachment(0, folder.path()), folder.filePath(name));
        QCOMPARE(contentOf(folder.filePath(name)), "data");
    }

    void savingATextPartIsAnError() {
        const MailMessage message = MailFixtures::parsed(u"rfc2231-names.eml"_s);
        QTemporaryDir folder;
        QVERIFY_THROWS_EXCEPTION(MailMessageError, message.saveAttachment(0, folder.path()));
        QVERIFY_THROWS_EXCEPTION(MailMessageError, message.saveAttachment(99, folder.path()));
    }
};

QTEST_GUILESS_MAIN(TestMailCompose)
#include "tst_mail_compose.moc"
