// The e-mail tab's layout, and its receiving against scripted POP3 servers where a real
// server cannot be made to misbehave.
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include "app/TabPage.h"
#include "mail/EMailLayout.h"
#include "mail/EMailReceive.h"
#include "mail/EMailTab.h"
#include "mail/PasswordScrambler.h"
#include "tables/TableDefs.h"
#include "tests/fakes/lan/LanTestSupport.h"
#include "tests/fakes/mail/FakeLineServer.h"
#include "harness/AppFixture.h"

#include <thread>

using namespace std::chrono_literals;

namespace {

// A copy whose current account reads the fake server on 127.0.0.1, in clear.
void startWithFakeAccount(AppFixture& f, quint16 port, const QByteArray& mailSettings = {}) {
    // The scrambler stores the password in the same form the app reads it back in.
    PasswordScrambler s;
    s.LoadpasswrdArr();
    // The single account row points at the fake server's port on loopback, so the app reads mail
    // from the script alone.
    writeTableFile(f.path("EMailCfg.cds"), TableDefs::emailConfig(),
                   {{{"AccountName", "Fake"},
                     {"POPServer", "127.0.0.1"},
                     {"POPPort", port},
                     {"POPAccount", "bob"},
                     {"POPPassword", s.ConvertPassword("s3cret")}}});
    // A loopback broadcast address and a free UDP port keep discovery local and clear of other
    // runs. The Mail section sets Timeout 5, followed by any extra settings from the caller.
    f.writeSettings("[LAN]\nBroadcast=127.255.255.255\nDiscoveryPort=" + QByteArray::number(lantest::freeUdpPort()) +
                    "\n[Mail]\nTimeout=5\n" + mailSettings);
    // The app starts only after both files are written, so it reads them at start.
    f.start();
}

// The login, then STAT announcing `announced` messages and LIST listing messages of these sizes.
void greetAndLogIn(FakeSession& s, qint64 announced, const QList<int>& sizes) {
    // The script answers in the order the client is expected to send: CAPA, USER, PASS, NOOP,
    // STAT, LIST.
    s.send("+OK ready\r\n");
    s.answer("CAPA", "+OK\r\nUSER\r\n.");
    s.answer("USER bob", "+OK");
    s.answer("PASS s3cret", "+OK");
    s.answer("NOOP", "+OK");
    // STAT's count is set apart from LIST's entries, so a test can announce more or fewer messages
    // than are listed.
    s.answer("STAT", "+OK " + QByteArray::number(announced) + " 4711");
    QByteArray list = "+OK\r\n";
    // LIST numbers messages from 1, one per line, and the reply ends with a lone dot, as a POP3
    // multi-line reply does.
    for (qsizetype i = 0; i < sizes.size(); ++i) list += QByteArray::number(i + 1) + ' ' + QByteArray::number(sizes[i]) + "\r\n";
    s.answer("LIST", list + '.');
}

// Answers TOP n 0 with a header whose subject is "message n".
void sendHeader(FakeSession& s, int n) {
    // The client must ask for exactly this command, with 0 body lines, before the header is sent.
    s.expect("TOP " + QByteArray::number(n) + " 0");
    s.send("+OK\r\nFrom: a@example.org\r\nSubject: message " + QByteArray::number(n) + "\r\n\r\n.\r\n");
}

// Where a control shows something in its panel: a label its text, anything else its box.
QRect shownRect(const QWidget* control) {
    // For a label, the area is its wrapped text's bounding box inside its contents, moved into
    // panel coordinates. So a label wider than its text does not count as overlapping.
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        const QRect text = label->fontMetrics().boundingRect(label->contentsRect(), int(label->alignment()) | Qt::TextWordWrap,
                                                             label->text());
        return text.translated(label->pos());
    }
    return control->geometry();
}

// An unset cell reads as an empty string instead of dereferencing a null item.
QString cell(QTableWidget* grid, int row, int column) {
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text() : QString();
}

}  // namespace

