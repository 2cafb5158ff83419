// Composing and sending on the e-mail tab against a scripted SMTP server: the mode
// machine, the default recipients, the attachment list and the zip archive.
#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include "mail/EMailAddr.h"
#include "mail/EMailCompose.h"
#include "mail/EMailReceive.h"
#include "mail/EMailTab.h"
#include "platform/mail/message/MailMessage.h"
#include "platform/zip/ZipReader.h"
#include "tests/fakes/lan/LanTestSupport.h"
#include "tests/fakes/mail/FakeLineServer.h"
#include "tests/fakes/mail/FakePop3.h"
#include "harness/AppFixture.h"

namespace {

// Takes one message without a login and keeps what DATA carried.
FakeLineServer::Script acceptOneMessage(std::shared_ptr<QByteArray> data) {
    // The script expects the client to open with EHLO and never authenticate; any deviation throws
    // FakeScriptFailure, which the server's finish() later reports.
    return [data](FakeSession& s) {
        s.send("220 ready\r\n");
        // Advertising 8BITMIME lets the client send unencoded 8-bit bodies.
        s.answer("EHLO [127.0.0.1]", "250-fake\r\n250 8BITMIME");
        // The sender must be the FROM_EMAIL that init sets.
        if (!s.readLine().startsWith("MAIL FROM:<me@example.org>")) throw FakeScriptFailure{"no MAIL FROM"};
        s.send("250 OK\r\n");
        // Every line before DATA, one per recipient, is accepted with 250, so the number of
        // recipients does not matter.
        for (QByteArray line = s.readLine(); line != "DATA"; line = s.readLine()) s.send("250 OK\r\n");
        s.send("354 go ahead\r\n");
        *data = s.readUntilDot();
        // The body is stored before 250 is sent, so the test sees the data even if the client
        // hangs up without QUIT.
        s.send("250 queued\r\n");
        s.answer("QUIT", "221 bye");
    };
}

// Port 1: nothing listens there, so a connect is refused at once.
constexpr quint16 RefusedPort = 1;

// Returns the list's texts in row order, e.g. the full paths of files added to the attachment
// list.
QStringList lines(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
    return out;
}

// Creates the parent folders first; a failed write aborts the whole run through qFatal instead of
// letting a test go on with a missing file; the path is returned so the call can be passed
// straight to addFile.
QString writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) qFatal("cannot write %s", qPrintable(path));
    return path;
}

// Only attachment parts are counted, in message order; text parts of the body are skipped, so a
// message without files gives an empty list.
QStringList fileNames(const MailMessage& message) {
    QStringList names;
    for (const MailPart& part : message.parts()) {
        if (part.isAttachment()) names << part.fileName;
    }
    return names;
}

}  // namespace

// Every test after init talks to a refused SMTP port, unless it calls sendToFake, which points the
// account at a fake server for one press.
class TestEMailCompose : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { f.reset(); }
    void modeMachine_data();
    void modeMachine();
    void defaultRecipients_data();
    void defaultRecipients();
    void zipRules_data();
    void zipRules();
    void listedFilesGoOutOnce();
    void shownMessagePartsFollowTheMode();
    void forwardAfterASendTakesTheSentMessage();
    void addressBookSelect();
    void zipPickerAddsTheEnding();
    void clicksDuringASendAreDropped();
    void startFillsTheToField();
    void rowClickWhileWriting_data();
    void rowClickWhileWriting();
    void clickedMessageGoesOutOnlyByReplyOrForward_data();
    void clickedMessageGoesOutOnlyByReplyOrForward();
    void messageLargerThanATabOpensIsRefusedBeforeSending_data();
    void messageLargerThanATabOpensIsRefusedBeforeSending();

private:
    // Presses the button in mode "N" against a fresh fake server; the message as parsed.
    MailMessage sendToFake();
    // Queues the path as the answer to the next file dialog, then presses Attach, which takes that
    // answer instead of asking.
    void addFile(const QString& path) {
        f->dialogs.openFileResults.enqueue({path});
        compose().AttachBtnClick();
    }
    EMailTab& tab() const { return *f->main().emailTab; }
    EMailCompose& compose() const { return *f->main().emailCompose; }

    // Rebuilt in every init, so each test starts a new application with its own settings.
    std::unique_ptr<AppFixture> f;
    // Belongs to the test object, so it outlives single test functions; the tests writing into it
    // use different file names.
    QTemporaryDir m_dir;
};

