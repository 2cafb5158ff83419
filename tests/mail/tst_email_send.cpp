// Sending from the e-mail tab through the real SMTP server that scripts/services/mail.sh
// starts, read back over POP3; skips without it.
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTableWidget>
#include <QUuid>
#include <QtTest>

#include "mail/EMailCompose.h"
#include "mail/EMailReceive.h"
#include "mail/EMailTab.h"
#include "mail/PasswordScrambler.h"
#include "platform/mail/message/MailMessage.h"
#include "tables/TableDefs.h"
#include "tests/fakes/lan/LanTestSupport.h"
#include "tests/mail/TestMailbox.h"
#include "harness/AppFixture.h"

namespace {

QString writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) qFatal("cannot write %s", qPrintable(path));
    return path;
}

QList<QPair<QString, QByteArray>> filesOf(const MailMessage& message) {
    QList<QPair<QString, QByteArray>> files;
    for (const MailPart& part : message.parts()) {
        if (part.isAttachment()) files << qMakePair(part.fileName, part.content);
    }
    return files;
}

}  // namespace

class TestEMailSend : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void arrivesIntact_data();
    void arrivesIntact();
    void replyAndForwardParts();
    void forwardCarriesTheUsersTextAndTheFiles();
    void sendingEndsThePop3Session();

private:
    EMailTab& tab() const { return *f->main().emailTab; }
    EMailCompose& compose() const { return *f->main().emailCompose; }
    void noErrors() const { QVERIFY2(f->dialogs.textsOf("error").isEmpty(), qPrintable(f->dialogs.textsOf("error").value(0))); }

    ServiceAccount m_account;
    std::unique_ptr<TestMailbox> m_mailbox;
    std::unique_ptr<AppFixture> f;
    QTemporaryDir m_dir;
};

void TestEMailSend::initTestCase() {
    const std::optional<ServiceAccount> account = loadServiceAccount();
    if (!account)
        QSKIP("The real mail servers are not running; start them with \"scripts/isolated scripts/services/mail.sh start\".");
    m_account = *account;
}

void TestEMailSend::init() {
    m_mailbox = std::make_unique<TestMailbox>(m_account);
    f = std::make_unique<AppFixture>();
    PasswordScrambler s;
    s.LoadpasswrdArr();
    const QString password = s.ConvertPassword(m_account.password);
    writeTableFile(f->path("EMailCfg.cds"), TableDefs::emailConfig(),
                   {{{"AccountName", "Test"},
                     {"POPServer", m_account.host},
                     {"POPPort", m_account.pop3sPort},
                     {"POPAccount", m_account.user},
                     {"POPPassword", password},
                     {"EMailAddress", m_account.address},
                     {"SMTPServer", m_account.host},
                     {"SMTPPort", m_account.smtpsPort},
                     {"SMTPType", "Simple Login"},
                     {"SMTPAccount", m_account.user},
                     {"SMTPPassword", password}}});
    f->writeSettings("[LAN]\nBroadcast=127.255.255.255\nDiscoveryPort=" + QByteArray::number(lantest::freeUdpPort()) +
                     "\n[Mail]\nTimeout=10\nTrustedCertificates=" + m_account.caFile.toUtf8() + "\n");
    f->start();
}

void TestEMailSend::cleanup() {
    f.reset();
    m_mailbox.reset();
}

void TestEMailSend::arrivesIntact_data() {
    QTest::addColumn<int>("port");
    QTest::newRow("465, implicit TLS") << 465;
    QTest::newRow("25, STARTTLS") << 25;
}

void TestEMailSend::arrivesIntact() {
    QFETCH(int, port);
    f->app->MailAccount.SMTP_PORT = port == 465 ? m_account.smtpsPort : m_account.smtpPort;
    QByteArray binary(3 << 20, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(binary.data()), binary.size() / 4);
    const QList<QPair<QString, QByteArray>> files = {
        {"data.bin", binary}, {QStringLiteral("Grüße € Bericht.txt"), "Straße\n"}, {"empty.dat", QByteArray()}};
    compose().EMSendBtnClick();  // New
    tab().Edit18->setText(m_account.address);
    for (const auto& [name, data] : files) {
        f->dialogs.openFileResults.enqueue({writeFile(m_dir.filePath(name), data)});
        compose().AttachBtnClick();
    }
    const QStringList body = {QStringLiteral("Grüße aus der Straße,"), ".", ".starts with a dot", "", "Ende."};
    tab().Memo4->setPlainText(body.join(u'\n'));
    const QString subject = QStringLiteral("Prüfung ") + QUuid::createUuid().toString(QUuid::Id128);
    tab().Edit17->setText(subject);
    compose().EMSendBtnClick();
    noErrors();
    QCOMPARE(f->main().EMAIL_MODE, "S");
    // The only message in the mailbox that this copy sent.
    const QByteArray raw = m_mailbox->waitFor(QByteArray("Reply-To: ") + m_account.address.toUtf8());
    QVERIFY2(!raw.isEmpty(), "the message did not arrive within 10 s");
    MailMessage arrived;
    arrived.parse(raw);
    QCOMPARE(arrived.subject(), subject);
    QCOMPARE(arrived.bodyLines(), body);
    QCOMPARE(arrived.senderAddress(), m_account.address);
    QCOMPARE(filesOf(arrived), files);
    QVERIFY(raw.toLower().contains("\r\ndate: ") && raw.toLower().contains("\r\nmessage-id: "));
}

