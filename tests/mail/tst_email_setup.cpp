// The account setup window: browsing, editing and saving accounts, the secure box and
// port rule, the proposals, OK, and writes that keep accounts received meanwhile.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include "app/VestrelM.h"
#include "mail/AccountsFileGuard.h"
#include "mail/CurrentMailAccount.h"
#include "mail/MailAccounts.h"
#include "messaging/Receiving.h"
#include "tests/mail/SetupWindowFixture.h"

namespace {

using State = DataSet::State;

// Work and Home, stored in that order: Work is current after start (last by name).
QList<AccountValues> twoAccounts() {
    // Home is stored with POP port 995, which is what ticks the secure box when it is shown. The
    // tests expect each row's POP user to be its name in lower case ("home", "work").
    return {accountRow("Work", "w0rk!", "w-out"), accountRow("Home", "h0me", "h-out", 995)};
}

// Gives the stored form of a plain password, so tests can compare the file's field with what the
// window should have written. The table is loaded first, as every scrambler use in these tests
// does.
QString scrambled(const QString& plain) {
    PasswordScrambler s;
    s.LoadpasswrdArr();
    return s.ConvertPassword(plain);
}

// Holds the edit texts a test checks after each move, read together so that a row's name and its
// passwords come from the same moment.
struct Shown {
    QString email, name, popServer, popPort, smtpPort, popAccount, popPassword, smtpPassword;
};

// The values are listed in the order of Shown's fields, because aggregate initialisation goes by
// position. Reordering either one would swap the fields without any compile error.
Shown shown(const TEMailSet1& w) {
    return {w.Email->text(),      w.AccountName->text(),  w.POPServer->text(),    w.POPPort->text(),
            w.SMTPPort->text(),   w.POPAccount->text(),   w.POPPassword->text(), w.SMTPPassword->text()};
}

}  // namespace

// Each slot builds its own SetupWindowFixture, so no window, file or current account carries over
// between tests. Slots with a _data twin run once per data row.
class TestEMailSetup : public QObject {
    Q_OBJECT
private slots:
    void windowAsBuilt();
    void missingFileStartsARowAtTheFirstTypedChange();
    void loginKindChoiceWritesAtOnce();
    void browsingShowsEachRowWithItsOwnLogins();
    void passwordsNeverCrossAccounts();
    void saveKeepsABlankPassword_data();
    void saveKeepsABlankPassword();
    void saveWhileBrowsingSavesNothing();
    void secureBoxFollowsThePopPort_data();
    void secureBoxFollowsThePopPort();
    void tickingTheBoxSetsBothPorts();
    void portWithLettersIsRefused();
    void smtpServerProposal_data();
    void smtpServerProposal();
    void passwordCopyEMailButtonAndMasking();
    void leavingAnEditWritesItBack();
    void okMakesTheShownValuesCurrent_data();
    void okMakesTheShownValuesCurrent();
    void deleteThenCancel();
    void goOpensTheServerList();
    void setupButtonRefillsTheAccountList();
    void accountReceivedWhileOpenIsKept();
    void mergeOfAccountRows_data();
    void mergeOfAccountRows();
};

void TestEMailSetup::windowAsBuilt() {
    SetupWindowFixture s;
    TEMailSet1& w = s.window();
    QCOMPARE(w.windowTitle(), "EMail Setup");
    QCOMPARE(w.size(), QSize(527, 370));
    QCOMPARE(w.TabControl1->tabText(0), "POP 3 Settings");
    QCOMPARE(w.TabControl1->tabText(1), "SMTP 3 Settings");
    QCOMPARE(w.cboAuthType->count(), 2);
    QCOMPARE(w.cboAuthType->itemText(0), "None");
    QCOMPARE(w.cboAuthType->itemText(1), "Simple Login");
    QCOMPARE(w.POPPort->text(), "110");
    QCOMPARE(w.SMTPPort->text(), "25");
    QCOMPARE(w.POPPassword->echoMode(), QLineEdit::Password);
    QCOMPARE(w.SMTPPassword->echoMode(), QLineEdit::Password);
    // Label12 shows only the tail of the server list page address, so the check is endsWith rather
    // than equality.
    QVERIFY(TEMailSet1::MailServerListPage.endsWith(w.Label12->text()));
    QCOMPARE(w.SendBtn->toolTip(), "Send EMail Account Info to another Device on the LAN");
    QVERIFY(s.f.main().mailAccounts->EMSetupBtn->isEnabled());
}