// Broadcast on loopback and a free UDP port keep LAN discovery inside this machine; Timeout=5
// limits how long a blocked mail step waits.
void TestEMailCompose::init() {
    f = std::make_unique<AppFixture>();
    f->writeSettings("[LAN]\nBroadcast=127.255.255.255\nDiscoveryPort=" + QByteArray::number(lantest::freeUdpPort()) +
                     "\n[Mail]\nTimeout=5\n");
    f->start();
    // Matches the MAIL FROM line that acceptOneMessage requires.
    f->main().FROM_EMAIL = "me@example.org";
    f->app->MailAccount.SMTP_SERVER = "127.0.0.1";
    // Any send not routed through sendToFake therefore fails at connect and shows an error.
    f->app->MailAccount.SMTP_PORT = RefusedPort;
}

// The port is switched only for this press; the next send goes to this fake server's port, not
// back to the refused one.
MailMessage TestEMailCompose::sendToFake() {
    auto data = std::make_shared<QByteArray>();
    FakeLineServer server(acceptOneMessage(data));
    f->app->MailAccount.SMTP_PORT = server.port();
    compose().EMSendBtnClick();
    // finish() reports whether the script reached its end; if not, its failure is logged and an
    // empty message is returned, so the caller's comparisons fail rather than crash.
    const bool finished = server.finish();
    MailMessage message;
    if (!finished) {
        qWarning("%s", qPrintable(server.failure()));
        return message;
    }
    message.parse(*data);
    return message;
}

// Each row gives the mode and reply/forward flag before an event, the mode and flag after, and the
// expected button caption and label; "(caption)" and "(label before)" mean the text is left
// unchanged.
void TestEMailCompose::modeMachine_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("modeAfter");
    QTest::addColumn<QString>("flagAfter");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("label");
    const QString before = "(label before)";
    // New clears the flag even when it held F.
    QTest::newRow("New") << "R" << "F" << "button" << "N" << "" << "Send" << " - Compose New - ";
    QTest::newRow("Reply") << "R" << "" << "reply" << "N" << "R" << "Send" << " - Compose Reply - ";
    QTest::newRow("Forward") << "R" << "" << "forward" << "N" << "F" << "Send" << " - Forward Message - ";
    QTest::newRow("new sent") << "N" << "" << "send" << "S" << "" << "Send" << " - New Message Sent - ";
    // After a reply or forward is sent the mode goes back to R, while a new message goes to S.
    QTest::newRow("reply sent") << "N" << "R" << "send" << "R" << "R" << "Send" << " - Reply Message Sent - ";
    QTest::newRow("forward sent") << "N" << "F" << "send" << "R" << "F" << "Send" << " - Forward Message Sent - ";
    // The button in mode N with the default account sends to the refused port, so the mode, flag
    // and label stay as they were.
    QTest::newRow("send fails") << "N" << "R" << "button" << "N" << "R" << "Send" << before;
    // From S the button returns to receive mode and its caption becomes New.
    QTest::newRow("back to receive") << "S" << "F" << "button" << "R" << "" << "New" << " - Receive Mode - ";
    // Reply and Forward do nothing while a message is being written or just after one was sent.
    QTest::newRow("Reply while writing") << "N" << "F" << "reply" << "N" << "F" << "(caption)" << before;
    QTest::newRow("Reply after a send") << "S" << "" << "reply" << "S" << "" << "(caption)" << before;
    QTest::newRow("Forward while writing") << "N" << "" << "forward" << "N" << "" << "(caption)" << before;
}

void TestEMailCompose::modeMachine() {
    QFETCH(QString, mode);
    QFETCH(QString, flag);
    QFETCH(QString, event);
    QFETCH(QString, modeAfter);
    QFETCH(QString, flagAfter);
    QFETCH(QString, caption);
    QFETCH(QString, label);
    TVestrel1& m = f->main();
    m.EMAIL_MODE = mode;
    m.REPLYFORWRD_FLG = flag;
    // Sentinel texts let a row detect whether the caption or label was touched.
    tab().EMSendBtn->setText("(caption)");
    tab().Label25->setText("(label before)");
    // A shown message from Ann gives Reply a sender to answer.
    f->main().emailReceive->Msg.parse("From: Ann <ann@example.org>\r\nTo: me@example.org\r\nSubject: s\r\n\r\nbody\r\n");
    tab().Edit18->setText("bob@example.org");
    tab().Edit17->setText("Subject kept");
    if (event == "send") {
        QVERIFY(!sendToFake().senderAddress().isEmpty());
    } else if (event == "button") {
        compose().EMSendBtnClick();  // the send of "send fails" goes to a refused port
    } else if (event == "reply") {
        compose().EMReplyBtnClick();
    } else {
        compose().EMFrwdBtnClick();
    }
    QCOMPARE(m.EMAIL_MODE, modeAfter);
    QCOMPARE(m.REPLYFORWRD_FLG, flagAfter);
    QCOMPARE(tab().EMSendBtn->text(), caption);
    QCOMPARE(tab().Label25->text(), label);
    // Only the failing row expects an error, chosen by its data tag.
    const bool failed = QByteArray(QTest::currentDataTag()) == "send fails";
    QCOMPARE(f->dialogs.textsOf("error").size(), failed ? 1 : 0);
    if (failed) {
        QVERIFY2(f->dialogs.textsOf("error")[0].contains("not sent through 127.0.0.1"), qPrintable(f->dialogs.textsOf("error")[0]));
        QCOMPARE(tab().Edit18->text(), "bob@example.org");
        QCOMPARE(tab().Edit17->text(), "Subject kept");
    }
    // For each reply row To must hold the shown message's From exactly as written, display name
    // included, and the sender field must hold FROM_EMAIL.
    if (event == "reply") {
        QCOMPARE(tab().Edit18->text(), "Ann <ann@example.org>");
        QCOMPARE(tab().Edit15->text(), "me@example.org");
    }
}

