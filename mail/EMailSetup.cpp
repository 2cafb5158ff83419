#include "mail/EMailSetup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "app/AppError.h"
#include "app/TextRules.h"
#include "app/VestrelApp.h"
#include "app/VestrelM.h"
#include "mail/AccountSend.h"
#include "mail/CurrentMailAccount.h"
#include "mail/MailAccounts.h"
#include "messaging/ReportErrors.h"
#include "platform/ui/Dialogs.h"
#include "tables/TableDefs.h"

const QString TEMailSet1::MailServerListPage =
    QStringLiteral("https://www.arclab.com/en/kb/email/list-of-smtp-and-pop3-servers-mailserver-list.html");

namespace {

QLineEdit* lineEdit(QWidget* parent, const QString& name, const QString& hint) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setToolTip(hint);
    return edit;
}

QPushButton* button(QWidget* parent, const QString& caption, const QString& hint = QString()) {
    auto* b = new QPushButton(caption, parent);
    b->setToolTip(hint);
    return b;
}

// A tab page laid out as rows of a label, a control and an optional control beside it.
class FormRows {
public:
    explicit FormRows(QWidget* page) : page_(page), grid_(new QGridLayout(page)) {}
    ~FormRows() { grid_->setRowStretch(row_, 1); }
    FormRows(const FormRows&) = delete;
    FormRows& operator=(const FormRows&) = delete;

    void add(const QString& label, QWidget* field, QWidget* side = nullptr) {
        if (!label.isEmpty()) grid_->addWidget(new QLabel(label, page_), row_, 0);
        grid_->addWidget(field, row_, 1);
        if (side) grid_->addWidget(side, row_, 2);
        ++row_;
    }
    // A control across the label's column and its own.
    void addWide(QWidget* field, QWidget* side = nullptr) {
        grid_->addWidget(field, row_, 0, 1, side ? 2 : 3);
        if (side) grid_->addWidget(side, row_, 2);
        ++row_;
    }

private:
    QWidget* page_;
    QGridLayout* grid_;
    int row_ = 0;
};

// The page's address as the labels show it, without the scheme.
QString shownAddress() { return QUrl(TEMailSet1::MailServerListPage).toString(QUrl::RemoveScheme).mid(2); }

// A port edit's text as a whole number, or fallback when it is not one.
int portOr(const QString& text, int fallback) {
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    return ok ? port : fallback;
}

const QString kPOPPort = QStringLiteral("POPPort");
const QString kSMTPPort = QStringLiteral("SMTPPort");
const QString kSMTPType = QStringLiteral("SMTPType");

}  // namespace

TEMailSet1::TEMailSet1(VestrelApp& app, QWidget* parent)
    : SecondaryWindow(QStringLiteral("EMail Setup"), 527, 370, parent),
      ClientDataSet10(TableDefs::emailConfig()),
      app_(app),
      file_(ClientDataSet10) {
    setFixedSize(527, 370);
    openPage = [](const QUrl& page) { return QDesktopServices::openUrl(page); };
    ClientDataSet10.setOwnerOnly(true);
    ClientDataSet10.beforePost = [this](DataSet& t) { ClientDataSet10BeforePost(t); };
    ClientDataSet10.onNewRecord = [this](DataSet& t) { ClientDataSet10NewRecord(t); };

    TabControl1 = new QTabWidget(this);
    TabControl1->setFixedHeight(281);
    TabControl1->setStyleSheet(QStringLiteral("QTabBar::tab { height: 26px; }"));
    auto* pop = new QWidget(TabControl1);
    auto* smtp = new QWidget(TabControl1);
    TabControl1->addTab(pop, QStringLiteral("POP 3 Settings"));
    TabControl1->addTab(smtp, QStringLiteral("SMTP 3 Settings"));
    buildPopTab(pop);
    buildSmtpTab(smtp);
    buildButtons();

    bindings_ = {{Email, QStringLiteral("EMailAddress")}, {AccountName, QStringLiteral("AccountName")},
                 {POPServer, QStringLiteral("POPServer")},  {POPPort, kPOPPort},
                 {SMTPServer, QStringLiteral("SMTPServer")}, {SMTPPort, kSMTPPort}};
    for (const Binding& b : bindings_) {
        QLineEdit* edit = b.edit;
        edit->installEventFilter(this);
        connect(edit, &QLineEdit::textEdited, this, [this, edit] { run([&] { beginEdit(edit); }); });
        connect(edit, &QLineEdit::returnPressed, this, [this, edit] { writeBackIfChanged(edit); });
    }
    POPPassword->installEventFilter(this);
    connect(Email, &QLineEdit::textChanged, this, &TEMailSet1::EmailChange);
    connect(cboAuthType, &QComboBox::activated, this, [this](int index) {
        run([&] {
            beginEdit();  // on an empty table the new row's defaults show first
            cboAuthType->setCurrentIndex(index);
            ClientDataSet10.setValue(kSMTPType, cboAuthType->itemText(index));
        });
    });
    connect(CHKSECURE, &QCheckBox::clicked, this, [this] { run(&TEMailSet1::CHKSECUREChange); });
    FormCreate();
}