void TestEMailSetup::missingFileStartsARowAtTheFirstTypedChange() {
    SetupWindowFixture s;
    TEMailSet1& w = s.window();
    // With the config file removed before show, the window opens on an empty table in Browse
    // state, with the port edit blank and the box unticked.
    QFile::remove(s.f.path("EMailCfg.cds"));
    w.show();
    QCOMPARE(w.ClientDataSet10.recordCount(), 0);
    QCOMPARE(w.ClientDataSet10.state(), State::Browse);
    QCOMPARE(w.POPPort->text(), "");
    QVERIFY(!w.CHKSECURE->isChecked());

    // The first keystroke in an edit on the empty table is what opens the insert. The typed server
    // stays, while the untouched edits switch to the new row's defaults: 110, 25 and Simple Login.
    QTest::keyClicks(w.POPServer, "pop.new.example");
    QCOMPARE(w.ClientDataSet10.state(), State::Insert);
    QCOMPARE(w.POPServer->text(), "pop.new.example");  // the typed text stays; the others show the defaults
    QCOMPARE(w.POPPort->text(), "110");
    QCOMPARE(w.SMTPPort->text(), "25");
    QCOMPARE(w.cboAuthType->currentText(), "Simple Login");
    QTest::keyClick(w.POPServer, Qt::Key_Return);
    s.type(w.AccountName, "New");
    // The password has a blank inside. The stored field must be the scrambled form of the whole
    // text, blank included.
    w.POPPassword->setText("se cret");
    w.SaveBtnClick();

    DataSet t = s.stored("New");
    QCOMPARE(t.recordCount(), 1);
    QCOMPARE(t.asString("POPServer"), "pop.new.example");
    QCOMPARE(t.asInteger("POPPort"), 110);
    QCOMPARE(t.asString("SMTPType"), "Simple Login");
    QCOMPARE(t.asString("POPPassword"), scrambled("se cret"));
    // Save stamps LastUpdated with some text. Only its presence is checked, not its form.
    QVERIFY(!t.asString("LastUpdated").isEmpty());
    w.CancelBtnClick();
}

void TestEMailSetup::loginKindChoiceWritesAtOnce() {
    SetupWindowFixture s;
    TEMailSet1& w = s.window();
    w.show();
    // On an empty table no login kind is chosen, so the combo starts at -1 and the first Down
    // picks None, which opens a new row.
    QCOMPARE(w.cboAuthType->currentIndex(), -1);
    QTest::keyClick(w.cboAuthType, Qt::Key_Down);  // "None" on an empty table: a new row
    QCOMPARE(w.ClientDataSet10.state(), State::Insert);
    QCOMPARE(w.cboAuthType->currentText(), "None");
    QCOMPARE(w.ClientDataSet10.asString("SMTPType"), "None");
    QCOMPARE(w.SMTPPort->text(), "25");
    // A second Down picks Simple Login, and the row's field changes at once, without Save.
    QTest::keyClick(w.cboAuthType, Qt::Key_Down);
    QCOMPARE(w.ClientDataSet10.asString("SMTPType"), "Simple Login");
    w.CancelBtnClick();
}

