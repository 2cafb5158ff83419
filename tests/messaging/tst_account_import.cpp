/*
 * Tests importAccountTransfer and the receiving path that calls it. A transfer is a list of twelve
 * lines: a marker, the account name, the POP server, port, user and password, the e-mail address,
 * the SMTP server, port and type, and the SMTP user and password. Each test builds its own
 * AppFixture, may write an EMailCfg.cds file before start, imports once or more, and then reopens
 * that file from disk. Checking the reopened file shows what was saved, not only what
 * ClientDataSet6 holds in memory.
 */
#include <QComboBox>
#include <QLabel>
#include <QtTest>

#include "mail/CurrentMailAccount.h"
#include "mail/MailAccounts.h"
#include "messaging/Receiving.h"

#include "messaging/AccountImport.h"
#include "platform/dataset/DataSet.h"
#include "tables/TableDefs.h"
#include "harness/AppFixture.h"

namespace {

using LineChanges = QMap<int, QString>;  // transfer line -> value

// Line indices are 0 for the marker, 1 for the name, 2 and 3 for the POP server and port, 4 and 5
// for the POP login, 6 for the address, 7 and 8 for the SMTP server and port, 9 for the SMTP type,
// and 10 and 11 for the SMTP login.
QStringList transfer(const QString& name, const QString& popPort, const QString& smtpPort) {
    return {"|##|", name, "pop.example", popPort, "ann", "SqvE", "ann@example.org", "smtp.example", smtpPort,
            "None", "ann-out", "Lq"};
}

// This opens a second DataSet on the file, independent of the application's table, and sets an
// AccountName index on it.
DataSet reopen(const QString& path) {
    DataSet table(TableDefs::emailConfig());
    table.setFileName(path);
    table.open();
    table.setIndexFieldNames("AccountName");
    return table;
}

}  // namespace

class TestAccountImport : public QObject {
    Q_OBJECT
private slots:
    void addsANewAccount();
    void updatesAnExistingAccount();
    void redirectedServerDropsItsStoredLogins_data();
    void redirectedServerDropsItsStoredLogins();
    void refusesBrokenTransfers_data();
    void refusesBrokenTransfers();
    void emailTabGoesOnAfterAnImport();
};

void TestAccountImport::addsANewAccount() {
    AppFixture f;
    f.start();
    // A POP port of a single space is treated the same as an empty line.
    const QString status = importAccountTransfer(f.main().ClientDataSet6, transfer("Work", " ", ""));
    QCOMPARE(status, "EMail Account - Work Added to Vestrel");
    // The import leaves ClientDataSet6 closed. emailTabGoesOnAfterAnImport shows that the
    // receiving path opens it again.
    QVERIFY(!f.main().ClientDataSet6.active());
    DataSet t = reopen(f.path("EMailCfg.cds"));
    QCOMPARE(t.recordCount(), 1);
    QCOMPARE(t.asString("AccountName"), "Work");
    QCOMPARE(t.asInteger("POPPort"), 110);  // empty port lines keep the new row's defaults
    QCOMPARE(t.asInteger("SMTPPort"), 25);
    QCOMPARE(t.asString("POPPassword"), "SqvE");  // stored scrambled, as it arrived
    QCOMPARE(t.asString("SMTPType"), "None");
    // The import stamps LastUpdated on the row it writes.
    QVERIFY(!t.asString("LastUpdated").isEmpty());
}

void TestAccountImport::updatesAnExistingAccount() {
    AppFixture f;
    writeTableFile(f.path("EMailCfg.cds"), TableDefs::emailConfig(),
                   {{{"AccountName", "Work"}, {"POPPort", 995}, {"SMTPPort", 465}, {"POPAccount", "old"}}});
    f.start();
    // "  Work " finds the stored "Work", so the name is trimmed before the lookup and no second
    // row is added.
    importAccountTransfer(f.main().ClientDataSet6, transfer("  Work ", "", "587"));
    DataSet t = reopen(f.path("EMailCfg.cds"));
    QCOMPARE(t.recordCount(), 1);
    QCOMPARE(t.asInteger("POPPort"), 995);  // empty line: the stored port stays
    QCOMPARE(t.asInteger("SMTPPort"), 587);
    // A non-empty line overwrites the stored value, while an empty port line leaves the stored
    // one.
    QCOMPARE(t.asString("POPAccount"), "ann");

    // Another letter case is another account.
    f.stop();
    f.start();
    importAccountTransfer(f.main().ClientDataSet6, transfer("work", "110", "25"));
    // "work" differs from "Work" only in letter case, so it gets a row of its own.
    QCOMPARE(reopen(f.path("EMailCfg.cds")).recordCount(), 2);
}