// --- The form ---

void TEMailSet1::buildPopTab(QWidget* page) {
    Email = lineEdit(page, QStringLiteral("Email"), QStringLiteral("Enter EMail Address"));
    EMailBtn = button(page, QStringLiteral("EMail"), QStringLiteral("Add EMail Address to User ID"));
    AccountName = lineEdit(page, QStringLiteral("AccountName"), QStringLiteral("Enter EMail Address Account Name"));
    POPServer = lineEdit(page, QStringLiteral("POPServer"),
                         QStringLiteral("Enter EMail Address pop server address - Click Go for List by Vendor"));
    Label12 = new QLabel(shownAddress(), page);
    Label12->setWordWrap(true);
    Label12->setToolTip(MailServerListPage);
    Label12->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Label12->setFixedHeight(2 * Label12->fontMetrics().lineSpacing() + 4);
    GoBtn = button(page, QStringLiteral("Go"));
    POPPort = lineEdit(page, QStringLiteral("POPPort"), QString());
    POPPort->setText(QStringLiteral("110"));
    POPPort->setMaximumWidth(80);
    CHKSECURE = new QCheckBox(QStringLiteral("Use SSL Connection"), page);
    CHKSECURE->setToolTip(QStringLiteral("Use Secure Connection - Check Most of the Time"));
    POPAccount = lineEdit(page, QStringLiteral("POPAccount"), QStringLiteral("Enter User ID or Use EMail Address"));
    POPPassword = lineEdit(page, QStringLiteral("POPPassword"), QStringLiteral("Enter Password"));
    POPPassword->setEchoMode(QLineEdit::Password);
    PasswordBtn = button(page, QStringLiteral("Password"), QStringLiteral("View Password"));

    auto* portRow = new QWidget(page);
    auto* portLayout = new QHBoxLayout(portRow);
    portLayout->setContentsMargins(0, 0, 0, 0);
    portLayout->addWidget(POPPort);
    portLayout->addWidget(CHKSECURE);
    portLayout->addStretch();
    FormRows rows(page);
    rows.add(QStringLiteral("Your Email Address:"), Email, EMailBtn);
    rows.add(QStringLiteral("EMail Account Name:"), AccountName);
    rows.add(QStringLiteral("Incoming Mail Server (POP):"), POPServer);
    rows.addWide(Label12, GoBtn);
    rows.add(QStringLiteral("Port:"), portRow);
    rows.add(QStringLiteral("User Account:"), POPAccount);
    rows.add(QStringLiteral("Password:"), POPPassword, PasswordBtn);

    connectButton(EMailBtn, &TEMailSet1::EMailBtnClick);
    connectButton(GoBtn, &TEMailSet1::GoBtnClick);
    connectButton(PasswordBtn, &TEMailSet1::PasswordBtnClick);
}