void TestEMailSetup::browsingShowsEachRowWithItsOwnLogins() {
    SetupWindowFixture s(twoAccounts());
    TEMailSet1& w = s.window();
    w.show();
    // The first show takes the file's order; the passwords are the shown row's own.
    QCOMPARE(shown(w).name, "Work");
    QCOMPARE(shown(w).popPassword, "w0rk!");
    QCOMPARE(w.ClientDataSet10.state(), State::Browse);
    w.POPPassword->setText("typed");
    // Next on the last row by name leaves the cursor where it is, but it refills the edits from
    // that row. So the typed password is dropped and w0rk! shows again.
    w.NextBtnClick();  // Work is the last row by name: it stays, the edits refilled from it
    QCOMPARE(shown(w).name, "Work");
    QCOMPARE(shown(w).popPassword, "w0rk!");
    w.PriorBtnClick();
    const Shown home = shown(w);
    QCOMPARE(home.name, "Home");
    QCOMPARE(home.popAccount, "home");
    QCOMPARE(home.popPassword, "h0me");
    QCOMPARE(home.smtpPassword, "h-out");
    QVERIFY(w.CHKSECURE->isChecked());  // port 995
    w.PriorBtnClick();  // on the first row: stays
    QCOMPARE(shown(w).name, "Home");
    w.CancelBtnClick();
    // Cancel closes the data set. The next show reopens it, and from then on the rows come in name
    // order.
    QVERIFY(!w.ClientDataSet10.active());

    // Later shows take the name order: Home first, with its own logins although Work is current.
    QCOMPARE(s.f.app->MailAccount.POP_PASSWORD, "w0rk!");
    w.show();
    QCOMPARE(shown(w).name, "Home");
    QCOMPARE(shown(w).popAccount, "home");
    QCOMPARE(shown(w).popPassword, "h0me");
    w.CancelBtnClick();
}

// Saving another account than the current one never gives it the current account's
// passwords, nor the other way round.
void TestEMailSetup::passwordsNeverCrossAccounts() {
    SetupWindowFixture s(twoAccounts());
    TEMailSet1& w = s.window();
    const CurrentMailAccount& current = s.f.app->MailAccount;
    w.show();
    // The first show lands on Work in file order. Cancelling and showing again lands on Home, the
    // first row by name.
    w.CancelBtnClick();
    w.show();  // on Home, while Work is current
    // Typing into the port starts an edit of Home. Save must take Home's passwords from Home's own
    // edits, not from the current account.
    s.type(w.POPPort, "110");
    w.SaveBtnClick();
    DataSet t = s.stored("Home");
    QCOMPARE(t.asInteger("POPPort"), 110);
    QCOMPARE(t.asString("POPPassword"), scrambled("h0me"));
    QCOMPARE(t.asString("SMTPPassword"), scrambled("h-out"));
    // locate moves the stored set's cursor to Work's row, so the next check reads Work's field.
    t.locate("AccountName", "Work");
    QCOMPARE(t.asString("POPPassword"), scrambled("w0rk!"));
    QCOMPARE(current.POP_PASSWORD, "w0rk!");
    QCOMPARE(current.SMTP_PASSWORD, "w-out");

    // A new password for the current account's own row is the one in use from now on.
    w.NextBtnClick();
    QCOMPARE(shown(w).name, "Work");
    // Edit comes before Save because a Save in Browse state writes nothing (see
    // saveWhileBrowsingSavesNothing).
    w.EditBtnClick();
    w.POPPassword->setText("n3w!");
    w.SaveBtnClick();
    QCOMPARE(s.stored("Work").asString("POPPassword"), scrambled("n3w!"));
    QCOMPARE(current.POP_PASSWORD, "n3w!");
    // Only the POP password was edited, so the current account's SMTP password stays w-out.
    QCOMPARE(current.SMTP_PASSWORD, "w-out");

    // A new account starts with empty password edits.
    w.AddBtnClick();
    QCOMPARE(w.ClientDataSet10.state(), State::Insert);
    QVERIFY(w.POPPassword->text().isEmpty() && w.SMTPPassword->text().isEmpty());
    w.CancelBtnClick();
}

void TestEMailSetup::saveKeepsABlankPassword_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    // An empty or all-blank password leaves the stored one as it was. A password with a blank
    // inside and non-ASCII letters is stored as typed.
    QTest::newRow("empty") << "" << "h0me";
    QTest::newRow("blanks") << "   " << "h0me";
    QTest::newRow("blank inside, not ASCII") << QStringLiteral("neu es Paßwort") << QStringLiteral("neu es Paßwort");
}

void TestEMailSetup::saveKeepsABlankPassword() {
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    SetupWindowFixture s({accountRow("Home", "h0me", "h-out")});
    TEMailSet1& w = s.window();
    w.show();
    w.EditBtnClick();
    w.POPPassword->setText(typed);
    w.SaveBtnClick();
    PasswordScrambler scrambler;
    scrambler.LoadpasswrdArr();
    // Unscrambling the stored field gives back plain text, so the expected column can hold plain
    // passwords.
    QCOMPARE(scrambler.UnConvertPassword(s.stored("Home").asString("POPPassword")), stored);
    w.CancelBtnClick();
}