class TestEMailTab : public QObject {
    Q_OBJECT
private slots:
    void panelLayout_data();
    void panelLayout();
    void nothingOverlapsAtTheWindowsSizeOrLarger_data();
    void nothingOverlapsAtTheWindowsSizeOrLarger();
    void dateText();
    void oversizedHeaderKeepsItsRow();
    void drippingServerEndsWithAMessage();
    void closingTheWindowEndsTheHeaderLoop();
    void rowsFollowTheListedMessages_data();
    void rowsFollowTheListedMessages();
    void refusedHeaderKeepsTheRowsRead();
};

void TestEMailTab::panelLayout_data() {
    QTest::addColumn<QSize>("panel");
    QTest::addColumn<int>("editWidth");
    QTest::addColumn<int>("memoHeight");
    QTest::addColumn<int>("listTop");
    QTest::addColumn<int>("dateTop");
    QTest::addColumn<int>("zipCaptionTop");
    QTest::addColumn<int>("zipFieldTop");
    QTest::addColumn<int>("zipBoxTop");
    QTest::addColumn<int>("modeTop");
    QTest::addColumn<int>("addTop");
    // The mode label and the buttons beside the list keep their design places...
    QTest::newRow("design panel") << QSize(538, 466) << 423 << 166 << 280 << 388 << 392 << 407 << 430 << 242 << 324;
    QTest::newRow("800 by 700") << QSize(800, 700) << 685 << 400 << 514 << 622 << 626 << 641 << 664 << 242 << 324;
    // ...unless "Attachments:" would run into them: the mode label rises above it (at the
    // window's own size the panel is a little lower than in the design)...
    QTest::newRow("536 by 455") << QSize(536, 455) << 421 << 155 << 269 << 377 << 381 << 396 << 419 << 232 << 324;
    // ...and the buttons go below it.
    QTest::newRow("536 by 530") << QSize(536, 530) << 421 << 230 << 344 << 452 << 456 << 471 << 494 << 242 << 364;
    // Here the buttons follow the list top at 369 + 20 = 389.
    QTest::newRow("536 by 555") << QSize(536, 555) << 421 << 255 << 369 << 477 << 481 << 496 << 519 << 242 << 389;
    // One pixel taller, and the buttons return to 324. The test pins this boundary.
    QTest::newRow("536 by 556") << QSize(536, 556) << 421 << 256 << 370 << 478 << 482 << 497 << 520 << 242 << 324;
    // Too small to show anything: sizes stop at 0 and the stack starts under the memo's top.
    QTest::newRow("100 by 250") << QSize(100, 250) << 0 << 0 << 114 << 222 << 226 << 241 << 264 << 158 << 324;
}

void TestEMailTab::panelLayout() {
    QFETCH(QSize, panel);
    QFETCH(int, editWidth);
    QFETCH(int, memoHeight);
    QFETCH(int, listTop);
    QFETCH(int, dateTop);
    QFETCH(int, zipCaptionTop);
    QFETCH(int, zipFieldTop);
    QFETCH(int, zipBoxTop);
    QFETCH(int, modeTop);
    QFETCH(int, addTop);
    AppFixture f;
    f.start();
    EMailTab& tab = *f.main().emailTab;
    tab.Panel7->resize(panel);
    for (int twice = 0; twice < 2; ++twice) {  // a second run changes nothing
        tab.ResizeEMail();
        // All five edits get the same width as the memo and the list.
        for (QWidget* edit : {tab.Edit15, tab.Edit18, tab.Edit16, tab.Edit17, tab.Edit20}) QCOMPARE(edit->width(), editWidth);
        QCOMPARE(tab.Memo4->geometry(), QRect(112, 112, editWidth, memoHeight));
        QCOMPARE(tab.ListBox9->geometry(), QRect(112, listTop, editWidth, 107));
        QCOMPARE(tab.Label20->y(), listTop);
        QCOMPARE(tab.Label24->y(), dateTop);
        QCOMPARE(tab.Label8->y(), zipCaptionTop);
        QCOMPARE(tab.Edit20->y(), zipFieldTop);
        QCOMPARE(tab.CHKZIP->y(), zipBoxTop);
        QCOMPARE(tab.AttachBtn->geometry(), QRect(36, addTop, 60, 20));
        QCOMPARE(tab.SaveAttBtn->geometry(), QRect(2, addTop + 26, 54, 20));
        QCOMPARE(tab.DellAttBtn->geometry(), QRect(56, addTop + 26, 56, 20));
        QCOMPARE(tab.Label25->geometry(), QRect(2, modeTop, 109, 39));
    }
}

