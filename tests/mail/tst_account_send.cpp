// Sending the shown account to another copy: the transfer's lines, the send around
// them, and an account set up in one copy that the other copy then uses for its mail.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "app/VestrelM.h"
#include "mail/CurrentMailAccount.h"
#include "mail/MailAccounts.h"
#include "messaging/ChatTab.h"
#include "messaging/Peers.h"
#include "messaging/Sending.h"
#include "platform/lan/LanAppProfile.h"
#include "mail/EMailReceive.h"
#include "mail/EMailTab.h"
#include "tables/TableDefs.h"
#include "tests/fakes/lan/LanTestSupport.h"
#include "tests/fakes/mail/FakeLineServer.h"
#include "tests/fakes/mail/ServiceAccount.h"
#include "tests/mail/SetupWindowFixture.h"
#include "tests/mail/TestMailbox.h"

namespace {

constexpr int kWait = 10000;

// Copy A (user Ann) with the given accounts and copy B (user Bob), listing each other.
struct TwoCopies {
    // settingsOfB: more of B's Vestrel.ini, after its LAN settings.
    explicit TwoCopies(const QList<AccountValues>& accountsOfA, const QByteArray& settingsOfB = {},
                       const QList<AccountValues>& accountsOfB = {}) {
        const quint16 port = lantest::freeUdpPort();
        for (auto [copy, user] : {std::pair{&a, QStringLiteral("Ann")}, std::pair{&b, QStringLiteral("Bob")}}) {
            copy->writeLoopbackLanSettings(port);
            writeTableFile(copy->path("Options.cds"), TableDefs::options(), {{{"LocalUser", user}}});
        }
        QFile ini(b.path("Vestrel.ini"));
        if (!ini.open(QIODevice::ReadOnly)) qFatal("cannot read Vestrel.ini");
        b.writeSettings(ini.readAll() + settingsOfB);
        if (!accountsOfA.isEmpty()) writeTableFile(a.path("EMailCfg.cds"), TableDefs::emailConfig(), accountsOfA);
        if (!accountsOfB.isEmpty()) writeTableFile(b.path("EMailCfg.cds"), TableDefs::emailConfig(), accountsOfB);
        a.startAndShow(1);
        b.startAndShow(2);
    }
    bool listed() const {
        return a.main().peers->CMBUSERS->count() == 1 && b.main().peers->CMBUSERS->count() == 1;
    }
    TEMailSet1& windowOfA() const { return *a.app->EMailSet1; }
    // B opens and closes its setup window, which refills its account list, then
    // chooses the account named name there.
    void chooseInB(const QString& name) {
        TEMailSet1& w = *b.app->EMailSet1;
        QTimer::singleShot(0, &w, [&w] { w.CancelBtnClick(); });
        MailAccounts& accounts = *b.main().mailAccounts;
        accounts.EMSetupBtn->click();
        accounts.CMBEMADDR->setCurrentIndex(accounts.CMBEMADDR->findText(name));
    }
    AppFixture a;
    AppFixture b;
};

DataSet accountsOf(const AppFixture& copy, const QString& name) {
    DataSet t(TableDefs::emailConfig());
    t.setFileName(copy.path("EMailCfg.cds"));
    t.open();
    if (!t.locate("AccountName", name)) qWarning("no account %s", qPrintable(name));
    return t;
}

}  // namespace

class TestAccountSend : public QObject {
    Q_OBJECT
private slots:
    void transferLines_data();
    void transferLines();
    void unsavedAndEditedRows();
    void nothingToSendOrNoOneToSendTo();
    void sendsTheShownAccountToTheTarget();
    void receivedAccountReadsMail();
    void redirectedAccountTakesNoStoredLogin();
};

void TestAccountSend::transferLines_data() {
    QTest::addColumn<AccountValues>("row");
    QTest::addColumn<QStringList>("lines");
    AccountValues noSmtpLogin = accountRow("Work", "w0rk", "");
    noSmtpLogin["SMTPAccount"] = QString();
    const QString workPop = noSmtpLogin["POPPassword"].toString();
    QTest::newRow("empty SMTP login")
        << noSmtpLogin
        << QStringList{"|##|", "Work", "pop.work.example", "110", "work", workPop, "work@example.org",
                       "smtp.work.example", "587", "None", "", ""};
    AccountValues secure = noSmtpLogin;
    secure["POPPort"] = 995;
    secure["SMTPPort"] = 465;
    QTest::newRow("secure ports") << secure
                                  << QStringList{"|##|", "Work", "pop.work.example", "995", "work", workPop,
                                                 "work@example.org", "smtp.work.example", "465", "None", "", ""};
    AccountValues noPorts{{"AccountName", " Spaced "}, {"POPPort", QVariant()}, {"SMTPPort", -1}};
    QTest::newRow("ports without value or -1, names untrimmed")
        << noPorts << QStringList{"|##|", " Spaced ", "", "110", "", "", "", "", "25", "", "", ""};
}