void TestEMailSetup::saveWhileBrowsingSavesNothing() {
    SetupWindowFixture s(twoAccounts());
    TEMailSet1& w = s.window();
    w.show();
    w.POPPassword->setText("changed");
    // The real button is clicked in Browse state. Its warning asks for Edit first, and neither the
    // file nor the current account changes.
    w.SaveBtn->click();
    QVERIFY(s.f.dialogs.textsOf("warning").value(0).contains("press Edit, then Save again"));
    QCOMPARE(s.stored("Work").asString("POPPassword"), scrambled("w0rk!"));
    QCOMPARE(s.f.app->MailAccount.POP_PASSWORD, "w0rk!");
    // After Edit, the same Save writes the password that is still shown in the edit.
    w.EditBtnClick();
    w.SaveBtnClick();
    QCOMPARE(s.stored("Work").asString("POPPassword"), scrambled("changed"));
    w.CancelBtnClick();
}

void TestEMailSetup::secureBoxFollowsThePopPort_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("ticked");  // the box was ticked before
    QTest::addColumn<bool>("expected");
    // Only the exact text 995 ticks the box, and only 110 unticks it. A leading blank, an empty
    // text or any other number leave the box as it was. So " 995" with the box unticked stays
    // unticked.
    QTest::newRow("110 unticks") << "110" << true << false;
    QTest::newRow("995 ticks") << "995" << false << true;
    QTest::newRow("blank before 995") << " 995" << false << false;
    QTest::newRow("empty leaves it") << "" << true << true;
    QTest::newRow("other port leaves it") << "1995" << true << true;
}

void TestEMailSetup::secureBoxFollowsThePopPort() {
    QFETCH(QString, port);
    QFETCH(bool, ticked);
    QFETCH(bool, expected);
    SetupWindowFixture s;
    TEMailSet1& w = s.window();
    w.CHKSECURE->setChecked(ticked);
    w.POPPort->setText(port);
    // SetCHKSecure is called directly, on the window as built, with no row loaded.
    w.SetCHKSecure();
    QCOMPARE(w.CHKSECURE->isChecked(), expected);
}

void TestEMailSetup::tickingTheBoxSetsBothPorts() {
    SetupWindowFixture s({accountRow("Work", "w", "o")});  // ports 110 and 587
    TEMailSet1& w = s.window();
    w.show();
    // Clicking the box on a browsed row starts an edit and sets POP to 995 and SMTP to 465.
    w.CHKSECURE->click();
    QCOMPARE(w.ClientDataSet10.state(), State::Edit);
    QCOMPARE(w.POPPort->text(), "995");
    QCOMPARE(w.SMTPPort->text(), "465");
    // Unticking sets 110 and 25, so the stored SMTP port 587 is replaced by 25 and saved that way.
    w.CHKSECURE->click();
    QCOMPARE(w.POPPort->text(), "110");
    QCOMPARE(w.SMTPPort->text(), "25");  // 587 is overwritten too
    w.SaveBtnClick();
    QCOMPARE(s.stored("Work").asInteger("SMTPPort"), 25);
    w.CancelBtnClick();
}

void TestEMailSetup::portWithLettersIsRefused() {
    SetupWindowFixture s({accountRow("Work", "w", "o")});
    TEMailSet1& w = s.window();
    w.show();
    // Letters in a port bring exactly one warning that quotes the typed text. The edit then falls
    // back to the row's value, 587, which the row keeps.
    s.type(w.SMTPPort, "5x7");
    QCOMPARE(s.f.dialogs.textsOf("warning").size(), 1);
    QVERIFY(s.f.dialogs.textsOf("warning").first().contains("\"5x7\" is not a port number"));
    QCOMPARE(w.SMTPPort->text(), "587");  // the stored port is shown again
    QCOMPARE(w.ClientDataSet10.asInteger("SMTPPort"), 587);
    w.CancelBtnClick();
}