void TestEMailSend::replyAndForwardParts() {
    const QByteArray shown =
        "From: Ann <" + m_account.address.toUtf8() + ">\r\nTo: " + m_account.address.toUtf8() +
        "\r\nSubject: With files\r\nDate: Thu, 05 Mar 2015 14:07:09 +0000\r\nMessage-ID: <shown@example.org>\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
        "see\r\n--b\r\nContent-Type: application/pdf; name=a.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "QUFB\r\n--b\r\nContent-Type: text/csv; name=b.csv\r\nContent-Transfer-Encoding: base64\r\n\r\nQkJC\r\n--b--\r\n";
    struct Case {
        const char* name;
        void (EMailCompose::*start)();
        int files;
    };
    for (const Case& c : {Case{"Reply", &EMailCompose::EMReplyBtnClick, 0}, Case{"Forward", &EMailCompose::EMFrwdBtnClick, 2}}) {
        m_mailbox->put({shown});
        f->main().EMAIL_MODE = "R";
        f->main().emailReceive->EMRecvBtnClick();
        tab().StringGrid4->setCurrentCell(0, 0);
        f->main().emailReceive->StringGrid4Click();
        (compose().*c.start)();
        tab().Edit18->setText(m_account.address);
        tab().Edit17->setText(QStringLiteral("%1 %2").arg(QLatin1String(c.name), QUuid::createUuid().toString(QUuid::Id128)));
        compose().EMSendBtnClick();
        noErrors();
        const QByteArray raw = m_mailbox->waitFor(tab().Edit17->text().toUtf8());
        QVERIFY2(!raw.isEmpty(), c.name);
        MailMessage arrived;
        arrived.parse(raw);
        QCOMPARE(filesOf(arrived).size(), c.files);
        QVERIFY2(!raw.contains("shown@example.org") && !raw.contains("05 Mar 2015"), c.name);
    }
}

// The forward's only text is what the user wrote; of the shown message only its files go
// along: named or attachment parts, pictures and enclosed messages, whatever their type.
void TestEMailSend::forwardCarriesTheUsersTextAndTheFiles() {
    const QByteArray shown = testMessage(
        "Texts and files", "Content-Type: multipart/mixed; boundary=b\r\n",
        "--b\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n"
        "--a\r\nContent-Type: text/plain\r\n\r\nthe original words\r\n"
        "--a\r\nContent-Type: text/html\r\n\r\n<p>the original words</p>\r\n--a--\r\n"
        "--b\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\niVBORw0KGgo=\r\n"
        "--b\r\nContent-Type: text/plain; name=notes.txt\r\n\r\nnoted\r\n"
        "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment\r\n\r\nlog line\r\n"
        "--b\r\nContent-Type: text/html\r\nContent-Disposition: inline; filename=page.html\r\n\r\n<p>page</p>\r\n"
        "--b\r\nContent-Type: message/rfc822\r\n\r\nSubject: Enclosed\r\n\r\nenclosed words\r\n"
        "--b--\r\n");
    m_mailbox->put({shown});
    f->main().emailReceive->EMRecvBtnClick();
    tab().StringGrid4->setCurrentCell(0, 0);
    f->main().emailReceive->StringGrid4Click();
    QStringList shownFiles;
    for (const MailPart& part : f->main().emailReceive->Msg.parts())
        if (part.isAttachment()) shownFiles << part.fileName;
    QCOMPARE(shownFiles.size(), 5);

    compose().EMFrwdBtnClick();
    tab().Edit18->setText(m_account.address);
    tab().Edit16->clear();  // the test server delivers to its own address only
    tab().Edit17->setText(QStringLiteral("Forward ") + QUuid::createUuid().toString(QUuid::Id128));
    tab().Memo4->setPlainText("My own words");
    compose().EMSendBtnClick();
    noErrors();
    const QByteArray raw = m_mailbox->waitFor(tab().Edit17->text().toUtf8());
    QVERIFY(!raw.isEmpty());
    MailMessage arrived;
    arrived.parse(raw);
    QCOMPARE(arrived.bodyLines(), QStringList{"My own words"});
    QStringList texts, files;
    for (const MailPart& part : arrived.parts()) {
        if (part.isText()) texts << part.lines.join(u'\n');
        if (part.isAttachment()) files << part.fileName;
    }
    QCOMPARE(texts, QStringList{"My own words"});
    QCOMPARE(files, shownFiles);
    QVERIFY(!raw.contains("the original words"));
}

void TestEMailSend::sendingEndsThePop3Session() {
    m_mailbox->put({"Subject: Keep\r\n\r\nk\r\n", "Subject: Goes\r\n\r\ng\r\n"});
    f->main().emailReceive->EMRecvBtnClick();
    QCOMPARE(tab().StringGrid4->item(1, 2)->text(), "Goes");
    tab().StringGrid4->setCurrentCell(1, 0);
    f->main().emailReceive->DellMsgBtnClick();
    QVERIFY(f->main().emailReceive->POP.connected());
    noErrors();
    compose().EMSendBtnClick();
    tab().Edit18->setText(m_account.address);
    tab().Edit17->setText("After delete");
    compose().EMSendBtnClick();
    noErrors();
    QVERIFY(!f->main().emailReceive->POP.connected());
    QVERIFY(!m_mailbox->waitFor("After delete").isEmpty());
    Pop3Client reader;
    reader.connect(implicitTlsPop3(m_account));
    for (qint64 n = 1; n <= reader.stat().count; ++n) QVERIFY(!reader.top(n).contains("Subject: Goes"));
    reader.disconnect();
}

QTEST_MAIN(TestEMailSend)
#include "tst_email_send.moc"