void TEMailSet1::buildSmtpTab(QWidget* page) {
    SMTPServer = lineEdit(page, QStringLiteral("SMTPServer"), QStringLiteral("SMTP Server Address - Click Go for List"));
    Label13 = new QLabel(page);
    Label13->setToolTip(MailServerListPage);
    // One line across the tab: the address is shortened in the middle when it is longer.
    Label13->setText(Label13->fontMetrics().elidedText(shownAddress(), Qt::ElideMiddle, 480));
    Label13->setTextInteractionFlags(Qt::TextSelectableByMouse);
    SMTPPort = lineEdit(page, QStringLiteral("SMTPPort"), QString());
    SMTPPort->setText(QStringLiteral("25"));
    SMTPPort->setMaximumWidth(80);
    cboAuthType = new QComboBox(page);
    cboAuthType->setObjectName(QStringLiteral("cboAuthType"));
    SMTPAccount = lineEdit(page, QStringLiteral("SMTPAccount"), QStringLiteral("Enter User ID or Use EMail Address"));
    SMTPPassword = lineEdit(page, QStringLiteral("SMTPPassword"), QStringLiteral("Password to Account"));
    SMTPPassword->setEchoMode(QLineEdit::Password);
    PasswordBtn2 = button(page, QStringLiteral("Password"), QStringLiteral("Show or Hide Password"));

    cboAuthType->setMaximumWidth(160);
    FormRows rows(page);
    rows.add(QStringLiteral("Outgoing Mail Server (SMTP):"), SMTPServer);
    rows.addWide(Label13);
    rows.add(QStringLiteral("Port:"), SMTPPort);
    rows.add(QStringLiteral("Type:"), cboAuthType);
    rows.add(QStringLiteral("Account:"), SMTPAccount);
    rows.add(QStringLiteral("Password:"), SMTPPassword, PasswordBtn2);

    connectButton(PasswordBtn2, &TEMailSet1::PasswordBtn2Click);
}

