#include "mail/MailAccounts.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>

#include "app/TabPage.h"
#include "app/TextRules.h"
#include "app/VestrelApp.h"
#include "app/VestrelM.h"
#include "mail/EMailSetup.h"
#include "mail/CurrentMailAccount.h"
#include "messaging/ReportErrors.h"

MailAccounts::MailAccounts(TVestrel1& main, CurrentMailAccount& account) : main_(main), account_(account) {
    CMBEMADDR = new QComboBox(main.TabEMail);
    CMBEMADDR->setObjectName(QStringLiteral("CMBEMADDR"));
    CMBEMADDR->setToolTip(QStringLiteral("Select EMail Account"));
    CMBEMADDR->setMinimumWidth(160);
    EMSetupBtn = new QPushButton(QStringLiteral("Setup"), main.TabEMail);
    EMSetupBtn->setToolTip(QStringLiteral("Setup EMail Accounts"));
    main.TabEMail->toolsLeft()->addWidget(CMBEMADDR);
    main.TabEMail->toolsLeft()->addWidget(EMSetupBtn);
    connect(CMBEMADDR, &QComboBox::currentIndexChanged, this, &MailAccounts::CMBEMADDRChange);
    connect(EMSetupBtn, &QPushButton::clicked, this,
            [this] { runReporting(main_.dialogs(), &main_, [this] { EMSetupBtnClick(); }); });

    DataSet& table = main.ClientDataSet6;
    table.setOwnerOnly(true);
    table.onNewRecord = [this](DataSet& t) { ClientDataSet6NewRecord(t); };
    table.beforePost = [this](DataSet& t) { ClientDataSet6BeforePost(t); };
}

void MailAccounts::afterOpen() {
    if (main_.ClientDataSet6.isEmpty()) return;
    SetupEMailAddr();
    SetEMConfig();
}

void MailAccounts::SetupEMailAddr() {
    account_.SMTP_AUTHTYPE = 1;
    const QSignalBlocker quiet(CMBEMADDR);
    fillAccountList();
    CMBEMADDR->setCurrentIndex(-1);
}

void MailAccounts::refillAccountList() {
    const QSignalBlocker quiet(CMBEMADDR);
    const QString chosen = CMBEMADDR->currentIndex() < 0 ? QString() : CMBEMADDR->currentText();
    fillAccountList();
    CMBEMADDR->setCurrentIndex(chosen.isNull() ? -1 : CMBEMADDR->findText(chosen, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void MailAccounts::fillAccountList() {
    DataSet& table = main_.ClientDataSet6;
    table.first();
    CMBEMADDR->clear();
    while (!table.eof()) {
        CMBEMADDR->addItem(table.asString(QStringLiteral("AccountName")));
        table.next();
    }
}

void MailAccounts::SetEMConfig() {
    const DataSet& row = main_.ClientDataSet6;
    // An account without a stored password keeps the one in use only for the same server:
    // a password never goes to a server it was not given for.
    const auto takeServer = [&](QString& host, int& port, QString& password, const QString& prefix) {
        const QString newHost = row.asString(prefix + QStringLiteral("Server"));
        const int newPort = row.asInteger(prefix + QStringLiteral("Port"));
        const QString stored = row.asString(prefix + QStringLiteral("Password"));
        if (!stored.isEmpty()) {
            password = main_.UnConvertPassword(stored);
        } else if (newHost.compare(host, Qt::CaseInsensitive) != 0 || newPort != port) {
            password.clear();
        }
        host = newHost;
        port = newPort;
    };
    takeServer(account_.POP_SERVER, account_.POP_PORT, account_.POP_PASSWORD, QStringLiteral("POP"));
    account_.POP_ACCOUNT = row.asString(QStringLiteral("POPAccount"));
    takeServer(account_.SMTP_SERVER, account_.SMTP_PORT, account_.SMTP_PASSWORD, QStringLiteral("SMTP"));
    account_.SMTP_ACCOUNT = row.asString(QStringLiteral("SMTPAccount"));

    const QString type = row.asString(QStringLiteral("SMTPType"));
    if (type == QStringLiteral("None")) {
        account_.SMTP_AUTHTYPE = 0;
    } else if (type == QStringLiteral("Simple Login")) {
        account_.SMTP_AUTHTYPE = 1;
    }
    main_.FROM_EMAIL = row.asString(QStringLiteral("EMailAddress"));
    currentAccountName = row.asString(QStringLiteral("AccountName"));
}

void MailAccounts::CMBEMADDRChange() {
    if (CMBEMADDR->currentIndex() >= 0 &&
        main_.ClientDataSet6.locate(QStringLiteral("AccountName"), CMBEMADDR->currentText())) {
        SetEMConfig();
    }
    main_.EMAIL_MODE = QStringLiteral("R");
}

void MailAccounts::EMSetupBtnClick() {
    // Closed while the window is open (the window closes it again after each of its
    // writes), so that an account received meanwhile is imported into the file as the
    // window last wrote it, not into rows read before.
    main_.ClientDataSet6.close();
    main_.app().EMailSet1->exec();
    main_.ClientDataSet6.close();
    main_.openEMailConfigTable();
    SetupEMailAddr();
}

void MailAccounts::ClientDataSet6NewRecord(DataSet& table) {
    table.setValue(QStringLiteral("POPPort"), 110);
    table.setValue(QStringLiteral("SMTPPort"), 25);
    table.setValue(QStringLiteral("SMTPType"), QStringLiteral("Simple Login"));
}

void MailAccounts::ClientDataSet6BeforePost(DataSet& table) {
    table.setValue(QStringLiteral("LastUpdated"), dateTimeText(QDateTime::currentDateTime()));
}