// The stored values go to ToEMail1, ToEMail2 and so on; before is the To text already in the
// field; to is what SetEMailOption must leave there.
void TestEMailCompose::defaultRecipients_data() {
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("to");
    // Blank entries are passed over and every address is followed by ';'.
    QTest::newRow("first and third") << QStringList{"a@x.org", "", "c@x.org"} << "" << "a@x.org;c@x.org;";
    QTest::newRow("blanks around kept, blank-only passed over")
        << QStringList{" a@x.org ", "   ", "c@x.org"} << "" << " a@x.org ;c@x.org;";
    // When ToEMail1 is blank the addresses are appended to the text already present; when it is
    // set the field is replaced.
    QTest::newRow("first blank: appended to the field") << QStringList{"", "b@x.org"} << "old;" << "old;b@x.org;";
    QTest::newRow("first set: replaces the field") << QStringList{"a@x.org"} << "old;" << "a@x.org;";
    // Nine blanks followed by an address show that the tenth field, ToEMail10, is read too.
    QTest::newRow("tenth") << (QStringList(9, QString()) << "j@x.org") << "" << "j@x.org;";
}

void TestEMailCompose::defaultRecipients() {
    QFETCH(QStringList, stored);
    QFETCH(QString, before);
    QFETCH(QString, to);
    // The recipients come from a row of the options data set for LocalUser "me".
    DataSet& options = f->main().ClientDataSet2;
    options.append();
    options.setValue("LocalUser", "me");
    for (int i = 0; i < stored.size(); ++i) options.setValue(QStringLiteral("ToEMail%1").arg(i + 1), stored[i]);
    options.post();
    tab().Edit18->setText(before);
    compose().SetEMailOption();
    QCOMPARE(tab().Edit18->text(), to);

    // New fills the field only when the option is set, after emptying it.
    f->main().USETOEMAIL_FLG = true;
    compose().EMSendBtnClick();
    QCOMPARE(tab().Edit18->text(), stored.value(0).trimmed().isEmpty() ? to.mid(before.size()) : to);
    QCOMPARE(tab().Edit15->text(), "me@example.org");
    f->main().EMAIL_MODE = "R";
    f->main().USETOEMAIL_FLG = false;
    // With the option off, New from receive mode leaves To empty.
    compose().EMSendBtnClick();
    QCOMPARE(tab().Edit18->text(), QString());
}

void TestEMailCompose::zipRules_data() {
    QTest::addColumn<int>("files");
    QTest::addColumn<QString>("zipPath");  // "@" stands for the temporary folder
    QTest::addColumn<QStringList>("attached");
    QTest::addColumn<bool>("statusShown");
    // With nothing listed and the box ticked, no archive is made and nothing is attached.
    QTest::newRow("empty list, box ticked") << 0 << "@/none.zip" << QStringList{} << false;
    QTest::newRow("three files") << 3 << "@/three.zip" << QStringList{"three.zip"} << false;
    // A zip path in a missing folder, or one starting with the delimiter, still sends the message
    // without the archive and shows the status text.
    QTest::newRow("folder missing") << 3 << "@/missing/x.zip" << QStringList{} << true;
    QTest::newRow("delimiter first") << 2 << "/x.zip" << QStringList{} << true;
    // A bare name has no folder, so the archive is created in the current folder.
    QTest::newRow("no delimiter: working folder") << 2 << "here.zip" << QStringList{"here.zip"} << false;
}

