#include <QComboBox>
#include <QFile>
#include <QtTest>

#include "mail/CurrentMailAccount.h"
#include "mail/MailAccounts.h"
#include "mail/PasswordScrambler.h"
#include "tables/TableDefs.h"
#include "harness/AppFixture.h"

namespace {

QString allCharacters() {
    QString s;
    for (char16_t c = 33; c <= 126; ++c) {
        if (c != u'"' && c != u'\\') s.append(QChar(c));
    }
    return s;
}

using Row = QMap<QString, QVariant>;

Row account(const QString& name, const QString& popPassword, const QString& smtpType, const QString& smtpPassword) {
    PasswordScrambler s;
    s.LoadpasswrdArr();
    return {{"AccountName", name},
            {"POPServer", "pop." + name.toLower() + ".example"},
            {"POPPort", name == "Home" ? 995 : 110},
            {"POPAccount", name.toLower()},
            {"POPPassword", s.ConvertPassword(popPassword)},
            {"EMailAddress", name.toLower() + "@example.org"},
            {"SMTPServer", "smtp." + name.toLower() + ".example"},
            {"SMTPPort", 465},
            {"SMTPType", smtpType},
            {"SMTPAccount", name.toLower() + "-out"},
            {"SMTPPassword", s.ConvertPassword(smtpPassword)}};
}

}  // namespace

class TestMailAccounts : public QObject {
    Q_OBJECT
private slots:
    void scramblerRoundTripsEveryCharacter();
    void scramblerKeepsWhatItCannotMap_data();
    void scramblerKeepsWhatItCannotMap();
    void emptyTableLeavesNoAccount();
    void lastAccountIsCurrentAtStart();
    void choosingAnAccount();
    void emptyPasswordsAndUnknownLoginKindsKeepPreviousValues();
    void newRowDefaultsAndPost();
};

void TestMailAccounts::scramblerRoundTripsEveryCharacter() {
    PasswordScrambler s;
    s.LoadpasswrdArr();
    const QString all = allCharacters();
    QCOMPARE(all.size(), 92);
    const QString scrambled = s.ConvertPassword(all);
    QCOMPARE(scrambled.size(), 92);
    QVERIFY(scrambled != all);
    // Both tables hold the same 92 characters: the substitution is a permutation.
    QString sorted = scrambled;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(sorted, all);
    QCOMPARE(s.UnConvertPassword(scrambled), all);
    // Stored accounts and other copies rely on this exact substitution.
    QCOMPARE(s.ConvertPassword("!#$%"), "SqvE");
    // Case matters: upper and lower case letters map independently.
    QVERIFY(s.ConvertPassword("a") != s.ConvertPassword("A"));
}

void TestMailAccounts::scramblerKeepsWhatItCannotMap_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("scrambledPart");  // what stays as typed in the scrambled form
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blank") << "my pass" << " ";
    QTest::newRow("non-ASCII letters") << QStringLiteral("Grüße1") << QStringLiteral("üß");
    QTest::newRow("quote and backslash") << "a\"b\\c" << "\"\\";
    QTest::newRow("only blanks") << "   " << "   ";
}

// Characters outside the table pass through unchanged, so nothing of a password is lost.
void TestMailAccounts::scramblerKeepsWhatItCannotMap() {
    QFETCH(QString, typed);
    QFETCH(QString, scrambledPart);
    PasswordScrambler s;
    s.LoadpasswrdArr();
    const QString scrambled = s.ConvertPassword(typed);
    QCOMPARE(scrambled.size(), typed.size());
    for (const QChar c : scrambledPart) QVERIFY2(scrambled.contains(c), qPrintable(scrambled));
    QCOMPARE(s.UnConvertPassword(scrambled), typed);
}

void TestMailAccounts::emptyTableLeavesNoAccount() {
    AppFixture f;
    f.start();
    const CurrentMailAccount& a = f.app->MailAccount;
    QCOMPARE(f.main().mailAccounts->CMBEMADDR->count(), 0);
    QCOMPARE(a.POP_PORT, 0);
    QCOMPARE(a.SMTP_PORT, 0);
    QCOMPARE(a.SMTP_AUTHTYPE, 0);
    QVERIFY(a.POP_SERVER.isEmpty() && f.main().FROM_EMAIL.isEmpty());
}

