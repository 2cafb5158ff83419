#include "tests/mail/SetupWindowFixture.h"

#include <QtTest>

#include "mail/PasswordScrambler.h"
#include "tables/TableDefs.h"

AccountValues accountRow(const QString& name, const QString& popPassword, const QString& smtpPassword, int popPort) {
    PasswordScrambler s;
    s.LoadpasswrdArr();
    const QString low = name.toLower();
    return {{"AccountName", name},
            {"POPServer", "pop." + low + ".example"},
            {"POPPort", popPort},
            {"POPAccount", low},
            {"POPPassword", s.ConvertPassword(popPassword)},
            {"EMailAddress", low + "@example.org"},
            {"SMTPServer", "smtp." + low + ".example"},
            {"SMTPPort", 587},
            {"SMTPType", "None"},
            {"SMTPAccount", low + "-out"},
            {"SMTPPassword", s.ConvertPassword(smtpPassword)}};
}

SetupWindowFixture::SetupWindowFixture(const QList<AccountValues>& accounts) {
    if (!accounts.isEmpty()) writeTableFile(f.path("EMailCfg.cds"), TableDefs::emailConfig(), accounts);
    f.start();
}

DataSet SetupWindowFixture::stored(const QString& name) const {
    DataSet table(TableDefs::emailConfig());
    table.setFileName(f.path("EMailCfg.cds"));
    table.open();
    table.setIndexFieldNames("AccountName");
    if (!name.isNull() && !table.locate("AccountName", name)) qWarning("no stored account %s", qPrintable(name));
    return table;
}

void SetupWindowFixture::type(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    if (text.isEmpty()) QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}
