#pragma once

#include <QObject>
#include <QString>

class DataSet;
class QComboBox;
class QPushButton;
class TVestrel1;
struct CurrentMailAccount;

// The account list on the e-mail tab's tool bar and the current mail account, kept
// from the rows of EMailCfg.cds.
class MailAccounts : public QObject {
    Q_OBJECT
public:
    MailAccounts(TVestrel1& main, CurrentMailAccount& account);

    // After EMailCfg.cds is opened at start: with rows, the last account in name
    // order becomes current and the list shows no selection.
    void afterOpen();
    // Login kind 1; the list refilled from the table; the cursor stays on the last row.
    void SetupEMailAddr();
    // The list refilled from the table, the chosen account still chosen; the current
    // account's settings stay as they are.
    void refillAccountList();
    // Makes the table's current row the current account.
    void SetEMConfig();
    void CMBEMADDRChange();
    // Shows the setup window modally, then reads the accounts file again and refills the list.
    void EMSetupBtnClick();

    void ClientDataSet6NewRecord(DataSet& table);
    void ClientDataSet6BeforePost(DataSet& table);

    // The name of the account made current last (by the list or the setup window's OK);
    // null while none is.
    QString currentAccountName;

    QComboBox* CMBEMADDR;
    QPushButton* EMSetupBtn;

private:
    void fillAccountList();

    TVestrel1& main_;
    CurrentMailAccount& account_;
};
