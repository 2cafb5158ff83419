// Receiving and reading on the e-mail tab against the real POP3 server that
// scripts/services/mail.sh starts; skips without it.
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include "app/TabPage.h"

#include "mail/EMailReceive.h"
#include "mail/EMailTab.h"
#include "mail/PasswordScrambler.h"
#include "messaging/ChatTab.h"
#include "messaging/PictureBox.h"
#include "platform/zip/ZipWriter.h"
#include "tables/TableDefs.h"
#include "tests/fakes/lan/LanTestSupport.h"
#include "tests/mail/TestMailbox.h"
#include "harness/AppFixture.h"

namespace {

QByteArray wrapped(const QByteArray& base64) {
    QByteArray out;
    for (qsizetype at = 0; at < base64.size(); at += 76) out += base64.mid(at, 76) + "\r\n";
    return out;
}

// A multipart/mixed message: a plain text, then each file in base64.
QByteArray withFiles(const QByteArray& subject, const QList<QPair<QByteArray, QByteArray>>& files) {
    QByteArray body = "--b\r\nContent-Type: text/plain\r\n\r\nSee the files.\r\n";
    for (const auto& [name, data] : files) {
        body += "--b\r\nContent-Type: application/octet-stream; name=\"" + name +
                "\"\r\nContent-Disposition: attachment; filename=\"" + name +
                "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + wrapped(data.toBase64());
    }
    return testMessage(subject, "Content-Type: multipart/mixed; boundary=b\r\n", body + "--b--\r\n");
}

QByteArray plain(const QByteArray& subject, const QByteArray& body = "Hello.\r\n") {
    return testMessage(subject, "Content-Type: text/plain; charset=utf-8\r\n", body);
}

QByteArray pictureBytes(const char* format, QColor colour) {
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QString cell(QTableWidget* grid, int row, int column) {
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text() : QString();
}

QStringList lines(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestEMailReceive : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void listsAndOpensTheMailbox_data();
    void listsAndOpensTheMailbox();
    void showsTheLastTextPart();
    void deleteThenReceive();
    void attachmentsSavedAndShown();
    void archiveExtractedAndListed();
    void unusualEncodingsOpen();
    void viewWritesThePage();
    void wrongPasswordIsShownAndGridStays();

private:
    void startCopy(int port, const QString& password = QString());
    void receive() { f->main().emailReceive->EMRecvBtnClick(); }
    void open(int row) {
        tab().StringGrid4->setCurrentCell(row, 0);
        f->main().emailReceive->StringGrid4Click();
    }
    EMailTab& tab() const { return *f->main().emailTab; }
    void noErrors() const { QVERIFY2(f->dialogs.textsOf("error").isEmpty(), qPrintable(f->dialogs.textsOf("error").value(0))); }

    ServiceAccount m_account;
    std::unique_ptr<TestMailbox> m_mailbox;
    std::unique_ptr<AppFixture> f;
};

void TestEMailReceive::initTestCase() {
    const std::optional<ServiceAccount> account = loadServiceAccount();
    if (!account)
        QSKIP("The real mail servers are not running; start them with \"scripts/isolated scripts/services/mail.sh start\".");
    m_account = *account;
}

void TestEMailReceive::init() {
    m_mailbox = std::make_unique<TestMailbox>(m_account);
    startCopy(m_account.pop3sPort);
}

void TestEMailReceive::cleanup() {
    f.reset();
    m_mailbox.reset();
}

void TestEMailReceive::startCopy(int port, const QString& password) {
    f = std::make_unique<AppFixture>();
    PasswordScrambler s;
    s.LoadpasswrdArr();
    writeTableFile(f->path("EMailCfg.cds"), TableDefs::emailConfig(),
                   {{{"AccountName", "Test"},
                     {"POPServer", m_account.host},
                     {"POPPort", port},
                     {"POPAccount", m_account.user},
                     {"POPPassword", s.ConvertPassword(password.isNull() ? m_account.password : password)}}});
    f->writeSettings("[LAN]\nBroadcast=127.255.255.255\nDiscoveryPort=" + QByteArray::number(lantest::freeUdpPort()) +
                     "\n[Mail]\nTimeout=10\nTrustedCertificates=" + m_account.caFile.toUtf8() + "\n");
    f->start();
}

void TestEMailReceive::listsAndOpensTheMailbox_data() {
    QTest::addColumn<bool>("implicitTls");
    QTest::newRow("995, implicit TLS") << true;
    QTest::newRow("110, STLS") << false;
}

void TestEMailReceive::listsAndOpensTheMailbox() {
    QFETCH(bool, implicitTls);
    if (!implicitTls) startCopy(m_account.pop3Port);
    m_mailbox->put({plain("First"), plain("Second"), plain("Third", "Third body.\r\n.Dotted line.\r\n")});
    receive();
    noErrors();
    QCOMPARE(f->main().emailReceive->FMsgCount, 3);
    QTableWidget* grid = tab().StringGrid4;
    QCOMPARE(grid->rowCount(), 3);
    QCOMPARE(cell(grid, 0, 1), "Ann <ann@example.org>");
    QCOMPARE(cell(grid, 1, 2), "Second");
    QVERIFY2(cell(grid, 0, 0).contains("2015"), qPrintable(cell(grid, 0, 0)));

    open(2);
    noErrors();
    QCOMPARE(tab().Edit17->text(), "Third");
    QCOMPARE(tab().Edit15->text(), "Ann <ann@example.org>");
    QCOMPARE(tab().Edit18->text(), "vestrel@localhost");
    QCOMPARE(tab().Edit16->text(), "cc@example.org");
    QCOMPARE(tab().Memo4->toPlainText(), "Third body.\n.Dotted line.");
    QVERIFY(tab().Label24->isVisibleTo(tab().Panel7));
    QCOMPARE(tab().Label24->text(), cell(grid, 2, 0));
    QVERIFY(!tab().SaveAttBtn->isEnabled());

    // An empty mailbox reads no header and leaves the listing as it was.
    m_mailbox->put({});
    receive();
    noErrors();
    QCOMPARE(f->main().emailReceive->FMsgCount, 0);
    QCOMPARE(grid->rowCount(), 3);
    QCOMPARE(cell(grid, 1, 2), "Second");
}

void TestEMailReceive::showsTheLastTextPart() {
    m_mailbox->put({testMessage("Both", "Content-Type: multipart/alternative; boundary=a\r\n",
                                "--a\r\nContent-Type: text/plain\r\n\r\nplain words\r\n"
                                "--a\r\nContent-Type: text/html\r\n\r\n<p>html\r\nwords</p>\r\n--a--\r\n")});
    receive();
    open(0);
    noErrors();
    QCOMPARE(tab().Memo4->toPlainText(), "<p>html\nwords</p>");
}

void TestEMailReceive::deleteThenReceive() {
    m_mailbox->put({plain("Keep 1"), plain("Goes"), plain("Keep 3")});
    receive();
    tab().StringGrid4->setCurrentCell(1, 0);
    f->main().emailReceive->DellMsgBtnClick();
    QCOMPARE(tab().StringGrid4->rowCount(), 3);  // the mark shows only after the session ends
    receive();
    noErrors();
    QCOMPARE(tab().StringGrid4->rowCount(), 2);
    QCOMPARE(cell(tab().StringGrid4, 0, 2), "Keep 1");
    QCOMPARE(cell(tab().StringGrid4, 1, 2), "Keep 3");
}

void TestEMailReceive::attachmentsSavedAndShown() {
    const QByteArray photo = pictureBytes("JPG", Qt::red);
    const QByteArray report = "%PDF-1.4 not really\n";
    m_mailbox->put({withFiles("Files", {{"Photo.JPG", photo}, {"report.pdf", report}})});
    receive();
    open(0);
    noErrors();
    QCOMPARE(lines(tab().ListBox9), (QStringList{"Photo.JPG", "report.pdf"}));
    QVERIFY(tab().SaveAttBtn->isEnabled());
    QCOMPARE(tab().Memo4->toPlainText(), "See the files.");

    const QString folder = f->path("EMailAttm");
    f->main().TabControl1->setCurrentWidget(f->main().TabEMail);
    tab().ListBox9->setCurrentRow(1);
    f->main().emailReceive->ListBox9DblClick();
    QCOMPARE(contentOf(folder + "/report.pdf"), report);
    QCOMPARE(f->main().TabControl1->currentWidget(), static_cast<QWidget*>(f->main().TabEMail));

    tab().ListBox9->setCurrentRow(0);
    f->main().emailReceive->ListBox9DblClick();
    noErrors();
    QCOMPARE(contentOf(folder + "/Photo.JPG"), photo);
    QCOMPARE(f->main().TabControl1->currentWidget(), static_cast<QWidget*>(f->main().TabChat));
    QCOMPARE(f->main().chatTab->Image1->picture().size(), QSize(8, 6));

    // A save replaces the file of the same name.
    QFile::remove(folder + "/report.pdf");
    QVERIFY(QFile(folder + "/report.pdf").open(QIODevice::WriteOnly));
    tab().ListBox9->setCurrentRow(1);
    QVERIFY(f->main().emailReceive->SaveAttBtnClick());
    QCOMPARE(contentOf(folder + "/report.pdf"), report);
}

void TestEMailReceive::archiveExtractedAndListed() {
    QTemporaryDir source;
    const QByteArray text = "a text\n";
    const QByteArray picture = pictureBytes("PNG", Qt::blue);
    QFile a(source.filePath("a.txt"));
    QFile b(source.filePath("b.png"));
    QVERIFY(a.open(QIODevice::WriteOnly) && a.write(text) == text.size());
    QVERIFY(b.open(QIODevice::WriteOnly) && b.write(picture) == picture.size());
    a.close();
    b.close();
    ZipWriter writer(source.filePath("files.zip"));
    writer.addFile(a.fileName(), "a.txt");
    writer.addFile(b.fileName(), "b.png");
    writer.close();
    m_mailbox->put({withFiles("Archive", {{"files.zip", contentOf(source.filePath("files.zip"))}})});
    receive();
    open(0);
    tab().ListBox9->setCurrentRow(0);
    f->main().emailReceive->ListBox9DblClick();
    noErrors();
    QCOMPARE(lines(tab().ListBox9), (QStringList{"a.txt", "b.png"}));
    QCOMPARE(contentOf(f->path("EMailAttm/a.txt")), text);
    QCOMPARE(contentOf(f->path("EMailAttm/b.png")), picture);
    tab().ListBox9->setCurrentRow(1);
    f->main().emailReceive->ListBox9DblClick();
    noErrors();
    QCOMPARE(f->main().TabControl1->currentWidget(), static_cast<QWidget*>(f->main().TabChat));
}

void TestEMailReceive::unusualEncodingsOpen() {
    const QByteArray longLine = QByteArray(150 * 1024, 'w');
    m_mailbox->put({plain("Long", longLine + "\r\n"),
                    withFiles("Unpadded", {}).replace("--b--", "--b\r\nContent-Type: application/octet-stream; "
                                                                 "name=x.bin\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                                                                 "aGVsbG8gd29ybGQhIQ\r\n--b--")});
    receive();
    QCOMPARE(tab().StringGrid4->rowCount(), 2);
    open(0);
    noErrors();
    QCOMPARE(tab().Memo4->toPlainText().toUtf8(), longLine);
    open(1);
    tab().ListBox9->setCurrentRow(0);
    QVERIFY(f->main().emailReceive->SaveAttBtnClick());
    noErrors();
    QCOMPARE(contentOf(f->path("EMailAttm/x.bin")), "hello world!!");
}

void TestEMailReceive::viewWritesThePage() {
    QList<QUrl> opened;
    f->main().emailReceive->openDocument = [&](const QUrl& url) {
        opened << url;
        return true;
    };
    tab().Memo4->setPlainText(QStringLiteral("<p>Grüße</p>\nline 2"));
    f->main().emailReceive->ViewBtnClick();
    QCOMPARE(contentOf(f->path("a.htm")), QStringLiteral("<p>Grüße</p>\nline 2\n").toUtf8());
    tab().Memo4->clear();
    f->main().emailReceive->ViewBtnClick();
    QCOMPARE(contentOf(f->path("a.htm")), QByteArray());
    QCOMPARE(opened, (QList<QUrl>{QUrl::fromLocalFile(f->path("a.htm")), QUrl::fromLocalFile(f->path("a.htm"))}));
}

void TestEMailReceive::wrongPasswordIsShownAndGridStays() {
    m_mailbox->put({plain("Only")});
    receive();
    QCOMPARE(tab().StringGrid4->rowCount(), 1);
    f->main().app().MailAccount.POP_PASSWORD += "x";
    receive();
    const QStringList errors = f->dialogs.textsOf("error");
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].contains(m_account.host) && errors[0].contains("refused the login"), qPrintable(errors[0]));
    QCOMPARE(tab().StringGrid4->rowCount(), 1);
    QCOMPARE(cell(tab().StringGrid4, 0, 2), "Only");
}

QTEST_MAIN(TestEMailReceive)
#include "tst_email_receive.moc"