void TestAccountSend::transferLines() {
    QFETCH(AccountValues, row);
    QFETCH(QStringList, lines);
    SetupWindowFixture s({row});
    TEMailSet1& w = s.window();
    w.show();
    w.SendBtnClick();  // no peer listed: the lines are built, nothing is sent or shown
    QCOMPARE(w.Memo1, lines);
    QVERIFY(s.f.dialogs.shown.isEmpty());
    w.CancelBtnClick();
}

void TestAccountSend::unsavedAndEditedRows() {
    SetupWindowFixture s({accountRow("Work", "w0rk", "out")});
    TEMailSet1& w = s.window();
    w.show();
    // A row being edited goes with its stored logins, whatever the login edits show.
    w.EditBtnClick();
    w.POPAccount->setText("typed");
    w.POPPassword->setText("typed");
    s.type(w.POPServer, "pop.edited.example");
    w.SendBtnClick();
    QCOMPARE(w.Memo1[2], "pop.edited.example");
    QCOMPARE(w.Memo1[4], "work");
    QCOMPARE(w.Memo1[5], accountRow("Work", "w0rk", "out")["POPPassword"].toString());

    // A new row sent before Save carries what the bound edits wrote, and no logins.
    w.AddBtnClick();
    s.type(w.Email, "new@example.org");
    s.type(w.AccountName, "New");
    w.POPPassword->setText("unsaved");
    w.SendBtnClick();
    QCOMPARE(w.Memo1, (QStringList{"|##|", "New", "", "110", "", "", "new@example.org", "", "25", "Simple Login", "",
                                   ""}));
    w.CancelBtnClick();
}

void TestAccountSend::nothingToSendOrNoOneToSendTo() {
    SetupWindowFixture s;
    TEMailSet1& w = s.window();
    w.show();
    w.SendBtn->click();
    QCOMPARE(s.f.dialogs.textsOf("warning"), QStringList{"There is no mail account to send: add one or choose one first."});
    QVERIFY(w.Memo1.isEmpty());
    w.CancelBtnClick();
}

void TestAccountSend::sendsTheShownAccountToTheTarget() {
    LAN_SKIP_UNLESS_ISOLATED();
    AccountValues work = accountRow("Work", QStringLiteral("pass wörd"), "");
    work["SMTPAccount"] = QString();
    work["POPPort"] = 995;
    TwoCopies c({work});
    QTRY_VERIFY_WITH_TIMEOUT(c.listed(), kWait);
    TVestrel1& ann = c.a.main();
    TVestrel1& bob = c.b.main();
    TEMailSet1& w = c.windowOfA();
    QTRY_VERIFY_WITH_TIMEOUT(ann.WKConnected, kWait);
    QTimer::singleShot(0, &w, [&] {
        // A connection that ended unnoticed: the send says why it failed.
        ann.peers->TetheringAppProfile1->disconnectFrom(*ann.peers->target());
        w.SendBtn->click();
        QCOMPARE(c.a.dialogs.textsOf("warning").size(), 1);
        QVERIFY2(c.a.dialogs.textsOf("warning")[0].startsWith("The mail account could not be sent to Bob 2: it is not "
                                                               "connected"),
                 qPrintable(c.a.dialogs.textsOf("warning")[0]));
        c.a.dialogs.shown.clear();

        ann.peers->CMBUSERS->setCurrentIndex(-1);  // none selected: the first peer is chosen
        w.SendBtn->click();
        QCOMPARE(ann.peers->CMBUSERS->currentIndex(), 0);
        QVERIFY(!ann.WKConnected);  // disconnected after the send
        QTRY_COMPARE_WITH_TIMEOUT(bob.Label1->text(), "EMail Account - Work Added to Vestrel", kWait);
        // A second send connects and disconnects again.
        bob.Label1->setText(".");
        w.SendBtn->click();
        QVERIFY(!ann.WKConnected);
        QTRY_COMPARE_WITH_TIMEOUT(bob.Label1->text(), "EMail Account - Work Added to Vestrel", kWait);
        // The next chat message connects again instead of failing as not connected.
        ann.chatTab->Memo2->setPlainText("still there?");
        ann.sending->SendMsgBtnClick();
        QTRY_VERIFY_WITH_TIMEOUT(bob.Memo1->toPlainText().endsWith("still there?"), kWait);
        w.CancelBtnClick();
    });
    ann.mailAccounts->EMSetupBtn->click();
    QVERIFY2(c.a.dialogs.shown.isEmpty(), qPrintable(c.a.dialogs.shown.value(0).text));

    const DataSet sent = accountsOf(c.a, "Work");
    const DataSet received = accountsOf(c.b, "Work");
    QCOMPARE(received.recordCount(), 1);
    for (const QString& field : QStringList{"POPServer", "POPPort", "POPAccount", "POPPassword", "EMailAddress", "SMTPServer",
                                "SMTPPort", "SMTPType", "SMTPAccount", "SMTPPassword"}) {
        QCOMPARE(received.asString(field), sent.asString(field));
    }

    c.chooseInB("Work");
    QCOMPARE(c.b.app->MailAccount.POP_PASSWORD, QStringLiteral("pass wörd"));
    QCOMPARE(c.b.app->MailAccount.POP_PORT, 995);
}