void TestEMailCompose::zipRules() {
    QFETCH(int, files);
    QFETCH(QString, zipPath);
    QFETCH(QStringList, attached);
    QFETCH(bool, statusShown);
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    // The test runs inside the temporary folder so that a bare zip name lands there; the previous
    // folder is restored after the send.
    QDir::setCurrent(dir.path());
    zipPath.replace("@", dir.path());
    compose().EMSendBtnClick();  // New
    tab().Edit18->setText("bob@example.org");
    QStringList contents;
    for (int i = 0; i < files; ++i) {
        contents << QStringLiteral("content %1\n").arg(i).repeated(50);
        // Each file lies in its own folder in0, in1 and so on, while the archive must hold bare
        // names f0.txt, f1.txt.
        addFile(writeFile(dir.filePath(QStringLiteral("in%1/f%1.txt").arg(i)), contents.last().toUtf8()));
    }
    tab().CHKZIP->setChecked(true);
    tab().Edit20->setText(zipPath);
    const MailMessage sent = sendToFake();
    QDir::setCurrent(previous);
    QCOMPARE(fileNames(sent), attached);
    QCOMPARE(f->main().Label1->text() == "Could Not Create Zip File - Invalid Folder Location - Double Click to Locate",
             statusShown);
    // The send itself succeeds in every row, with or without the archive.
    QCOMPARE(f->main().EMAIL_MODE, "S");
    QCOMPARE(tab().Label25->text(), " - New Message Sent - ");
    if (files == 0) QVERIFY(!QFile::exists(zipPath));
    if (attached.isEmpty()) return;
    // The last part is the archive; it is written to disk so ZipReader can open it.
    const QString archive = writeFile(dir.filePath("received.zip"), sent.parts().last().content);
    ZipReader reader(archive);
    QStringList expected;
    for (int i = 0; i < files; ++i) expected << QStringLiteral("f%1.txt").arg(i);
    QCOMPARE(reader.entryNames(), expected);
    QTemporaryDir out;
    // A fresh folder is used, so refusing to overwrite cannot block the extraction.
    reader.extractAll(out.path(), Overwrite::Refuse);
    QFile first(out.filePath("f0.txt"));
    QVERIFY(first.open(QIODevice::ReadOnly));
    QCOMPARE(first.readAll(), contents[0].toUtf8());
}

void TestEMailCompose::listedFilesGoOutOnce() {
    compose().EMSendBtnClick();
    tab().Edit18->setText("bob@example.org");
    addFile(writeFile(m_dir.filePath("keep.txt"), "keep"));
    addFile(writeFile(m_dir.filePath("drop.txt"), "drop"));
    // Row 1 is drop.txt, which is removed before any send.
    tab().ListBox9->setCurrentRow(1);
    compose().DellAttBtnClick();
    // The failing send must leave the mode and the list intact, so the next send still has
    // keep.txt.
    compose().EMSendBtnClick();  // refused port: fails, everything stays
    QCOMPARE(f->main().EMAIL_MODE, "N");
    // The list shows full paths; the message carries only the bare file name.
    QCOMPARE(lines(tab().ListBox9), QStringList{m_dir.filePath("keep.txt")});
    const MailMessage sent = sendToFake();
    QCOMPARE(fileNames(sent), QStringList{"keep.txt"});
    QCOMPARE(sent.parts().last().content, "keep");

    // Two listed files of one bare name cannot share an archive: refused, nothing sent.
    f->main().EMAIL_MODE = "N";
    // other/keep.txt has the same bare name as the listed keep.txt.
    addFile(writeFile(m_dir.filePath("other/keep.txt"), "other"));
    tab().CHKZIP->setChecked(true);
    tab().Edit20->setText(m_dir.filePath("both.zip"));
    // The earlier failed send already showed an error; clearing the record makes the count below
    // cover this send alone.
    f->dialogs.shown.clear();
    compose().EMSendBtnClick();
    QCOMPARE(f->main().EMAIL_MODE, "N");
    QCOMPARE(f->dialogs.textsOf("error").size(), 1);
    QVERIFY(!QFile::exists(m_dir.filePath("both.zip")));
}