void TestEMailSetup::smtpServerProposal_data() {
    QTest::addColumn<QString>("pop");
    QTest::addColumn<QString>("smtpBefore");
    QTest::addColumn<QString>("smtpAfter");
    // The first lowercase "pop" in the POP server becomes "smtp", even inside a word (mypop3.host
    // gives mysmtp3.host), and later ones stay. Capitals get no proposal. An SMTP server already
    // given, even a single blank, is left alone.
    QTest::newRow("proposed") << "pop.example.com" << "" << "smtp.example.com";
    QTest::newRow("only the first pop") << "mail.pop.pop.com" << "" << "mail.smtp.pop.com";
    QTest::newRow("inside a word") << "mypop3.host" << "" << "mysmtp3.host";
    QTest::newRow("capitals") << "POP.EXAMPLE.COM" << "" << "";
    QTest::newRow("SMTP server given") << "pop.example.com" << "mail.example.com" << "mail.example.com";
    QTest::newRow("a blank counts as given") << "pop.example.com" << " " << " ";
}

void TestEMailSetup::smtpServerProposal() {
    QFETCH(QString, pop);
    QFETCH(QString, smtpBefore);
    QFETCH(QString, smtpAfter);
    SetupWindowFixture s({accountRow("Work", "w", "o")});
    TEMailSet1& w = s.window();
    w.show();
    // The SMTP server is typed first, so it is already in place when leaving the POP server would
    // propose one.
    s.type(w.SMTPServer, smtpBefore);
    s.type(w.POPServer, pop);
    // The exit handler is called directly, in place of a focus change. leavingAnEditWritesItBack
    // covers the focus path.
    w.POPServerExit();
    QCOMPARE(w.SMTPServer->text(), smtpAfter);
    QCOMPARE(w.ClientDataSet10.asString("SMTPServer"), smtpAfter);  // in the row at once
    w.CancelBtnClick();
}

void TestEMailSetup::passwordCopyEMailButtonAndMasking() {
    SetupWindowFixture s;
    TEMailSet1& w = s.window();
    w.show();
    // Leaving the POP password copies it into the SMTP password only while that is empty: p1 is
    // copied, and p2 later is not.
    w.POPPassword->setText("p1");
    w.POPPasswordExit();
    QCOMPARE(w.SMTPPassword->text(), "p1");
    w.POPPassword->setText("p2");
    w.POPPasswordExit();
    QCOMPARE(w.SMTPPassword->text(), "p1");

    // Each button toggles the masking of its own password edit only. A second click on PasswordBtn
    // masks the POP password again.
    w.PasswordBtn->click();
    QCOMPARE(w.POPPassword->echoMode(), QLineEdit::Normal);
    QCOMPARE(w.SMTPPassword->echoMode(), QLineEdit::Password);
    w.PasswordBtn->click();
    QCOMPARE(w.POPPassword->echoMode(), QLineEdit::Password);
    w.PasswordBtn2->click();
    QCOMPARE(w.SMTPPassword->echoMode(), QLineEdit::Normal);

    w.POPAccount->setText("kept");
    w.Email->setText("  ");
    w.EMailBtnClick();  // a blank address changes nothing
    w.POPAccount->setText("kept");
    w.EMailBtnClick();
    QCOMPARE(w.POPAccount->text(), "kept");
    // A non-blank address is copied into both user names exactly as it stands, leading blank
    // included.
    w.Email->setText(" ann@example.org");
    w.EMailBtnClick();
    QCOMPARE(w.POPAccount->text(), " ann@example.org");
    QCOMPARE(w.SMTPAccount->text(), " ann@example.org");
    w.CancelBtnClick();
}