void TEMailSet1::buildButtons() {
    AddBtn = button(this, QStringLiteral("Add"), QStringLiteral("Add New"));
    EditBtn = button(this, QStringLiteral("Edit"), QStringLiteral("Edit Mode if get error"));
    SaveBtn = button(this, QStringLiteral("Save"), QStringLiteral("Save EMail Account"));
    DeleteBtn = button(this, QStringLiteral("Delete"), QStringLiteral("Delete EMail Account"));
    SendBtn = button(this, QStringLiteral("Send"), QStringLiteral("Send EMail Account Info to another Device on the LAN"));
    NextBtn = button(this, QStringLiteral("Next"), QStringLiteral("Next EMail Account"));
    PriorBtn = button(this, QStringLiteral("Prior"), QStringLiteral("Previous EMail Account"));
    OKBtn = button(this, QStringLiteral("OK"));
    CancelBtn = button(this, QStringLiteral("Cancel"));
    HelpBtn = button(this, QStringLiteral("Help"), QStringLiteral("Help with Setting up an EMail Account"));
    for (QPushButton* b : {AddBtn, EditBtn, SaveBtn, DeleteBtn, SendBtn, NextBtn, PriorBtn, OKBtn, CancelBtn, HelpBtn}) {
        b->setAutoDefault(false);  // Enter in an edit writes it back; it does not press a button
    }

    auto* commands = new QHBoxLayout;
    for (QPushButton* b : {AddBtn, EditBtn, SaveBtn, DeleteBtn, SendBtn, NextBtn, PriorBtn}) commands->addWidget(b);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(OKBtn);
    bottom->addStretch();
    bottom->addWidget(CancelBtn);
    bottom->addStretch();
    bottom->addWidget(HelpBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(TabControl1);
    layout->addLayout(commands);
    layout->addStretch();
    layout->addLayout(bottom);

    connectButton(AddBtn, &TEMailSet1::AddBtnClick);
    connectButton(EditBtn, &TEMailSet1::EditBtnClick);
    connectButton(SaveBtn, &TEMailSet1::SaveBtnClick);
    connectButton(DeleteBtn, &TEMailSet1::DeleteBtnClick);
    connectButton(SendBtn, &TEMailSet1::SendBtnClick);
    connectButton(NextBtn, &TEMailSet1::NextBtnClick);
    connectButton(PriorBtn, &TEMailSet1::PriorBtnClick);
    connectButton(OKBtn, &TEMailSet1::OKBtnClick);
    connectButton(CancelBtn, &TEMailSet1::CancelBtnClick);
    connectButton(HelpBtn, &TEMailSet1::HelpBtnClick);
}

void TEMailSet1::run(const std::function<void()>& action) { runReporting(app_.dialogs(), this, action); }

void TEMailSet1::run(void (TEMailSet1::*handler)()) {
    run([&] { (this->*handler)(); });
}

void TEMailSet1::connectButton(QPushButton* button, void (TEMailSet1::*handler)()) {
    connect(button, &QPushButton::clicked, this, [this, handler] { run(handler); });
}

// --- Life cycle ---

void TEMailSet1::FormCreate() {
    cboAuthType->clear();
    cboAuthType->addItem(QStringLiteral("None"));
    cboAuthType->addItem(QStringLiteral("Simple Login"));
}

void TEMailSet1::showEvent(QShowEvent* event) {
    SecondaryWindow::showEvent(event);
    run(&TEMailSet1::FormShow);
}

void TEMailSet1::FormShow() {
    TabControl1->setCurrentIndex(0);
    OpenDataSet10();
    SetCHKSecure();
}

void TEMailSet1::done(int result) {
    run(&TEMailSet1::FormClose);
    SecondaryWindow::done(result);
}

void TEMailSet1::FormClose() {
    file_.close();
    fileWritten();
}

void TEMailSet1::fileWritten() {
    // The main window's table is read again before its next use (an account import, or
    // the Setup button when this window closes), so it never writes back rows read
    // before this window wrote the file.
    app_.Vestrel1->ClientDataSet6.close();
}

bool TEMailSet1::eventFilter(QObject* watched, QEvent* event) {
    // Leaving an edit counts; the window losing the focus (another window, a message, the
    // window closing) does not.
    const auto leaves = [&] {
        if (event->type() != QEvent::FocusOut || !ClientDataSet10.active()) return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        return reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason;
    };
    if (leaves()) {
        if (watched == POPPassword) POPPasswordExit();
        if (auto* edit = qobject_cast<QLineEdit*>(watched)) writeBackIfChanged(edit);
        if (watched == POPServer) run(&TEMailSet1::POPServerExit);
    }
    return SecondaryWindow::eventFilter(watched, event);
}

// --- The table and the bound controls ---

void TEMailSet1::OpenDataSet10() {
    DataSet& t = ClientDataSet10;
    file_.close();
    t.setFileName(app_.rootPath() + app_.Vestrel1->FILE_DELIM + QStringLiteral("EMailCfg.cds"));
    if (t.fileExists()) {
        t.open();
    } else {
        t.createDataSet();
    }
    file_.loaded();
    if (t.isEmpty()) {
        t.append();
    } else {
        t.first();
        t.edit();
    }
    t.setIndexFieldNames(QStringLiteral("AccountName"));
    showBound();
    showRowLogins();
}

bool TEMailSet1::editing() const {
    return ClientDataSet10.state() == DataSet::State::Edit || ClientDataSet10.state() == DataSet::State::Insert;
}

void TEMailSet1::beginEdit(QLineEdit* typing) {
    if (editing()) return;
    const bool wasEmpty = ClientDataSet10.isEmpty();
    ClientDataSet10.edit();
    if (wasEmpty) showBound(typing);
}

void TEMailSet1::writeBack(const Binding& binding) {
    beginEdit(binding.edit);
    const QString text = binding.edit->text();
    if (ClientDataSet10.fields()[ClientDataSet10.fieldIndex(binding.field)].type != FieldType::Integer) {
        ClientDataSet10.setValue(binding.field, text);
        return;
    }
    bool ok = true;
    const int number = text.trimmed().toInt(&ok);
    if (!text.trimmed().isEmpty() && !ok) {
        showBound();
        throw AppError(QStringLiteral("\"%1\" is not a port number: a port is a whole number such as 110 or 995.")
                           .arg(text));
    }
    ClientDataSet10.setValue(binding.field, text.trimmed().isEmpty() ? QVariant() : QVariant(number));
}

void TEMailSet1::writeBackIfChanged(QLineEdit* edit) {
    if (!edit->isModified()) return;
    for (const Binding& b : bindings_) {
        if (b.edit != edit) continue;
        edit->setModified(false);
        run([&] { writeBack(b); });
        if (b.field == kPOPPort || b.field == kSMTPPort) SetCHKSecure();
    }
}

void TEMailSet1::showBound(QLineEdit* except) {
    const DataSet& t = ClientDataSet10;
    const bool rowShown = t.active() && (editing() || !t.isEmpty());
    for (const Binding& b : bindings_) {
        if (b.edit == except) continue;
        const QVariant value = rowShown ? t.value(b.field) : QVariant();
        b.edit->setText(value.isNull() ? QString() : value.toString());
        b.edit->setModified(false);
    }
    cboAuthType->setCurrentIndex(rowShown ? cboAuthType->findText(t.asString(kSMTPType)) : -1);
}

void TEMailSet1::showRowLogins() {
    const DataSet& t = ClientDataSet10;
    const bool rowShown = t.active() && !t.isEmpty() && t.state() != DataSet::State::Insert;
    const auto plain = [&](const QString& field) {
        return rowShown ? app_.Vestrel1->UnConvertPassword(t.asString(field)) : QString();
    };
    shownName_ = rowShown ? t.asString(QStringLiteral("AccountName")) : QString();
    if (rowShown && shownName_.isNull()) shownName_ = QStringLiteral("");
    POPAccount->setText(rowShown ? t.asString(QStringLiteral("POPAccount")) : QString());
    SMTPAccount->setText(rowShown ? t.asString(QStringLiteral("SMTPAccount")) : QString());
    POPPassword->setText(plain(QStringLiteral("POPPassword")));
    SMTPPassword->setText(plain(QStringLiteral("SMTPPassword")));
}

void TEMailSet1::showMovedRow() {
    showBound();
    showRowLogins();
    SetCHKSecure();
}

void TEMailSet1::setPorts(int pop, int smtp) {
    ClientDataSet10.setValue(kPOPPort, pop);
    ClientDataSet10.setValue(kSMTPPort, smtp);
    showBound();
}

bool TEMailSet1::shownRowIsCurrentAccount() const {
    const QString& current = app_.Vestrel1->mailAccounts->currentAccountName;
    return !shownName_.isNull() && !current.isNull() && shownName_ == current;
}

// --- Hooks ---

void TEMailSet1::ClientDataSet10BeforePost(DataSet& table) {
    // The password edits belong to the shown row; a blank one keeps the stored password.
    if (!trimBlanks(POPPassword->text()).isEmpty()) {
        table.setValue(QStringLiteral("POPPassword"), app_.Vestrel1->ConvertPassword(POPPassword->text()));
    }
    if (!trimBlanks(SMTPPassword->text()).isEmpty()) {
        table.setValue(QStringLiteral("SMTPPassword"), app_.Vestrel1->ConvertPassword(SMTPPassword->text()));
    }
    table.setValue(QStringLiteral("LastUpdated"), dateTimeText(QDateTime::currentDateTime()));
}

void TEMailSet1::ClientDataSet10NewRecord(DataSet& table) {
    table.setValue(kPOPPort, 110);
    table.setValue(kSMTPPort, 25);
    table.setValue(kSMTPType, QStringLiteral("Simple Login"));
    CHKSECURE->setChecked(false);
}

// --- Edits ---

void TEMailSet1::EmailChange() {
    const CurrentMailAccount& account = app_.MailAccount;
    POPAccount->setText(account.POP_ACCOUNT);
    SMTPAccount->setText(account.SMTP_ACCOUNT);
}

void TEMailSet1::EMailBtnClick() {
    if (trimBlanks(Email->text()).isEmpty()) return;
    POPAccount->setText(Email->text());
    SMTPAccount->setText(Email->text());
}

void TEMailSet1::POPServerExit() {
    if (!SMTPServer->text().isEmpty()) return;
    const QString pop = POPServer->text();
    const qsizetype p = pop.indexOf(QStringLiteral("pop"));
    if (p < 0) return;
    beginEdit();
    // The proposal reaches the row at once, so Save and Send carry it.
    ClientDataSet10.setValue(QStringLiteral("SMTPServer"), pop.left(p) + QStringLiteral("smtp") + pop.mid(p + 3));
    showBound();
}

void TEMailSet1::POPPasswordExit() {
    if (SMTPPassword->text().isEmpty()) SMTPPassword->setText(POPPassword->text());
}

void TEMailSet1::SetCHKSecure() {
    if (POPPort->text() == QStringLiteral("110")) CHKSECURE->setChecked(false);
    if (POPPort->text() == QStringLiteral("995")) CHKSECURE->setChecked(true);
}

void TEMailSet1::CHKSECUREChange() {
    const bool secure = CHKSECURE->isChecked();
    beginEdit();
    CHKSECURE->setChecked(secure);  // a new row's defaults untick the box
    if (secure) {
        setPorts(995, 465);
    } else {
        setPorts(110, 25);
    }
}

void TEMailSet1::PasswordBtnClick() {
    POPPassword->setEchoMode(POPPassword->echoMode() == QLineEdit::Password ? QLineEdit::Normal : QLineEdit::Password);
}

void TEMailSet1::PasswordBtn2Click() {
    SMTPPassword->setEchoMode(SMTPPassword->echoMode() == QLineEdit::Password ? QLineEdit::Normal
                                                                              : QLineEdit::Password);
}

void TEMailSet1::GoBtnClick() { GoToWebPOP3Page(); }

void TEMailSet1::GoToWebPOP3Page() {
    if (!openPage(QUrl(MailServerListPage))) {
        throw AppError(QStringLiteral("Cannot open the web browser. The list of mail servers is at %1")
                           .arg(MailServerListPage));
    }
}

// --- Row commands ---

void TEMailSet1::AddBtnClick() {
    ClientDataSet10.append();
    showBound();
    AccountName->clear();
    // A new account starts without passwords: none of another account's are carried over.
    POPPassword->clear();
    SMTPPassword->clear();
    shownName_ = QString();
    Email->setFocus();
}

void TEMailSet1::EditBtnClick() {
    ClientDataSet10.edit();
    showBound();
    POPServer->setFocus();
}

void TEMailSet1::DeleteBtnClick() {
    ClientDataSet10.deleteRecord();
    showMovedRow();
}

void TEMailSet1::SaveBtnClick() {
    if (!editing()) {
        throw AppError(QStringLiteral("This account is not being edited, so nothing was saved: press Edit, then Save "
                                      "again."));
    }
    const bool current = shownRowIsCurrentAccount();
    DataSet& t = ClientDataSet10;
    t.setValue(QStringLiteral("POPAccount"), POPAccount->text());
    t.setValue(QStringLiteral("SMTPAccount"), SMTPAccount->text());
    t.post();
    file_.write();
    fileWritten();
    shownName_ = t.asString(QStringLiteral("AccountName"));
    if (!current) return;
    // The account in use follows a new password of its own row, and its new name.
    CurrentMailAccount& account = app_.MailAccount;
    if (!trimBlanks(POPPassword->text()).isEmpty()) account.POP_PASSWORD = POPPassword->text();
    if (!trimBlanks(SMTPPassword->text()).isEmpty()) account.SMTP_PASSWORD = SMTPPassword->text();
    app_.Vestrel1->mailAccounts->currentAccountName = shownName_;
}

void TEMailSet1::NextBtnClick() {
    ClientDataSet10.next();
    showMovedRow();
}

void TEMailSet1::PriorBtnClick() {
    ClientDataSet10.prior();
    showMovedRow();
}

void TEMailSet1::SendBtnClick() {
    if (!ClientDataSet10.active() || (ClientDataSet10.isEmpty() && !editing())) {
        throw AppError(QStringLiteral("There is no mail account to send: add one or choose one first."));
    }
    Memo1 = accountTransferLines(ClientDataSet10);
    SendRecordRemote();
}

void TEMailSet1::SendRecordRemote() { sendAccountTransfer(*app_.Vestrel1, Memo1); }

// --- Closing ---

bool TEMailSet1::ValidateEntry() {
    const QList<QLineEdit*> required = TabControl1->currentIndex() == 0
                                           ? QList<QLineEdit*>{AccountName, POPServer, POPAccount, POPPassword, Email}
                                           : QList<QLineEdit*>{SMTPServer, SMTPAccount, SMTPPassword};
    for (QLineEdit* edit : required) {
        if (trimBlanks(edit->text()).isEmpty()) {
            edit->setFocus();
            return false;
        }
    }
    return true;
}

void TEMailSet1::OKBtnClick() {
    if (!ValidateEntry()) return;
    CurrentMailAccount& account = app_.MailAccount;
    account.POP_SERVER = POPServer->text();
    account.POP_PORT = portOr(POPPort->text(), 110);
    account.POP_ACCOUNT = POPAccount->text();
    account.POP_PASSWORD = POPPassword->text();
    account.SMTP_SERVER = SMTPServer->text();
    account.SMTP_PORT = portOr(SMTPPort->text(), 25);
    account.SMTP_ACCOUNT = SMTPAccount->text();
    account.SMTP_PASSWORD = SMTPPassword->text();
    app_.Vestrel1->FROM_EMAIL = Email->text();
    account.SMTP_AUTHTYPE = cboAuthType->currentIndex();
    app_.Vestrel1->mailAccounts->currentAccountName = AccountName->text();
    accept();
}

void TEMailSet1::CancelBtnClick() { reject(); }

void TEMailSet1::HelpBtnClick() { app_.showHelp(this); }