void TestEMailCompose::shownMessagePartsFollowTheMode() {
    // The shown message has a text part, two attachments and a Message-ID that must not reach any
    // sent message.
    const QByteArray shown =
        "From: Ann <ann@example.org>\r\nTo: me@example.org\r\nSubject: Files\r\nMessage-ID: <old@example.org>\r\n"
        "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
        "see\r\n--b\r\nContent-Type: application/pdf; name=a.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "QUFB\r\n--b\r\nContent-Type: text/csv; name=b.csv\r\nContent-Transfer-Encoding: base64\r\n\r\nQkJC\r\n--b--\r\n";
    const QString extra = writeFile(m_dir.filePath("extra.txt"), "extra");
    // Each case names the button that starts the message and the attachments the sent message must
    // carry.
    struct Case {
        const char* name;
        void (EMailCompose::*start)();
        QStringList parts;
    };
    for (const Case& c : {Case{"new", &EMailCompose::EMSendBtnClick, {"extra.txt"}},
                          Case{"reply", &EMailCompose::EMReplyBtnClick, {"extra.txt"}},
                          Case{"forward", &EMailCompose::EMFrwdBtnClick, {"a.pdf", "b.csv", "extra.txt"}}}) {
        // Every round starts again from receive mode, because the previous send changed the mode.
        f->main().EMAIL_MODE = "R";
        f->main().emailReceive->Msg.parse(shown);
        f->main().emailReceive->showMessage();
        // Showing the message lists its attachment names in ListBox9.
        QCOMPARE(lines(tab().ListBox9), (QStringList{"a.pdf", "b.csv"}));
        (compose().*c.start)();
        tab().Edit18->setText("bob@example.org");
        addFile(extra);
        const MailMessage sent = sendToFake();
        QVERIFY2(fileNames(sent) == c.parts, c.name);
        QVERIFY2(!sent.toBytes().contains("old@example.org"), c.name);
        // The list is cleared so the files of one round do not carry into the next.
        tab().ListBox9->clear();
    }
}

// After a send the sent message takes the place of the one shown, so a later forward carries the
// sent attachment, not the one parsed here.
void TestEMailCompose::forwardAfterASendTakesTheSentMessage() {
    f->main().EMAIL_MODE = "R";
    f->main().emailReceive->Msg.parse(
        "From: ann@example.org\r\nSubject: Shown\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: application/pdf; name=a.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nQUFB\r\n--b--\r\n");
    compose().EMSendBtnClick();  // a new message
    tab().Edit18->setText("bob@example.org");
    addFile(writeFile(m_dir.filePath("first.txt"), "first"));
    QCOMPARE(fileNames(sendToFake()), QStringList{"first.txt"});
    // From S this press returns to receive mode.
    compose().EMSendBtnClick();  // back to reading
    tab().ListBox9->clear();
    // The message sent is now the shown one: a forward carries its file, not the one shown before.
    compose().EMFrwdBtnClick();
    tab().Edit18->setText("carol@example.org");
    const MailMessage forwarded = sendToFake();
    QCOMPARE(fileNames(forwarded), QStringList{"first.txt"});
    QCOMPARE(forwarded.parts().last().content, "first");
}

// The address book opens in insert mode when empty; a saved contact is then selected into To in
// three starting states, and finally edited and deleted.
void TestEMailCompose::addressBookSelect() {
    TEMailAddr1& book = *f->app->EMailAddr1;
    compose().EMAddressClick();
    QVERIFY(book.isVisible());
    QCOMPARE(f->main().ClientDataSet7.state(), DataSet::State::Insert);  // an empty book starts a row
    book.Edit1->setText("Bob");
    book.Edit2->setText("bob@example.org");
    book.SaveBtnClick();
    QCOMPARE(f->main().ClientDataSet7.recordCount(), 1);
    QCOMPARE(book.Grid1->rowCount(), 1);
    struct Case {
        QString to;
        QString after;
    };
    // An empty To becomes the address alone; a filled one gets ';' and the address; a field of
    // spaces keeps them and gets the address with no ';'.
    for (const Case& c : {Case{"", "bob@example.org"}, Case{"ann@x.org", "ann@x.org;bob@example.org"},
                          Case{"  ", "  bob@example.org"}}) {
        tab().Edit18->setText(c.to);
        book.show();
        book.SelectBtnClick();
        QCOMPARE(tab().Edit18->text(), c.after);
        QVERIFY(!book.isVisible());
    }
    // A second show lists the stored contact and edits it.
    book.show();
    // A second show lists the stored contact and loads it into the edit fields in edit mode.
    QCOMPARE(book.Grid1->rowCount(), 1);
    QCOMPARE(book.Grid1->item(0, 2)->text(), "bob@example.org");
    QCOMPARE(book.Edit1->text(), "Bob");
    QCOMPARE(f->main().ClientDataSet7.state(), DataSet::State::Edit);
    book.DelBtnClick();
    // Deleting removes the row from the data set and from the grid.
    QCOMPARE(f->main().ClientDataSet7.recordCount(), 0);
    QCOMPARE(book.Grid1->rowCount(), 0);
}