// The real path: the focus leaves the edits as it does when the user tabs or clicks on.
void TestEMailSetup::leavingAnEditWritesItBack() {
    // Work gets no SMTP password and no SMTP server, so both the password copy and the server
    // proposal have an empty target.
    AccountValues work = accountRow("Work", "w", "");
    work["SMTPServer"] = QString();
    SetupWindowFixture s({work});
    TEMailSet1& w = s.window();
    w.show();
    // Focus changes send leave events only in the active window, so the test waits for activation
    // before it moves the focus.
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.POPServer->setFocus();
    // Selecting all first makes the typed text replace the stored server instead of adding to it.
    w.POPServer->selectAll();
    QTest::keyClicks(w.POPServer, "pop.left.example");
    w.POPPassword->setFocus();  // leaves the POP server: written back, SMTP server proposed
    QCOMPARE(w.ClientDataSet10.asString("POPServer"), "pop.left.example");
    // The proposal turns pop.left.example into smtp.left.example, and Save later stores it.
    QCOMPARE(w.SMTPServer->text(), "smtp.left.example");
    w.POPPassword->setText("p");
    w.Email->setFocus();  // leaves the POP password: copied into the empty SMTP password
    QCOMPARE(w.SMTPPassword->text(), "p");
    w.SaveBtnClick();
    QCOMPARE(s.stored("Work").asString("SMTPServer"), "smtp.left.example");

    // Escape while typing closes the window without a word and without the typed change.
    w.AccountName->setFocus();
    QTest::keyClicks(w.AccountName, "typed");
    QTest::keyClick(w.AccountName, Qt::Key_Escape);
    QVERIFY(!w.isVisible());
    QVERIFY(s.f.dialogs.shown.isEmpty());
    // The file still holds one row named Work. The name typed before Escape was neither saved nor
    // reported.
    QCOMPARE(s.stored().recordCount(), 1);
    QCOMPARE(s.stored().asString("AccountName"), "Work");
}

void TestEMailSetup::okMakesTheShownValuesCurrent_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("emptied");  // an edit emptied before OK
    QTest::addColumn<bool>("accepted");
    // Emptying an edit on the tab that is not shown does not stop OK. A blank user, address or
    // SMTP password on the shown tab does. A single blank counts as empty.
    QTest::newRow("POP tab, SMTP edits empty") << 0 << "SMTPServer" << true;
    QTest::newRow("SMTP tab, POP edits empty") << 1 << "POPServer" << true;
    QTest::newRow("POP tab, user blank") << 0 << "POPAccount" << false;
    QTest::newRow("POP tab, address empty") << 0 << "Email" << false;
    QTest::newRow("SMTP tab, password empty") << 1 << "SMTPPassword" << false;
}

void TestEMailSetup::okMakesTheShownValuesCurrent() {
    QFETCH(int, tab);
    QFETCH(QString, emptied);
    QFETCH(bool, accepted);
    SetupWindowFixture s({accountRow("Work", "w0rk!", "w-out")});
    TEMailSet1& w = s.window();
    w.show();
    w.POPAccount->setText("ann");
    w.SMTPAccount->setText("ann-out");
    w.POPPort->setText("11O");  // letters: 110
    w.SMTPPort->setText("");    // empty: 25
    // Index 1 is Simple Login, which comes back as SMTP_AUTHTYPE 1.
    w.cboAuthType->setCurrentIndex(1);
    // The data column names the edit by its object name, so the name must match the widget's
    // objectName.
    QLineEdit* edit = w.findChild<QLineEdit*>(emptied);
    edit->setText(" ");
    w.TabControl1->setCurrentIndex(tab);
    w.OKBtnClick();

    const CurrentMailAccount& a = s.f.app->MailAccount;
    QCOMPARE(w.isVisible(), !accepted);
    if (!accepted) {
        // A refused OK leaves the window open, puts the focus on the emptied edit and copies
        // nothing into the current account.
        QCOMPARE(w.focusWidget(), edit);
        QCOMPARE(a.POP_ACCOUNT, "work");  // nothing copied
        w.CancelBtnClick();
        return;
    }
    QCOMPARE(a.POP_PORT, 110);
    QCOMPARE(a.SMTP_PORT, 25);
    QCOMPARE(a.POP_ACCOUNT, "ann");
    QCOMPARE(a.SMTP_ACCOUNT, "ann-out");
    // The POP password edit was not touched, so the current account takes Work's w0rk! from the
    // edit.
    QCOMPARE(a.POP_PASSWORD, "w0rk!");
    QCOMPARE(a.SMTP_AUTHTYPE, 1);
    // The shown address becomes the main window's sender address.
    QCOMPARE(s.f.main().FROM_EMAIL, w.Email->text());
    QCOMPARE(a.POP_SERVER, w.POPServer->text());
    // Nothing is saved: the stored account keeps its user name.
    QCOMPARE(s.stored("Work").asString("POPAccount"), "work");
}