void TestEMailTab::nothingOverlapsAtTheWindowsSizeOrLarger_data() {
    QTest::addColumn<QSize>("window");
    QTest::newRow("its own size") << QSize(896, 562);
    // Taller windows bring "Attachments:" down past the buttons beside the list.
    for (int height : {600, 615, 630, 645, 660, 700})
        QTest::addRow("896 x %d", height) << QSize(896, height);
    QTest::newRow("large") << QSize(1280, 860);
}

// Every mode text and every control of the panel stands clear of the others, and
// Options stands left of Help on the tool bar.
void TestEMailTab::nothingOverlapsAtTheWindowsSizeOrLarger() {
    QFETCH(QSize, window);
    AppFixture f;
    f.startAndShow();
    TVestrel1& m = f.main();
    m.resize(window);
    m.TabControl1->setCurrentWidget(m.TabEMail);
    QVERIFY(QTest::qWaitForWindowExposed(&m));
    // Processing events lets the resize's layout run before any geometry is read.
    QCoreApplication::processEvents();
    EMailTab& tab = *m.emailTab;
    // Label24 is shown explicitly, so that it takes part in the overlap check.
    tab.Label24->show();
    QVERIFY(m.TOptnBtn5->isVisible() && m.HelpBtn5->isVisible());
    QVERIFY2(m.TOptnBtn5->geometry().right() < m.HelpBtn5->x(),
             qPrintable(QStringLiteral("Options at %1, Help at %2").arg(m.TOptnBtn5->x()).arg(m.HelpBtn5->x())));
    // Each mode text is tried in turn, since Label25's text decides the area it covers.
    for (const char* mode : {" - Receive Mode - ", " - Compose New - ", " - Compose Reply - ", " - Forward Message - ",
                             " - New Message Sent - ", " - Reply Message Sent - ", " - Forward Message Sent - "}) {
        tab.Label25->setText(QLatin1String(mode));
        const QList<QWidget*> controls = tab.Panel7->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (qsizetype i = 0; i < controls.size(); ++i) {
            for (qsizetype j = i + 1; j < controls.size(); ++j) {
                const QWidget* a = controls[i];
                const QWidget* b = controls[j];
                // Controls hidden in the panel take no space and are skipped.
                if (!a->isVisibleTo(tab.Panel7) || !b->isVisibleTo(tab.Panel7)) continue;
                const auto name = [](const QWidget* w) {
                    const auto* label = qobject_cast<const QLabel*>(w);
                    return label ? label->text() : w->objectName() + QLatin1Char(' ') + QLatin1String(w->metaObject()->className());
                };
                QVERIFY2(!shownRect(a).intersects(shownRect(b)),
                         qPrintable(QStringLiteral("panel %1x%2: \"%3\" and \"%4\"")
                                        .arg(tab.Panel7->width()).arg(tab.Panel7->height()).arg(name(a), name(b))));
            }
        }
    }
}

void TestEMailTab::dateText() {
    const QDateTime date(QDate(2015, 3, 5), QTime(14, 7, 9));
    // The expected text uses the system locale's short month name, just as the code under test
    // must. An invalid date gives an empty string.
    QCOMPARE(EMailLayout::dateText(date),
             QStringLiteral("05 %1 2015 14:07:09").arg(QLocale::system().monthName(3, QLocale::ShortFormat)));
    QCOMPARE(EMailLayout::dateText(QDateTime()), QString());
}

