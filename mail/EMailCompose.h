#pragma once

#include <QObject>

#include "platform/mail/protocol/SmtpClient.h"

class EMailReceive;
class EMailTab;
class QListWidgetItem;
class TVestrel1;
struct CurrentMailAccount;

// Writing and sending mail on the e-mail tab: the mode machine of the New/Send button,
// Reply and Forward, the attachment list's files and the zip archive, the default
// recipients, and the send over SMTP with the current account.
class EMailCompose : public QObject {
    Q_OBJECT
public:
    EMailCompose(TVestrel1& main, EMailTab& tab, EMailReceive& receive, CurrentMailAccount& account);

    // "New" in receive mode, "Send" while a message is written, back to receive mode
    // after a new message has been sent.
    void EMSendBtnClick();
    void EMReplyBtnClick();
    void EMFrwdBtnClick();
    void EMAddressClick();
    void AttachBtnClick();
    void DellAttBtnClick();
    void Edit20DblClick();
    // Sends the message that the form shows; false (and the reason shown) when it was not
    // sent, with every field, the list and the mode as they were.
    bool SendMessage();
    // Packs the listed files into the archive that Edit20 names (deflated, bare names);
    // false when the folder of that path does not exist. Throws when it cannot be written.
    bool CreateZipFile();
    // The default recipients of the options row into the To field.
    void SetEMailOption();
    // Before a row click shows another message. When a message is being written and the
    // user changed its To, Cc, Subject or text, asks whether to discard it; on No, false:
    // the form, the mode and the current row stay as they were. Otherwise true, with the
    // tab in receive mode whatever the mode was: the next "New" starts a new message, and
    // only Reply or Forward takes anything of the message shown.
    bool mayShowAnotherMessage();

    // Lines of the attachment list that are files the user added (a line without it is
    // the name of a shown message's attachment or of an extracted archive's entry).
    static constexpr int FileRole = Qt::UserRole + 1;
    static bool isFileLine(const QListWidgetItem* item);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The paths of the files the user added, in list order.
    QStringList listedFiles() const;
    // To, Cc, Subject and the text, as the form shows them.
    QStringList writtenTexts() const;
    // "New" after a new message was sent: receive mode, caption "New".
    void backToReceiveMode();
    // Removes the lines that are not files to attach.
    void dropShownNames();
    // The send itself on the outgoing message through server (its login set here); throws
    // what fails.
    void deliver(MailMessage& outgoing, SmtpSettings& server);

    TVestrel1& main_;
    EMailTab& tab_;
    EMailReceive& receive_;
    CurrentMailAccount& account_;
    SmtpClient SMTP;
    SmtpLogin login_ = SmtpLogin::None;
    bool sending_ = false;
    QStringList startedWith_;  // writtenTexts() as New, Reply or Forward left them
    int rowBefore_ = -1;       // the grid's current row before the last change
};