void TestMailAccounts::lastAccountIsCurrentAtStart() {
    AppFixture f;
    writeTableFile(f.path("EMailCfg.cds"), TableDefs::emailConfig(),
                   {account("Work", "w0rk!", "None", "out#1"), account("Home", "h0me", "Simple Login", "s3nd")});
    f.start();
    const CurrentMailAccount& a = f.app->MailAccount;
    QComboBox* list = f.main().mailAccounts->CMBEMADDR;
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->itemText(0), "Home");
    QCOMPARE(list->itemText(1), "Work");
    QCOMPARE(list->currentIndex(), -1);
    QCOMPARE(a.POP_SERVER, "pop.work.example");
    QCOMPARE(a.POP_PORT, 110);
    QCOMPARE(a.POP_ACCOUNT, "work");
    QCOMPARE(a.POP_PASSWORD, "w0rk!");
    QCOMPARE(a.SMTP_SERVER, "smtp.work.example");
    QCOMPARE(a.SMTP_PORT, 465);
    QCOMPARE(a.SMTP_ACCOUNT, "work-out");
    QCOMPARE(a.SMTP_PASSWORD, "out#1");
    QCOMPARE(a.SMTP_AUTHTYPE, 0);
    QCOMPARE(f.main().FROM_EMAIL, "work@example.org");
}

void TestMailAccounts::choosingAnAccount() {
    AppFixture f;
    writeTableFile(f.path("EMailCfg.cds"), TableDefs::emailConfig(),
                   {account("Work", "w", "None", "o"), account("Home", "h", "Simple Login", "s")});
    f.start();
    f.main().EMAIL_MODE = "N";
    f.main().mailAccounts->CMBEMADDR->setCurrentIndex(0);
    QCOMPARE(f.app->MailAccount.POP_SERVER, "pop.home.example");
    QCOMPARE(f.app->MailAccount.POP_PORT, 995);
    QCOMPARE(f.app->MailAccount.SMTP_AUTHTYPE, 1);
    QCOMPARE(f.main().FROM_EMAIL, "home@example.org");
    QCOMPARE(f.main().EMAIL_MODE, "R");
}

void TestMailAccounts::emptyPasswordsAndUnknownLoginKindsKeepPreviousValues() {
    AppFixture f;
    Row workAgain = account("Work", "", "", "");
    workAgain["AccountName"] = "Work again";  // Work's servers and ports, no passwords
    writeTableFile(f.path("EMailCfg.cds"), TableDefs::emailConfig(),
                   {account("Work", "w0rk", "none", "out"), account("Home", "", "", ""), workAgain});
    f.start();
    const CurrentMailAccount& a = f.app->MailAccount;
    QComboBox* list = f.main().mailAccounts->CMBEMADDR;
    list->setCurrentIndex(list->findText("Work"));
    // "none" in lower case is no login kind: the 1 set while filling the list stays.
    QCOMPARE(a.SMTP_AUTHTYPE, 1);
    QCOMPARE(a.POP_PASSWORD, "w0rk");
    list->setCurrentIndex(list->findText("Work again"));  // the same servers: the passwords stay
    QCOMPARE(a.POP_ACCOUNT, "work");
    QCOMPARE(a.POP_PASSWORD, "w0rk");
    QCOMPARE(a.SMTP_PASSWORD, "out");
    list->setCurrentIndex(list->findText("Home"));  // other servers: no password goes there
    QCOMPARE(a.POP_SERVER, "pop.home.example");
    QCOMPARE(a.POP_PASSWORD, "");
    QCOMPARE(a.SMTP_PASSWORD, "");
    QCOMPARE(a.SMTP_AUTHTYPE, 1);
}

void TestMailAccounts::newRowDefaultsAndPost() {
    AppFixture f;
    f.start();
    DataSet& table = f.main().ClientDataSet6;
    table.append();
    QCOMPARE(table.asInteger("POPPort"), 110);
    QCOMPARE(table.asInteger("SMTPPort"), 25);
    QCOMPARE(table.asString("SMTPType"), "Simple Login");
    QVERIFY(table.isNull("POPServer"));
    table.setValue("AccountName", "Imported");
    table.setValue("POPPassword", "SqvE");  // stored as it arrives, scrambled
    table.post();
    QVERIFY(!table.asString("LastUpdated").isEmpty());
    QCOMPARE(table.asString("POPPassword"), "SqvE");
    table.saveToFile();
    // Readable and writable by its owner, by nobody else.
    const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    QCOMPARE(QFile::permissions(f.path("EMailCfg.cds")) & (QFile::ReadOwner | QFile::WriteOwner | others),
             QFile::ReadOwner | QFile::WriteOwner);
}

QTEST_MAIN(TestMailAccounts)
#include "tst_mail_accounts.moc"