void TestEMailCompose::zipPickerAddsTheEnding() {
    tab().Edit20->setText("before");
    // With no answer queued the file dialog counts as cancelled, and the field keeps its text.
    compose().Edit20DblClick();  // cancelled: nothing changes
    QCOMPARE(tab().Edit20->text(), "before");
    f->dialogs.openFileResults.enqueue({"/home/u/old.zip"});
    // A real double click on the field opens the picker; ".zip" is appended to the chosen name
    // even when it already ends in .zip, as "old.zip" becomes "old.zip.zip".
    QTest::mouseDClick(tab().Edit20, Qt::LeftButton);
    QCOMPARE(tab().Edit20->text(), "/home/u/old.zip.zip");
}

void TestEMailCompose::clicksDuringASendAreDropped() {
    compose().EMSendBtnClick();  // New
    tab().Edit18->setText("bob@example.org");
    // A click on "Send" that arrives while the send blocks the window.
    QPushButton* button = tab().EMSendBtn;
    const QPointF centre = button->rect().center();
    // The press and release wait in the event queue; they are only delivered if something
    // processes events while the send runs.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QCoreApplication::postEvent(button, new QMouseEvent(type, centre, button->mapToGlobal(centre), Qt::LeftButton,
                                                            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                                            Qt::NoModifier));
    }
    QVERIFY(!sendToFake().senderAddress().isEmpty());
    // Events still queued after the send are handled here; the mode staying S shows the click was
    // dropped rather than delayed.
    QCoreApplication::processEvents();
    QCOMPARE(f->main().EMAIL_MODE, "S");  // a click taken later would have left "S" already
    // The button is enabled again once the send is over.
    QVERIFY(button->isEnabled());
}

void TestEMailCompose::startFillsTheToField() {
    // A second application is started from an options file written beforehand, so the values come
    // from loading at startup, not from a later call.
    AppFixture copy;
    QMap<QString, QVariant> row{{"LocalUser", "me"}, {"UseEMail", true}, {"ToEMail2", "b@x.org"}};
    writeTableFile(copy.path("Options.cds"), f->main().ClientDataSet2.fields(), {row});
    copy.start();
    // The startup load fills To from ToEMail2 with a trailing ';' and sets the flag from UseEMail.
    QCOMPARE(copy.main().emailTab->Edit18->text(), "b@x.org;");
    QVERIFY(copy.main().USETOEMAIL_FLG);
}

void TestEMailCompose::rowClickWhileWriting_data() {
    QTest::addColumn<QString>("start");  // "New", "Reply", "Forward", or "Sent" (a new message just sent)
    QTest::addColumn<QString>("edit");   // the field the user changes: To, Cc, Subject, body, or none
    QTest::addColumn<bool>("discard");   // the answer to the question, when it is asked
    QTest::newRow("new, nothing typed") << "New" << "none" << false;
    QTest::newRow("reply, nothing typed") << "Reply" << "none" << false;
    QTest::newRow("new, body typed, kept") << "New" << "body" << false;
    QTest::newRow("new, body typed, discarded") << "New" << "body" << true;
    QTest::newRow("new, To typed, kept") << "New" << "To" << false;
    QTest::newRow("reply, Cc changed, discarded") << "Reply" << "Cc" << true;
    QTest::newRow("forward, subject changed, kept") << "Forward" << "Subject" << false;
    QTest::newRow("forward, To changed, discarded") << "Forward" << "To" << true;
    // "Sent" sets the state after a send directly instead of sending.
    QTest::newRow("new message sent") << "Sent" << "none" << false;
}

