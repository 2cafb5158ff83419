#include "mail/EMailCompose.h"

#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include "app/VestrelApp.h"
#include "app/VestrelM.h"
#include "mail/CurrentMailAccount.h"
#include "mail/EMailAddr.h"
#include "mail/EMailReceive.h"
#include "mail/EMailTab.h"
#include "mail/MailConnection.h"
#include "platform/mail/message/MailMessage.h"
#include "platform/mail/message/MailMessageError.h"
#include "platform/ui/Dialogs.h"
#include "platform/zip/ZipWriter.h"

EMailCompose::EMailCompose(TVestrel1& main, EMailTab& tab, EMailReceive& receive, CurrentMailAccount& account)
    : QObject(&main), main_(main), tab_(tab), receive_(receive), account_(account) {
    connect(tab.EMSendBtn, &QPushButton::clicked, this, &EMailCompose::EMSendBtnClick);
    connect(tab.EMReplyBtn, &QPushButton::clicked, this, &EMailCompose::EMReplyBtnClick);
    connect(tab.EMFrwdBtn, &QPushButton::clicked, this, &EMailCompose::EMFrwdBtnClick);
    connect(tab.EMAddress, &QPushButton::clicked, this, &EMailCompose::EMAddressClick);
    connect(tab.AttachBtn, &QPushButton::clicked, this, &EMailCompose::AttachBtnClick);
    connect(tab.DellAttBtn, &QPushButton::clicked, this, &EMailCompose::DellAttBtnClick);
    tab.Edit20->installEventFilter(this);
    connect(tab.StringGrid4, &QTableWidget::currentCellChanged, this,
            [this](int, int, int previousRow, int) { rowBefore_ = previousRow; });
}