void TestEMailSetup::deleteThenCancel() {
    SetupWindowFixture s(twoAccounts());
    TEMailSet1& w = s.window();
    w.show();
    // From Work, Prior moves to Home, and Delete then removes Home.
    w.PriorBtnClick();
    w.DeleteBtnClick();
    QCOMPARE(shown(w).name, "Work");  // Home went; Work shows with its own logins
    QCOMPARE(shown(w).popPassword, "w0rk!");
    w.CancelBtnClick();
    // Cancel does not bring back the deleted row: the file holds one row, and Home cannot be
    // found.
    DataSet t = s.stored();
    QCOMPARE(t.recordCount(), 1);
    QVERIFY(!t.locate("AccountName", "Home"));

    // Delete on an empty table is reported.
    w.show();
    // The first click deletes Work, the only row left. The second click, on the now empty table,
    // is the one that gives the single warning.
    w.DeleteBtn->click();
    w.DeleteBtn->click();
    QCOMPARE(s.f.dialogs.textsOf("warning").size(), 1);
    w.CancelBtnClick();
    QCOMPARE(s.stored().recordCount(), 0);
}

void TestEMailSetup::goOpensTheServerList() {
    SetupWindowFixture s;
    TEMailSet1& w = s.window();
    QList<QUrl> opened;
    bool works = true;
    // The page opener is replaced so that no browser starts. Its return value decides whether
    // opening counts as having worked.
    w.openPage = [&](const QUrl& page) {
        opened << page;
        return works;
    };
    w.GoBtn->click();
    QCOMPARE(opened, QList<QUrl>{QUrl(TEMailSet1::MailServerListPage)});
    QVERIFY(s.f.dialogs.shown.isEmpty());
    // When opening fails, a warning that names the page address is shown instead.
    works = false;
    w.GoBtn->click();
    QVERIFY(s.f.dialogs.textsOf("warning").value(0).contains(TEMailSet1::MailServerListPage));
}

void TestEMailSetup::setupButtonRefillsTheAccountList() {
    SetupWindowFixture s(twoAccounts());
    MailAccounts& accounts = *s.f.main().mailAccounts;
    CurrentMailAccount& current = s.f.app->MailAccount;
    // Set to 0 beforehand, so the 1 expected after the window closes must have been written during
    // the setup.
    current.SMTP_AUTHTYPE = 0;
    TEMailSet1& w = s.window();
    // The button click returns only once the window has closed, so the window's steps are queued
    // to run inside it.
    QTimer::singleShot(0, &w, [&] {
        w.AddBtnClick();
        s.type(w.Email, "x@example.org");
        s.type(w.AccountName, "Extra");
        w.SaveBtnClick();
        w.OKBtnClick();  // fails: the new account has no POP server, the window stays
        QVERIFY(w.isVisible());
        w.CancelBtnClick();
    });
    accounts.EMSetupBtn->click();
    QVERIFY(!w.isVisible());
    // The list is refilled with three accounts: Extra comes first, and no entry is chosen.
    QCOMPARE(accounts.CMBEMADDR->count(), 3);
    QCOMPARE(accounts.CMBEMADDR->itemText(0), "Extra");
    QCOMPARE(accounts.CMBEMADDR->currentIndex(), -1);
    QCOMPARE(current.SMTP_AUTHTYPE, 1);
    // The main window's table is open again and holds all three rows, the saved Extra included.
    QVERIFY(s.f.main().ClientDataSet6.active());
    QCOMPARE(s.f.main().ClientDataSet6.recordCount(), 3);
}

