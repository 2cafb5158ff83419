#pragma once

#include <QStringList>
#include <functional>
#include <vector>

#include "app/SecondaryWindow.h"
#include "mail/AccountsFileGuard.h"
#include "platform/dataset/DataSet.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QUrl;
class VestrelApp;

// The e-mail account setup window: one account of EMailCfg.cds at a time, through a
// table object of its own. The address, name, server and port edits and the login-kind
// combo show the shown row and write back into it; the user-name and password edits
// are filled by the window and reach the row only through Save. The password edits
// always belong to the shown row: a password never moves from one account to another.
class TEMailSet1 : public SecondaryWindow {
    Q_OBJECT
public:
    // The page listing mail providers' POP3 and SMTP servers and ports.
    static const QString MailServerListPage;

    explicit TEMailSet1(VestrelApp& app, QWidget* parent = nullptr);

    void FormCreate();
    void FormShow();
    void FormClose();
    void EmailChange();
    void EMailBtnClick();
    void POPServerExit();
    void POPPasswordExit();
    void CHKSECUREChange();
    void PasswordBtnClick();
    void PasswordBtn2Click();
    void GoBtnClick();
    void AddBtnClick();
    void EditBtnClick();
    void DeleteBtnClick();
    void SaveBtnClick();
    void NextBtnClick();
    void PriorBtnClick();
    void SendBtnClick();
    void SendRecordRemote();
    void OKBtnClick();
    void CancelBtnClick();
    void HelpBtnClick();

    // (Re)opens the table from the file; shows its first account, or no row.
    void OpenDataSet10();
    // Ticks the secure box for a POP port edit of exactly "995", unticks it for "110".
    void SetCHKSecure();
    // True when the visible tab's required edits are filled; else the first empty one
    // gets the focus.
    bool ValidateEntry();
    void GoToWebPOP3Page();

    void ClientDataSet10BeforePost(DataSet& table);
    void ClientDataSet10NewRecord(DataSet& table);

    // Opens a page in the default browser; true when it could. Tests replace it.
    std::function<bool(const QUrl&)> openPage;

    DataSet ClientDataSet10;  // EMailCfg.cds
    QStringList Memo1;        // the lines of the last account transfer

    QTabWidget* TabControl1;
    QLineEdit* Email;
    QPushButton* EMailBtn;
    QLineEdit* AccountName;
    QLineEdit* POPServer;
    QLabel* Label12;
    QPushButton* GoBtn;
    QLineEdit* POPPort;
    QCheckBox* CHKSECURE;
    QLineEdit* POPAccount;
    QLineEdit* POPPassword;
    QPushButton* PasswordBtn;
    QLineEdit* SMTPServer;
    QLabel* Label13;
    QLineEdit* SMTPPort;
    QComboBox* cboAuthType;
    QLineEdit* SMTPAccount;
    QLineEdit* SMTPPassword;
    QPushButton* PasswordBtn2;
    QPushButton* AddBtn;
    QPushButton* EditBtn;
    QPushButton* SaveBtn;
    QPushButton* DeleteBtn;
    QPushButton* SendBtn;
    QPushButton* NextBtn;
    QPushButton* PriorBtn;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QPushButton* HelpBtn;

public slots:
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Binding {
        QLineEdit* edit;
        QString field;
    };

    void buildPopTab(QWidget* page);
    void buildSmtpTab(QWidget* page);
    void buildButtons();
    // Runs a handler; an error it raises is shown and ends only that handler.
    void run(const std::function<void()>& action);
    void run(void (TEMailSet1::*handler)());
    void connectButton(QPushButton* button, void (TEMailSet1::*handler)());

    bool editing() const;
    // Puts the table into edit state; on an empty table that appends a new row, and the
    // bound controls then show its defaults (except `typing`, which keeps its text).
    void beginEdit(QLineEdit* typing = nullptr);
    void writeBack(const Binding& binding);
    void writeBackIfChanged(QLineEdit* edit);
    // The bound controls show the shown row (its pending values while it is edited).
    void showBound(QLineEdit* except = nullptr);
    // The user-name and password edits show the shown row's own values (empty without a row).
    void showRowLogins();
    // After the table moved to another row: every edit shows it, the secure box follows.
    void showMovedRow();
    void setPorts(int pop, int smtp);
    bool shownRowIsCurrentAccount() const;
    void fileWritten();

    VestrelApp& app_;
    AccountsFileGuard file_;
    std::vector<Binding> bindings_;
    // The stored name of the shown row; null for a new row or no row.
    QString shownName_;
};