// Stored logins stay with the server and port they were stored for: a transfer that moves
// an account elsewhere brings its own logins or the account has none for that server.
void TestAccountImport::redirectedServerDropsItsStoredLogins_data() {
    QTest::addColumn<LineChanges>("changes");  // the other lines empty
    QTest::addColumn<QStringList>("kept");            // POPAccount, POPPassword, SMTPAccount, SMTPPassword
    const QStringList all{"old", "OLDpw", "old-out", "OLDout"};
    // Only the address changes, so no server or port moves and all four logins stay.
    QTest::newRow("nothing about the servers") << LineChanges{{6, "new@example.org"}} << all;
    // The host is written in another case and the ports are equal to the stored 110 and 587, so
    // this counts as the same server.
    QTest::newRow("same servers written again, other case")
        << LineChanges{{2, "POP.home.example"}, {3, "110"}, {7, "smtp.home.example"}, {8, "587"}} << all;
    // The POP and SMTP sides are judged separately, so moving one side clears only that side's
    // user and password.
    QTest::newRow("POP server") << LineChanges{{2, "pop.elsewhere.example"}}
                                << QStringList{"", "", "old-out", "OLDout"};
    QTest::newRow("POP port") << LineChanges{{3, "1110"}} << QStringList{"", "", "old-out", "OLDout"};
    QTest::newRow("SMTP server") << LineChanges{{7, "smtp.elsewhere.example"}}
                                 << QStringList{"old", "OLDpw", "", ""};
    QTest::newRow("SMTP port") << LineChanges{{8, "2525"}} << QStringList{"old", "OLDpw", "", ""};
    // The new user name is taken, but the stored password is dropped because it belonged to the
    // old server.
    QTest::newRow("POP server with its own user name only")
        << LineChanges{{2, "pop.elsewhere.example"}, {4, "eve"}} << QStringList{"eve", "", "old-out", "OLDout"};
    QTest::newRow("both moved with their own logins")
        << LineChanges{{2, "pop.elsewhere.example"}, {4, "eve"}, {5, "EVEpw"},
                              {8, "2525"}, {10, "eve-out"}, {11, "EVEout"}}
        << QStringList{"eve", "EVEpw", "eve-out", "EVEout"};
}

void TestAccountImport::redirectedServerDropsItsStoredLogins() {
    QFETCH(LineChanges, changes);
    QFETCH(QStringList, kept);
    AppFixture f;
    writeTableFile(f.path("EMailCfg.cds"), TableDefs::emailConfig(),
                   {{{"AccountName", "Home"}, {"POPServer", "pop.home.example"}, {"POPPort", 110},
                     {"POPAccount", "old"}, {"POPPassword", "OLDpw"}, {"SMTPServer", "smtp.home.example"},
                     {"SMTPPort", 587}, {"SMTPAccount", "old-out"}, {"SMTPPassword", "OLDout"}}});
    f.start();
    // Lines left empty keep the stored values, so each row changes only the lines listed in its
    // data.
    QStringList lines{"|##|", "Home", "", "", "", "", "", "", "", "", "", ""};
    for (auto change = changes.cbegin(); change != changes.cend(); ++change) lines[change.key()] = change.value();
    // The status says "Added" even though this updates the existing Home row.
    QCOMPARE(importAccountTransfer(f.main().ClientDataSet6, lines), "EMail Account - Home Added to Vestrel");
    DataSet t = reopen(f.path("EMailCfg.cds"));
    QCOMPARE((QStringList{t.asString("POPAccount"), t.asString("POPPassword"), t.asString("SMTPAccount"),
                          t.asString("SMTPPassword")}),
             kept);
}

void TestAccountImport::refusesBrokenTransfers_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("why");
    // mid(0, 11) drops the last line, and the refusal names the count of lines it found.
    QTest::newRow("eleven lines") << transfer("Work", "110", "25").mid(0, 11) << "11 of the 12 lines";
    QTest::newRow("empty") << QStringList{} << "0 of the 12 lines";
    // "11O" ends in a letter O, so it is not a number.
    QTest::newRow("POP port") << transfer("Work", "11O", "25") << "\"11O\" is not a number";
    QTest::newRow("SMTP port") << transfer("Work", "110", "25 ports") << "\"25 ports\" is not a number";
}

void TestAccountImport::refusesBrokenTransfers() {
    QFETCH(QStringList, lines);
    QFETCH(QString, why);
    AppFixture f;
    // The stored port of 995 lets the test check that a refused transfer leaves the row as it was.
    writeTableFile(f.path("EMailCfg.cds"), TableDefs::emailConfig(), {{{"AccountName", "Work"}, {"POPPort", 995}}});
    f.start();
    DataSet& table = f.main().ClientDataSet6;
    const QString status = importAccountTransfer(table, lines);
    QVERIFY2(status.contains(why), qPrintable(status));
    // After a refusal the table is back in Browse state with no pending change, not left in edit
    // or insert.
    QCOMPARE(table.state(), DataSet::State::Browse);
    QVERIFY(!table.changed());
    QCOMPARE(table.recordCount(), 1);
    QCOMPARE(table.asInteger("POPPort"), 995);
}

void TestAccountImport::emailTabGoesOnAfterAnImport() {
    AppFixture f;
    writeTableFile(f.path("EMailCfg.cds"), TableDefs::emailConfig(),
                   {{{"AccountName", "Home"}, {"EMailAddress", "me@home.example"}}});
    f.start();
    TVestrel1& m = f.main();
    // CMBEMADDR lists the account names, and its current item chooses the account to send from.
    QComboBox* list = m.mailAccounts->CMBEMADDR;
    list->setCurrentIndex(0);  // Home chosen

    // AddTransferToEMDataBase takes its lines from Memo5, reports the status in Label1, reopens
    // ClientDataSet6 and refills the list.
    m.receiving->Memo5 = transfer("Work", "995", "465");
    m.receiving->AddTransferToEMDataBase();
    QCOMPARE(m.Label1->text(), "EMail Account - Work Added to Vestrel");
    QVERIFY(m.ClientDataSet6.active());
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->itemText(1), "Work");
    QCOMPARE(list->currentText(), "Home");  // the choice stays

    list->setCurrentIndex(1);  // the new account can be chosen at once
    QCOMPARE(m.FROM_EMAIL, "ann@example.org");
    QCOMPARE(m.app().MailAccount.POP_PORT, 995);
    // The whole import and switch of account shows no dialog.
    QVERIFY(f.dialogs.shown.isEmpty());
}

QTEST_MAIN(TestAccountImport)
#include "tst_account_import.moc"