// A click on a message row while a message is being written shows that message; when the
// user has changed what New, Reply or Forward put in the form, only after asking.
void TestEMailCompose::rowClickWhileWriting() {
    QFETCH(QString, start);
    QFETCH(QString, edit);
    QFETCH(bool, discard);
    // A fake POP3 server offers two messages: row 0 "Shown" and row 1 "Clicked".
    FakeLineServer server(servePop3({"From: ann@example.org\r\nTo: me@example.org\r\nSubject: Shown\r\n\r\nold\r\n",
                                     "From: bob@example.org\r\nTo: me@example.org\r\nSubject: Clicked\r\n\r\n"
                                     "clicked body\r\n"}));
    f->app->MailAccount.POP_SERVER = "127.0.0.1";
    f->app->MailAccount.POP_PORT = server.port();
    EMailReceive& receive = *f->main().emailReceive;
    receive.EMRecvBtnClick();
    QTableWidget* grid = tab().StringGrid4;
    QCOMPARE(grid->rowCount(), 2);
    grid->setCurrentCell(0, 0);
    // Row 0 is shown by calling the click handler directly, before any message is started.
    receive.StringGrid4Click();
    QCOMPARE(tab().Edit17->text(), "Shown");

    const QMap<QString, void (EMailCompose::*)()> starts{
        {"New", &EMailCompose::EMSendBtnClick}, {"Reply", &EMailCompose::EMReplyBtnClick},
        {"Forward", &EMailCompose::EMFrwdBtnClick}};
    // For "Sent" the mode and texts are set by hand as they stand after a new message is sent.
    if (start == "Sent") {
        f->main().EMAIL_MODE = "S";
        tab().EMSendBtn->setText("Send");
        tab().Label25->setText(" - New Message Sent - ");
    } else {
        (compose().*starts[start])();
    }
    const QString label = tab().Label25->text();
    const QMap<QString, QWidget*> fields{
        {"To", tab().Edit18}, {"Cc", tab().Edit16}, {"Subject", tab().Edit17}, {"body", tab().Memo4}};
    // A line edit gets "typed" appended to what the start put there; the body is replaced below.
    if (auto* line = qobject_cast<QLineEdit*>(fields.value(edit))) line->setText(line->text() + "typed");
    if (edit == "body") tab().Memo4->setPlainText("my words");
    // A snapshot of the form to compare against when the user keeps the message.
    const QStringList written{tab().Edit18->text(), tab().Edit16->text(), tab().Edit17->text(), tab().Memo4->toPlainText()};

    // The answer is queued for every row but used only when the question is asked.
    f->dialogs.answers.enqueue(discard);
    // A real mouse click on row 1, column 2, goes through the same path as a user's click.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualItemRect(grid->item(1, 2)).center());
    // Only a changed form asks; an untouched form and the state after a send switch without a
    // question.
    const bool asked = edit != "none";
    QCOMPARE(f->dialogs.textsOf("confirm"), asked ? QStringList{"Discard the message being written?"} : QStringList{});
    if (asked && !discard) {
        // Nothing changes: the form, the mode and the row shown before.
        QCOMPARE((QStringList{tab().Edit18->text(), tab().Edit16->text(), tab().Edit17->text(), tab().Memo4->toPlainText()}),
                 written);
        QCOMPARE(f->main().EMAIL_MODE, "N");
        QCOMPARE(tab().Label25->text(), label);
        QCOMPARE(tab().EMSendBtn->text(), "Send");
        // The grid must also stay on row 0.
        QCOMPARE(grid->currentRow(), 0);
    } else {
        // The message shown is the clicked one, read in receive mode.
        QCOMPARE(tab().Edit17->text(), "Clicked");
        QCOMPARE(tab().Memo4->toPlainText(), "clicked body");
        QCOMPARE(f->main().EMAIL_MODE, "R");
        QCOMPARE(tab().EMSendBtn->text(), "New");
        QCOMPARE(tab().Label25->text(), " - Receive Mode - ");
        QVERIFY(f->main().REPLYFORWRD_FLG.isEmpty());
    }
    // Ending the POP3 session lets the fake server's script reach its end.
    receive.POP.disconnect();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestEMailCompose::clickedMessageGoesOutOnlyByReplyOrForward_data() {
    QTest::addColumn<QString>("start");      // what the user began before the clicks
    QTest::addColumn<QList<int>>("clicks");  // the rows clicked then
    QTest::addColumn<QString>("next");       // what the user presses on the message shown last
    QTest::addColumn<QStringList>("files");  // the files the sent message carries
    QTest::newRow("forward, click, new") << "Forward" << QList<int>{1} << "New" << QStringList{};
    QTest::newRow("reply, click, new") << "Reply" << QList<int>{1} << "New" << QStringList{};
    QTest::newRow("new, two clicks, new") << "New" << QList<int>{1, 0} << "New" << QStringList{};
    // Only Forward on the clicked message carries its attachments; New and Reply carry none.
    QTest::newRow("forward, click, forward") << "Forward" << QList<int>{1} << "Forward" << QStringList{"a.pdf", "b.csv"};
    QTest::newRow("reply, click, reply") << "Reply" << QList<int>{1} << "Reply" << QStringList{};
}

// A row click ends the message being written, changed or not: the clicked message is only
// read, and what goes out next is what the user starts on it.
void TestEMailCompose::clickedMessageGoesOutOnlyByReplyOrForward() {
    QFETCH(QString, start);
    QFETCH(QList<int>, clicks);
    QFETCH(QString, next);
    QFETCH(QStringList, files);
    // The first message has one.pdf; the second has plain and HTML text plus a.pdf and b.csv, so
    // the result shows which message a send was built from.
    FakeLineServer pop3(servePop3(
        {"From: ann@example.org\r\nTo: me@example.org\r\nSubject: First\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=a\r\n\r\n--a\r\nContent-Type: text/plain\r\n\r\nfirst text\r\n"
         "--a\r\nContent-Type: application/pdf; name=one.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nT05F\r\n--a--\r\n",
         "From: Bob <bob@example.org>\r\nTo: me@example.org\r\nSubject: Second\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nplain two\r\n"
         "--b\r\nContent-Type: text/html\r\n\r\n<p>html two</p>\r\n"
         "--b\r\nContent-Type: application/pdf; name=a.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nQUFB\r\n"
         "--b\r\nContent-Type: text/csv; name=b.csv\r\nContent-Transfer-Encoding: base64\r\n\r\nQkJC\r\n--b--\r\n"}));
    f->app->MailAccount.POP_SERVER = "127.0.0.1";
    f->app->MailAccount.POP_PORT = pop3.port();
    f->main().emailReceive->EMRecvBtnClick();
    QTableWidget* grid = tab().StringGrid4;
    QCOMPARE(grid->rowCount(), 2);
    const auto click = [grid](int row) {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualItemRect(grid->item(row, 2)).center());
    };
    const QMap<QString, void (EMailCompose::*)()> presses{
        {"New", &EMailCompose::EMSendBtnClick}, {"Reply", &EMailCompose::EMReplyBtnClick},
        {"Forward", &EMailCompose::EMFrwdBtnClick}};

    // Row 0 is shown first so that Reply or Forward has a message to start on.
    click(0);
    (compose().*presses[start])();
    for (int row : clicks) click(row);
    // Nothing the user typed is in the form, so no row click asks before switching.
    QCOMPARE(f->dialogs.textsOf("confirm"), QStringList{});
    // The message shown is the row clicked last.
    QCOMPARE(tab().Edit17->text(), QLatin1String(clicks.last() == 0 ? "First" : "Second"));
    QCOMPARE(f->main().EMAIL_MODE, "R");
    QCOMPARE(f->main().REPLYFORWRD_FLG, QString());
    QCOMPARE(tab().EMSendBtn->text(), "New");
    QCOMPARE(tab().Label25->text(), " - Receive Mode - ");

    (compose().*presses[next])();
    QCOMPARE(f->main().EMAIL_MODE, "N");
    tab().Edit18->setText("carol@example.org");
    tab().Edit17->setText("Mine");
    tab().Memo4->setPlainText("my words");
    const MailMessage sent = sendToFake();
    QVERIFY2(pop3.finish(), qPrintable(pop3.failure()));  // the send ended the POP3 session
    QCOMPARE(sent.subject(), "Mine");
    QCOMPARE(sent.recipientAddresses(), QStringList{"carol@example.org"});
    // Text parts are gathered; a message without parts contributes its plain body.
    QStringList texts;
    for (const MailPart& part : sent.parts()) {
        if (part.isText()) texts << part.lines.join('\n');
    }
    if (sent.parts().isEmpty()) texts << sent.bodyLines().join('\n');
    // Only the user's words go out, with no text taken from either received message.
    QCOMPARE(texts, QStringList{"my words"});
    QCOMPARE(fileNames(sent), files);
}