// Set up in A through the window, sent, imported in B, chosen there, and used by B to
// receive from the real POP3 server.
void TestAccountSend::receivedAccountReadsMail() {
    LAN_SKIP_UNLESS_ISOLATED();
    const std::optional<ServiceAccount> service = loadServiceAccount();
    if (!service) {
        QSKIP(qPrintable("The real mail servers are not running (no " + serviceAccountFile() +
                         "); start them with \"scripts/isolated scripts/services/mail.sh start\"."));
    }
    TwoCopies c({}, "[Mail]\nTimeout=10\nTrustedCertificates=" + service->caFile.toUtf8() + "\n");
    QTRY_VERIFY_WITH_TIMEOUT(c.listed(), kWait);
    TEMailSet1& w = c.windowOfA();
    QTimer::singleShot(0, &w, [&] {
        SetupWindowFixture::type(w.Email, service->address);
        SetupWindowFixture::type(w.AccountName, "Test server");
        SetupWindowFixture::type(w.POPServer, service->host);
        w.CHKSECURE->click();  // 995 and 465
        w.EMailBtnClick();
        w.POPAccount->setText(service->user);
        w.POPPassword->setText(service->password);
        w.POPPasswordExit();
        w.SaveBtnClick();
        w.SendBtn->click();
        w.CancelBtnClick();
    });
    c.a.main().mailAccounts->EMSetupBtn->click();
    QVERIFY2(c.a.dialogs.shown.isEmpty(), qPrintable(c.a.dialogs.shown.value(0).text));
    QTRY_COMPARE_WITH_TIMEOUT(c.b.main().Label1->text(), "EMail Account - Test server Added to Vestrel", kWait);

    c.chooseInB("Test server");
    QCOMPARE(c.b.app->MailAccount.POP_PORT, int(service->pop3sPort));
    TestMailbox mailbox(*service);
    mailbox.put({testMessage("Read with the account from Ann", "Content-Type: text/plain\r\n", "Hello.\r\n")});
    c.b.main().emailReceive->EMRecvBtnClick();
    QVERIFY2(c.b.dialogs.shown.isEmpty(), qPrintable(c.b.dialogs.shown.value(0).text));
    const QTableWidget* grid = c.b.main().emailTab->StringGrid4;
    QCOMPARE(grid->rowCount(), 1);
    QCOMPARE(grid->item(0, 2)->text(), "Read with the account from Ann");
}

// A sends an account named like one of B's with other servers and no logins: B's stored
// logins for its own servers never reach the other server.
void TestAccountSend::redirectedAccountTakesNoStoredLogin() {
    LAN_SKIP_UNLESS_ISOLATED();
    FakeLineServer other([](FakeSession& s) {
        s.send("+OK ready\r\n");
        for (QByteArray line = s.readLine(); !line.startsWith("QUIT"); line = s.readLine())
            s.send(line.startsWith("USER") ? "+OK\r\n" : "-ERR no\r\n");
        s.send("+OK\r\n");
    });
    AccountValues redirected{{"AccountName", "Local Test"}, {"POPServer", "127.0.0.1"}, {"POPPort", other.port()},
                             {"EMailAddress", "eve@example.org"}, {"SMTPServer", "127.0.0.1"}, {"SMTPPort", 2525},
                             {"SMTPType", "Simple Login"}};
    TwoCopies c({redirected}, "[Mail]\nTimeout=5\n", {accountRow("Local Test", "s3cret!", "0ut!")});
    QTRY_VERIFY_WITH_TIMEOUT(c.listed(), kWait);
    TEMailSet1& w = c.windowOfA();
    QTimer::singleShot(0, &w, [&w] {
        w.SendBtn->click();
        w.CancelBtnClick();
    });
    c.a.main().mailAccounts->EMSetupBtn->click();
    QTRY_COMPARE_WITH_TIMEOUT(c.b.main().Label1->text(), "EMail Account - Local Test Added to Vestrel", kWait);

    c.chooseInB("Local Test");
    c.b.main().emailReceive->EMRecvBtnClick();
    other.finish();
    const QByteArrayList received = other.received();
    QVERIFY2(received.size() >= 2, received.join('|').constData());  // it was asked
    for (const QByteArray& line : received) {
        QVERIFY2(!line.contains("s3cret!") && !line.contains("local test"), line.constData());
    }
    const DataSet stored = accountsOf(c.b, "Local Test");
    QCOMPARE(stored.asString("POPServer"), "127.0.0.1");
    for (const QString& login : QStringList{"POPAccount", "POPPassword", "SMTPAccount", "SMTPPassword"})
        QVERIFY2(stored.asString(login).isEmpty(), qPrintable(login));
}

QTEST_MAIN(TestAccountSend)
#include "tst_account_send.moc"