void TestEMailTab::oversizedHeaderKeepsItsRow() {
    QByteArray huge;
    // 20000 header lines make a header far larger than the others. LIST reports it as its own size
    // plus 100.
    for (int i = 0; i < 20000; ++i) huge += "X-F: " + QByteArray::number(i) + "\r\n";
    FakeLineServer server([huge](FakeSession& s) {
        greetAndLogIn(s, 3, {300, int(huge.size()) + 100, 300});
        s.expect("TOP 1 0");
        s.send("+OK\r\nFrom: a@example.org\r\nSubject: one\r\n\r\n.\r\n");
        s.expect("TOP 2 0");
        s.send("+OK\r\n" + huge + "\r\n.\r\n");
        s.expect("TOP 3 0");
        s.send("+OK\r\nFrom: c@example.org\r\nSubject: three\r\n\r\n.\r\n");
        s.answer("RETR 3", "+OK\r\nFrom: c@example.org\r\nSubject: three\r\n\r\nthird body\r\n.");
    });
    AppFixture f;
    startWithFakeAccount(f, server.port());
    EMailTab& tab = *f.main().emailTab;
    f.main().emailReceive->EMRecvBtnClick();
    QCOMPARE(tab.StringGrid4->rowCount(), 3);
    QCOMPARE(cell(tab.StringGrid4, 0, 2), "one");
    // The oversized message keeps its row, marked as not read, and the rows before and after it
    // still have their subjects.
    QCOMPARE(cell(tab.StringGrid4, 1, 1), "(header not read)");
    QVERIFY2(cell(tab.StringGrid4, 1, 2).contains("header is larger"), qPrintable(cell(tab.StringGrid4, 1, 2)));
    QCOMPARE(cell(tab.StringGrid4, 2, 2), "three");
    // Row 3 still opens message 3.
    tab.StringGrid4->setCurrentCell(2, 0);
    f.main().emailReceive->StringGrid4Click();
    QCOMPARE(tab.Memo4->toPlainText(), "third body");
    // finish reports whether the script ran through as written, and the failure text explains it
    // when it did not.
    QVERIFY2(server.finish(), qPrintable(server.failure()));
    QCOMPARE(f.dialogs.shown.size(), 0);
}

void TestEMailTab::drippingServerEndsWithAMessage() {
    FakeLineServer server([](FakeSession& s) {
        greetAndLogIn(s, 1, {100});
        s.expect("TOP 1 0");
        // After +OK, the server sends one byte every 20 ms, up to 200 bytes or about 4 s, and
        // never ends the reply unless the client closes first.
        s.send("+OK\r\n");
        for (int i = 0; i < 200 && !s.clientClosed(); ++i) {
            s.send("X");
            std::this_thread::sleep_for(20ms);
        }
    });
    AppFixture f;
    // ExchangeTime 0.3 is far below the drip's length, so the header read must end with the
    // slowness error.
    startWithFakeAccount(f, server.port(), "ExchangeTime=0.3\n");
    EMailTab& tab = *f.main().emailTab;
    // A row put in the grid beforehand must survive the failed receive.
    tab.StringGrid4->setRowCount(1);
    tab.StringGrid4->setItem(0, 2, new QTableWidgetItem("listed before"));
    f.main().emailReceive->EMRecvBtnClick();
    const QStringList errors = f.dialogs.textsOf("error");
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].contains("header of message 1 of 1") && errors[0].contains("too slow"), qPrintable(errors[0]));
    QCOMPARE(tab.StringGrid4->rowCount(), 1);
    QCOMPARE(cell(tab.StringGrid4, 0, 2), "listed before");
    // The receive button is enabled again after the error.
    QVERIFY(tab.EMRecvBtn->isEnabled());
    server.finish();
}

void TestEMailTab::closingTheWindowEndsTheHeaderLoop() {
    // The script logs in and lists three messages but answers no TOP.
    FakeLineServer server([](FakeSession& s) { greetAndLogIn(s, 3, {100, 100, 100}); });
    AppFixture f;
    startWithFakeAccount(f, server.port());
    // The close event is queued before receiving starts. It is expected to end the header loop
    // with no rows read.
    QCoreApplication::postEvent(&f.main(), new QCloseEvent);
    f.main().emailReceive->EMRecvBtnClick();
    QCOMPARE(f.main().emailTab->StringGrid4->rowCount(), 0);
    QVERIFY(!f.main().emailReceive->headerLoopRunning());
    QVERIFY2(server.finish(), qPrintable(server.failure()));
}