void TestEMailCompose::messageLargerThanATabOpensIsRefusedBeforeSending_data() {
    // Base64 makes 4 bytes of 3, in lines of 76 with 2 more for the line end: a file of
    // 57/78 of the bound makes a message of about the bound.
    const qint64 edge = MailMessage::kMaxSentBytes / 78 * 57;
    QTest::addColumn<qint64>("fileBytes");
    QTest::addColumn<bool>("refused");
    // 1 << 18 is 262,144 bytes, a quarter MiB on either side of the estimated edge, wide enough to
    // cover the estimate's rounding.
    QTest::newRow("fits") << edge - (1 << 18) << false;
    QTest::newRow("past what a copy opens") << edge + (1 << 18) << true;
}

void TestEMailCompose::messageLargerThanATabOpensIsRefusedBeforeSending() {
    QFETCH(qint64, fileBytes);
    QFETCH(bool, refused);
    compose().EMSendBtnClick();
    tab().Edit18->setText("bob@example.org");
    addFile(writeFile(m_dir.filePath("large.bin"), QByteArray(fileBytes, 'b')));
    // Nothing listens on the port: a message that passes the size check fails on the connect.
    compose().EMSendBtnClick();
    // The mode stays N either way, since neither send reaches a server.
    QCOMPARE(f->main().EMAIL_MODE, "N");
    const QStringList errors = f->dialogs.textsOf("error");
    QCOMPARE(errors.size(), 1);
    // Exactly one error is shown in both rows; it names the size limit only for the file that is
    // too large, otherwise it is the connect failure.
    QVERIFY2(errors[0].contains(QStringLiteral("MiB that the e-mail tab can open")) == refused, qPrintable(errors[0]));
}

QTEST_MAIN(TestEMailCompose)
#include "tst_email_compose.moc"