bool EMailCompose::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tab_.Edit20 && event->type() == QEvent::MouseButtonDblClick) {
        Edit20DblClick();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

bool EMailCompose::isFileLine(const QListWidgetItem* item) { return item->data(FileRole).toBool(); }

QStringList EMailCompose::listedFiles() const {
    QStringList files;
    for (int i = 0; i < tab_.ListBox9->count(); ++i) {
        if (isFileLine(tab_.ListBox9->item(i))) files << tab_.ListBox9->item(i)->text();
    }
    return files;
}

void EMailCompose::dropShownNames() {
    for (int i = tab_.ListBox9->count() - 1; i >= 0; --i) {
        if (!isFileLine(tab_.ListBox9->item(i))) delete tab_.ListBox9->takeItem(i);
    }
}

void EMailCompose::EMSendBtnClick() {
    if (sending_ || receive_.headerLoopRunning()) return;
    TVestrel1& m = main_;
    if (m.EMAIL_MODE == QStringLiteral("R")) {
        m.REPLYFORWRD_FLG.clear();
        tab_.EMSendBtn->setText(QStringLiteral("Send"));
        tab_.AttachBtn->setEnabled(true);
        tab_.DellAttBtn->setEnabled(true);
        m.EMAIL_MODE = QStringLiteral("N");
        tab_.Label25->setText(QStringLiteral(" - Compose New - "));
        tab_.Edit15->setText(m.FROM_EMAIL);
        tab_.Edit16->clear();
        tab_.Edit17->clear();
        tab_.Edit18->clear();
        tab_.Memo4->clear();
        dropShownNames();
        if (m.USETOEMAIL_FLG) SetEMailOption();
        startedWith_ = writtenTexts();
        tab_.Edit18->setFocus();
    } else if (m.EMAIL_MODE == QStringLiteral("N")) {
        tab_.EMSendBtn->setText(QStringLiteral("Send"));
        if (!SendMessage()) return;
        m.EMAIL_MODE = QStringLiteral("S");
        if (m.REPLYFORWRD_FLG.isEmpty()) {
            tab_.Label25->setText(QStringLiteral(" - New Message Sent - "));
        } else {
            const bool reply = m.REPLYFORWRD_FLG == QStringLiteral("R");
            tab_.Label25->setText(reply ? QStringLiteral(" - Reply Message Sent - ") : QStringLiteral(" - Forward Message Sent - "));
            m.EMAIL_MODE = QStringLiteral("R");
        }
        tab_.stopBusy();
    } else if (m.EMAIL_MODE == QStringLiteral("S")) {
        backToReceiveMode();
    }
}

void EMailCompose::backToReceiveMode() {
    main_.REPLYFORWRD_FLG.clear();
    main_.EMAIL_MODE = QStringLiteral("R");
    tab_.EMSendBtn->setText(QStringLiteral("New"));
    tab_.Label25->setText(QStringLiteral(" - Receive Mode - "));
    tab_.Label24->setText(QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
    tab_.Label25->repaint();
}

QStringList EMailCompose::writtenTexts() const {
    return {tab_.Edit18->text(), tab_.Edit16->text(), tab_.Edit17->text(), tab_.Memo4->toPlainText()};
}

bool EMailCompose::mayShowAnotherMessage() {
    const bool changed = main_.EMAIL_MODE == QStringLiteral("N") && writtenTexts() != startedWith_;
    if (changed && !main_.dialogs().confirm(&main_, QStringLiteral("Discard the message being written?"))) {
        const QSignalBlocker quiet(tab_.StringGrid4);
        tab_.StringGrid4->setCurrentCell(rowBefore_, tab_.StringGrid4->currentColumn());
        return false;
    }
    // The message about to be shown is only read: "Send" left standing would mail its parts.
    backToReceiveMode();
    return true;
}

void EMailCompose::EMReplyBtnClick() {
    if (sending_ || receive_.headerLoopRunning()) return;
    const MailMessage& shown = receive_.Msg;
    tab_.Edit15->setText(shown.recipientsText());
    tab_.Edit18->setText(shown.senderText());
    if (main_.EMAIL_MODE != QStringLiteral("R")) {
        if (!startedWith_.isEmpty()) startedWith_[0] = tab_.Edit18->text();  // Reply's own To
        return;
    }
    tab_.EMSendBtn->setText(QStringLiteral("Send"));
    main_.EMAIL_MODE = QStringLiteral("N");
    tab_.Label25->setText(QStringLiteral(" - Compose Reply - "));
    main_.REPLYFORWRD_FLG = QStringLiteral("R");
    receive_.Msg.clearBody();
    dropShownNames();
    startedWith_ = writtenTexts();
    tab_.Memo4->setFocus();
}

void EMailCompose::EMFrwdBtnClick() {
    if (sending_ || receive_.headerLoopRunning() || main_.EMAIL_MODE != QStringLiteral("R")) return;
    tab_.Edit18->setText(receive_.Msg.senderText());
    tab_.EMSendBtn->setText(QStringLiteral("Send"));
    main_.EMAIL_MODE = QStringLiteral("N");
    tab_.Label25->setText(QStringLiteral(" - Forward Message - "));
    main_.REPLYFORWRD_FLG = QStringLiteral("F");
    startedWith_ = writtenTexts();
    tab_.Edit18->setFocus();
    // The forward's only text is the memo's; the shown message's files go out with it.
    receive_.Msg.dropTexts();
}

void EMailCompose::EMAddressClick() {
    main_.app().EMailAddr1->show();
    main_.app().EMailAddr1->raise();
}

void EMailCompose::AttachBtnClick() {
    const QStringList picked = main_.dialogs().openFiles(&main_, QStringLiteral("Add"), QStringLiteral("All Files (*)"));
    if (picked.isEmpty()) return;
    auto* item = new QListWidgetItem(picked.first());
    item->setData(FileRole, true);
    tab_.ListBox9->addItem(item);
}

void EMailCompose::DellAttBtnClick() {
    if (QListWidgetItem* item = tab_.ListBox9->currentItem()) delete item;
}

void EMailCompose::Edit20DblClick() {
    const QStringList picked =
        main_.dialogs().openFiles(&main_, QStringLiteral("Zip File Attachment"), QStringLiteral("Zip Files (*.zip)"));
    if (!picked.isEmpty()) tab_.Edit20->setText(picked.first() + QStringLiteral(".zip"));
}

void EMailCompose::SetEMailOption() {
    const DataSet& options = main_.ClientDataSet2;
    if (!options.active() || options.isEmpty()) return;
    for (int n = 1; n <= 10; ++n) {
        const QString value = options.asString(QStringLiteral("ToEMail%1").arg(n));
        if (value.trimmed().isEmpty()) continue;
        tab_.Edit18->setText((n == 1 ? QString() : tab_.Edit18->text()) + value + u';');
    }
}

bool EMailCompose::CreateZipFile() {
    const QString path = tab_.Edit20->text();
    const qsizetype delimiter = path.lastIndexOf(main_.FILE_DELIM2);
    if (delimiter >= 0 && !QFileInfo(path.left(delimiter)).isDir()) return false;
    // Written under a temporary name and renamed on close: a failure leaves no half archive.
    ZipWriter writer(path);
    for (const QString& file : listedFiles()) writer.addFile(file, QFileInfo(file).fileName());
    writer.close();
    return true;
}

bool EMailCompose::SendMessage() {
    SmtpSettings server = MailConnection::smtp(account_, main_.app().settings());
    // A new message starts empty; a reply or forward from the shown message as Reply and
    // Forward left it. Filled in a copy, so that a failed send leaves everything as it was.
    MailMessage outgoing = main_.REPLYFORWRD_FLG.isEmpty() ? MailMessage() : receive_.Msg;
    QList<QWidget*> inputs = {tab_.EMSendBtn, tab_.EMReplyBtn, tab_.EMFrwdBtn, tab_.EMRecvBtn, tab_.Panel7, tab_.StringGrid4};
    sending_ = true;
    tab_.startBusy();
    for (QWidget* input : inputs) input->setEnabled(false);
    bool sent = false;
    try {
        deliver(outgoing, server);
        receive_.Msg = outgoing;
        sent = true;
    } catch (const std::exception& e) {
        SMTP.disconnect();
        tab_.stopBusy();
        main_.dialogs().error(&main_, QStringLiteral("The message was not sent through %1 (port %2): %3")
                                          .arg(server.host)
                                          .arg(server.port)
                                          .arg(QString::fromUtf8(e.what())));
    }
    // Clicks made while the send blocked the window reach disabled controls and are dropped.
    QApplication::processEvents();
    for (QWidget* input : inputs) input->setEnabled(true);
    sending_ = false;
    return sent;
}

void EMailCompose::deliver(MailMessage& outgoing, SmtpSettings& server) {
    const QString body = tab_.Memo4->toPlainText();
    outgoing.setBodyLines(body.isEmpty() ? QStringList() : body.split(u'\n'));
    outgoing.setSender(main_.FROM_EMAIL);
    outgoing.setReplyTo(main_.FROM_EMAIL);
    outgoing.setRecipients(tab_.Edit18->text());
    outgoing.setSubject(tab_.Edit17->text());
    outgoing.setCopies(tab_.Edit16->text());

    const QStringList files = listedFiles();
    if (!files.isEmpty() && tab_.CHKZIP->isChecked()) {
        if (!CreateZipFile()) {
            main_.Label1->setText(QStringLiteral("Could Not Create Zip File - Invalid Folder Location - Double Click to Locate"));
            tab_.Edit20->setFocus();
        } else if (QFileInfo::exists(tab_.Edit20->text())) {
            outgoing.addAttachment(tab_.Edit20->text());
        }
    } else {
        for (const QString& file : files) outgoing.addAttachment(file);
    }

    // Measured before anything goes out: a larger message would arrive, but no copy could open it.
    const qint64 size = outgoing.encodedSize();
    if (size > MailMessage::kMaxSentBytes) {
        throw MailMessageError(QStringLiteral("The message would be %1 MiB as sent, larger than the %2 MiB that the "
                                              "e-mail tab can open. Send fewer or smaller files (a file grows by a "
                                              "third as it is sent).")
                                   .arg(double(size) / (1 << 20), 0, 'f', 1)
                                   .arg(MailMessage::kMaxSentBytes >> 20));
    }
    if (account_.SMTP_AUTHTYPE == 0) login_ = SmtpLogin::None;
    if (account_.SMTP_AUTHTYPE == 1) login_ = SmtpLogin::Simple;
    server.login = login_;
    // The POP3 session ends first, so that messages marked for deletion go now.
    if (receive_.POP.connected()) receive_.POP.disconnect();
    SMTP.connect(server);
    SMTP.send(outgoing);
    SMTP.disconnect();
}