void TestEMailTab::rowsFollowTheListedMessages_data() {
    QTest::addColumn<qint64>("announced");
    QTest::addColumn<int>("listed");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("note");
    // The row count follows LIST, capped by STAT and by rowLimit: two billion announced with 3
    // listed gives 3, and 2 announced with 4 listed gives 2.
    QTest::newRow("STAT claims two billion, LIST lists 3") << qint64(2000000000) << 3 << 3 << QString();
    QTest::newRow("STAT below LIST") << qint64(2) << 4 << 2 << QString();
    // Five messages with rowLimit 3 give 3 rows, and a note says how many were left out: 5 − 3 =
    // 2.
    QTest::newRow("more than the grid takes")
        << qint64(5) << 5 << 3 << "The mailbox holds 5 messages; the list shows the first 3 of them (2 left out)";
    // Over 8 MiB of LIST entries.
    QTest::newRow("700,000 messages") << qint64(700000) << 700000 << 3
                                      << "The mailbox holds 700000 messages; the list shows the first 3 of them "
                                         "(699997 left out)";
}

void TestEMailTab::rowsFollowTheListedMessages() {
    QFETCH(qint64, announced);
    QFETCH(int, listed);
    QFETCH(int, rows);
    QFETCH(QString, note);
    FakeLineServer server([=](FakeSession& s) {
        // Every listed message is given as 100000 bytes.
        greetAndLogIn(s, announced, QList<int>(listed, 100000));
        // The script expects one TOP for each row the grid should end with.
        for (int n = 1; n <= rows; ++n) sendHeader(s, n);
    });
    AppFixture f;
    startWithFakeAccount(f, server.port());
    // The row limit is set after start and before receiving, so this receive uses 3.
    f.main().emailReceive->rowLimit = 3;
    f.main().emailReceive->EMRecvBtnClick();
    QVERIFY2(server.finish(), qPrintable(server.failure()));
    QTableWidget* grid = f.main().emailTab->StringGrid4;
    QCOMPARE(grid->rowCount(), rows);
    QCOMPARE(cell(grid, rows - 1, 2), QStringLiteral("message %1").arg(rows));
    QCOMPARE(f.dialogs.textsOf("message"), note.isEmpty() ? QStringList() : QStringList{note});
    QCOMPARE(f.dialogs.textsOf("error"), QStringList());
}

void TestEMailTab::refusedHeaderKeepsTheRowsRead() {
    // Ten announced and listed, three there: a refusal for one message leaves the session usable.
    FakeLineServer server([](FakeSession& s) {
        // All ten are announced and listed, but only three headers exist, and TOP 4 is refused.
        greetAndLogIn(s, 10, QList<int>(10, 100));
        for (int n = 1; n <= 3; ++n) sendHeader(s, n);
        s.answer("TOP 4 0", "-ERR no such message");
        s.answer("RETR 2", "+OK\r\nFrom: a@example.org\r\nSubject: message 2\r\n\r\nsecond body\r\n.");
    });
    AppFixture f;
    startWithFakeAccount(f, server.port());
    EMailTab& tab = *f.main().emailTab;
    // The five rows put in beforehand are replaced by the three read, so the old "listed before"
    // text is gone.
    tab.StringGrid4->setRowCount(5);
    tab.StringGrid4->setItem(0, 2, new QTableWidgetItem("listed before"));
    f.main().emailReceive->EMRecvBtnClick();
    QCOMPARE(tab.StringGrid4->rowCount(), 3);
    for (int row = 0; row < 3; ++row) QCOMPARE(cell(tab.StringGrid4, row, 2), QStringLiteral("message %1").arg(row + 1));
    const QStringList warnings = f.dialogs.textsOf("warning");
    QCOMPARE(warnings.size(), 1);
    // The single warning counts the headers read against those announced and quotes the server's
    // refusal for message 4.
    QVERIFY2(warnings[0].startsWith("Read the headers of 3 of the 10 messages the server announced") &&
                 warnings[0].contains("message 4: no such message"),
             qPrintable(warnings[0]));
    QVERIFY(tab.EMRecvBtn->isEnabled());
    // Row 1 still opens message 2.
    tab.StringGrid4->setCurrentCell(1, 0);
    f.main().emailReceive->StringGrid4Click();
    QCOMPARE(tab.Memo4->toPlainText(), "second body");
    QVERIFY2(server.finish(), qPrintable(server.failure()));
    QCOMPARE(f.dialogs.textsOf("error"), QStringList());
}

QTEST_MAIN(TestEMailTab)
#include "tst_email_tab.moc"