// An account imported while the window is open is neither lost by the window's Save
// nor by its close, and the window's own changes stay too.
void TestEMailSetup::accountReceivedWhileOpenIsKept() {
    SetupWindowFixture s(twoAccounts());
    TVestrel1& main = s.f.main();
    TEMailSet1& w = s.window();
    QTimer::singleShot(0, &w, [&] {
        s.type(w.POPServer, "pop.changed.example");  // Work, shown first
        // The received fields are given as a list. The test varies only the second, the account
        // name, and the third, the POP server.
        QStringList& received = main.receiving->Memo5;
        received = {"|##|", "Club", "pop.club.example", "110", "c", "SqvE", "c@club.example", "", "25", "None", "", ""};
        // Club is added to the file while the window holds an unsaved change to Work.
        main.receiving->AddTransferToEMDataBase();
        received[1] = "Home";  // an update of an account the window left alone
        received[2] = "pop.home2.example";
        main.receiving->AddTransferToEMDataBase();
        // Save merges the window's rows with what arrived meanwhile: three rows, with Work still
        // the one shown.
        w.SaveBtnClick();
        QCOMPARE(shown(w).name, "Work");  // still shown after the merge
        QCOMPARE(w.ClientDataSet10.recordCount(), 3);
        // Late arrives after the save, keeping the home2 server from the update before. It must
        // survive the window's delete and close.
        received[1] = "Late";
        main.receiving->AddTransferToEMDataBase();
        w.PriorBtnClick();
        w.DeleteBtnClick();  // Home goes
        w.CancelBtnClick();
    });
    main.mailAccounts->EMSetupBtn->click();
    QVERIFY(s.f.dialogs.shown.isEmpty());
    DataSet t = s.stored();
    QStringList names;
    for (t.first(); !t.eof(); t.next()) names << t.asString("AccountName") + ":" + t.asString("POPServer");
    // Home is gone through the window's delete, Late is kept though it arrived after the save, and
    // Work keeps its typed server.
    QCOMPARE(names, (QStringList{"Club:pop.club.example", "Late:pop.home2.example", "Work:pop.changed.example"}));
    QCOMPARE(main.mailAccounts->CMBEMADDR->count(), 3);
}

void TestEMailSetup::mergeOfAccountRows_data() {
    // Rows are (ID, name, value).
    using Rows = QList<AccountRow>;
    QTest::addColumn<Rows>("base");
    QTest::addColumn<Rows>("theirs");
    QTest::addColumn<Rows>("ours");
    QTest::addColumn<Rows>("merged");
    // The lambda keeps each data row's short row(id, name, value) lists readable.
    const auto row = [](int id, const QString& name, const QString& v) { return AccountRow{id, name, v}; };
    const Rows base{row(1, "A", "a"), row(2, "B", "b")};
    QTest::newRow("nobody changed it") << base << base << base << base;
    // Both sides added a row with the same new ID. Ours keeps ID 3, and theirs follows renumbered
    // as 4.
    QTest::newRow("they added, we added") << base << Rows{row(1, "A", "a"), row(2, "B", "b"), row(3, "C", "c")}
                                          << Rows{row(1, "A", "a"), row(2, "B", "b"), row(3, "D", "d")}
                                          << Rows{row(1, "A", "a"), row(2, "B", "b"), row(3, "D", "d"), row(4, "C", "c")};
    QTest::newRow("they changed, we did not") << base << Rows{row(1, "A", "a2"), row(2, "B", "b")} << base
                                              << Rows{row(1, "A", "a2"), row(2, "B", "b")};
    QTest::newRow("both changed: ours stands") << base << Rows{row(1, "A", "theirs"), row(2, "B", "b")}
                                               << Rows{row(1, "A", "ours"), row(2, "B", "b")}
                                               << Rows{row(1, "A", "ours"), row(2, "B", "b")};
    QTest::newRow("we deleted, they left it") << base << base << Rows{row(2, "B", "b")} << Rows{row(2, "B", "b")};
    // A row we deleted but they changed comes back, placed after our rows.
    QTest::newRow("we deleted, they changed it") << base << Rows{row(1, "A", "a2"), row(2, "B", "b")}
                                                 << Rows{row(2, "B", "b")} << Rows{row(2, "B", "b"), row(1, "A", "a2")};
    // With an empty base, both sides' rows claim ID 1. This is resolved as when both added: ours
    // keeps 1 and theirs becomes 2.
    QTest::newRow("file was missing") << Rows{} << Rows{row(1, "C", "c")} << Rows{row(1, "D", "d")}
                                      << Rows{row(1, "D", "d"), row(2, "C", "c")};
}

void TestEMailSetup::mergeOfAccountRows() {
    using Rows = QList<AccountRow>;
    QFETCH(Rows, base);
    QFETCH(Rows, theirs);
    QFETCH(Rows, ours);
    QFETCH(Rows, merged);
    QCOMPARE(mergeAccountRows(base, theirs, ours, 1, 0), merged);
}

QTEST_MAIN(TestEMailSetup)
#include "tst_email_setup.moc"
