#include "mail/EMailReceive.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QStorageInfo>
#include <QTabWidget>
#include <QTableWidget>

#include "app/TabPage.h"
#include "app/VestrelApp.h"
#include "app/VestrelM.h"
#include "mail/CurrentMailAccount.h"
#include "mail/EMailCompose.h"
#include "mail/EMailLayout.h"
#include "mail/EMailTab.h"
#include "mail/MailAccounts.h"
#include "mail/MailConnection.h"
#include "messaging/ChatTab.h"
#include "messaging/PictureBox.h"
#include "platform/mail/message/MailMessageError.h"
#include "platform/mail/protocol/MailError.h"
#include "platform/ui/BusyCursor.h"
#include "platform/ui/Dialogs.h"
#include "platform/zip/ZipReader.h"

namespace {

const QStringList PictureExtensions = {QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".gif"),
                                       QStringLiteral(".tif"), QStringLiteral(".tiff"), QStringLiteral(".png"),
                                       QStringLiteral(".bmp"), QStringLiteral(".ico"),  QStringLiteral(".icns"),
                                       QStringLiteral(".psd"), QStringLiteral(".wmp")};

QString extensionOf(const QString& line) {
    const qsizetype dot = line.lastIndexOf(u'.');
    return dot < 0 ? QString() : line.mid(dot).toLower();
}

void setCell(QTableWidget* grid, int row, int column, const QString& text) {
    grid->setItem(row, column, new QTableWidgetItem(text));
}

QList<QStringList> rowsOf(const QTableWidget* grid) {
    QList<QStringList> rows;
    for (int row = 0; row < grid->rowCount(); ++row) {
        QStringList texts;
        for (int column = 0; column < grid->columnCount(); ++column) {
            const QTableWidgetItem* item = grid->item(row, column);
            texts << (item ? item->text() : QString());
        }
        rows << texts;
    }
    return rows;
}

void setRows(QTableWidget* grid, const QList<QStringList>& rows) {
    grid->setRowCount(int(rows.size()));
    for (int row = 0; row < rows.size(); ++row) {
        for (int column = 0; column < rows[row].size(); ++column) setCell(grid, row, column, rows[row][column]);
    }
}

}  // namespace

EMailReceive::EMailReceive(TVestrel1& main, EMailTab& tab, CurrentMailAccount& account)
    : QObject(&main), main_(main), tab_(tab), account_(account) {
    openDocument = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    freeSpace = [](const QString& folder) { return QStorageInfo(folder).bytesAvailable(); };
    connect(tab.EMRecvBtn, &QPushButton::clicked, this, &EMailReceive::EMRecvBtnClick);
    connect(tab.StringGrid4, &QTableWidget::cellClicked, this, &EMailReceive::StringGrid4Click);
    connect(tab.DellMsgBtn, &QPushButton::clicked, this, &EMailReceive::DellMsgBtnClick);
    connect(tab.ViewBtn, &QPushButton::clicked, this, &EMailReceive::ViewBtnClick);
    connect(tab.SaveAttBtn, &QPushButton::clicked, this, &EMailReceive::SaveAttBtnClick);
    connect(tab.ListBox9, &QListWidget::itemDoubleClicked, this, &EMailReceive::ListBox9DblClick);
    main.installEventFilter(this);
}

bool EMailReceive::eventFilter(QObject* watched, QEvent* event) {
    // Closing the window while headers are read ends the loop, so the program can end.
    if (watched == &main_ && event->type() == QEvent::Close) quitRequested_ = true;
    return QObject::eventFilter(watched, event);
}

QString EMailReceive::attachmentFolder() const { return main_.ROOTPATH + main_.FILE_DELIM + QStringLiteral("EMailAttm"); }

void EMailReceive::showError(const QString& what, const std::exception& error) {
    main_.dialogs().error(&main_, what + QStringLiteral(": ") + QString::fromUtf8(error.what()));
}

void EMailReceive::EMRecvBtnClick() {
    if (loopRunning_) return;
    main_.REPLYFORWRD_FLG.clear();
    StartReceive();
    tab_.stopBusy();
}

void EMailReceive::StartReceive() {
    for (QPushButton* button : {tab_.AttachBtn, tab_.DellAttBtn, tab_.SaveAttBtn}) button->setEnabled(false);
    FMsgCount = 0;
    if (POP.connected()) {
        try {
            POP.disconnect();
        } catch (const MailError& e) {
            showError(QStringLiteral("Ending the previous session failed; messages marked for deletion may still be there"), e);
        }
    }
    const Pop3Settings settings = MailConnection::pop3(account_, main_.app().settings());
    qint64 listed = 0;
    try {
        POP.connect(settings);
        POP.noop();
        const qint64 announced = POP.stat().count;
        // Only messages the server also lists are believed, however many it announces.
        if (announced > 0) listed = std::min(announced, POP.list(rowLimit));
    } catch (const MailError& e) {
        showError(QStringLiteral("Could not receive mail from %1 (port %2)").arg(settings.host).arg(settings.port), e);
        return;
    }
    FMsgCount = int(std::min(listed, rowLimit));
    if (FMsgCount > 0 && RetrievePOPHeaders(FMsgCount) && listed > FMsgCount)
        main_.dialogs().message(&main_, QStringLiteral("The mailbox holds %1 messages; the list shows the first %2 of them "
                                                       "(%3 left out)")
                                            .arg(listed)
                                            .arg(FMsgCount)
                                            .arg(listed - FMsgCount));
}

QList<QWidget*> EMailReceive::connectionControls() const {
    return {tab_.EMRecvBtn,  tab_.StringGrid4, tab_.DellMsgBtn,  tab_.ViewBtn,
            tab_.EMSendBtn,  tab_.EMReplyBtn,  tab_.EMFrwdBtn,   main_.mailAccounts->CMBEMADDR,
            main_.mailAccounts->EMSetupBtn};
}

bool EMailReceive::RetrievePOPHeaders(int count) {
    QTableWidget* grid = tab_.StringGrid4;
    QList<bool> enabled;
    for (QWidget* control : connectionControls()) {
        enabled << control->isEnabled();
        control->setEnabled(false);
    }
    loopRunning_ = true;
    quitRequested_ = false;
    tab_.startBusy();
    const QList<QStringList> before = rowsOf(grid);
    grid->setRowCount(0);
    bool complete = true;
    for (int n = 1; n <= count && complete; ++n) {
        QApplication::processEvents();
        if (quitRequested_) {
            complete = false;
            break;
        }
        Msg.clear();
        grid->setRowCount(n);
        try {
            POP.top(n, Msg);
            setCell(grid, n - 1, 0, EMailLayout::dateText(Msg.date()));
            setCell(grid, n - 1, 1, Msg.senderText());
            setCell(grid, n - 1, 2, Msg.subject());
        } catch (const MailMessageError& e) {
            // The row stays, so that every later row still matches its message number.
            setCell(grid, n - 1, 1, QStringLiteral("(header not read)"));
            setCell(grid, n - 1, 2, QString::fromUtf8(e.what()));
        } catch (const MailServerError& e) {
            // Refused for this message alone: the session goes on, so the rows read still open theirs.
            grid->setRowCount(n - 1);
            main_.dialogs().warning(&main_, QStringLiteral("Read the headers of %1 of the %2 messages the server announced: %3")
                                                .arg(n - 1)
                                                .arg(count)
                                                .arg(QString::fromUtf8(e.what())));
            complete = false;
        } catch (const MailError& e) {
            // The connection is gone, so the rows read so far could not be opened.
            setRows(grid, before);
            showError(QStringLiteral("Reading the header of message %1 of %2 failed").arg(n).arg(count), e);
            complete = false;
        }
    }
    loopRunning_ = false;
    const QList<QWidget*> controls = connectionControls();
    for (qsizetype i = 0; i < controls.size(); ++i) controls[i]->setEnabled(enabled[i]);
    return complete;
}

void EMailReceive::StringGrid4Click() {
    if (loopRunning_ || !main_.emailCompose->mayShowAnotherMessage()) return;
    const BusyCursor wait;
    Msg.clear();
    tab_.SaveAttBtn->setEnabled(false);
    const int row = tab_.StringGrid4->currentRow();
    if (row < 0) return;
    try {
        POP.retrieve(row + 1, Msg);
    } catch (const std::exception& e) {
        showError(QStringLiteral("Could not open message %1").arg(row + 1), e);
        return;
    }
    showMessage();
}

void EMailReceive::showMessage() {
    tab_.Memo4->setPlainText(Msg.bodyLines().join(u'\n'));
    tab_.Edit16->setText(Msg.copiesText());
    tab_.ListBox9->clear();
    for (const MailPart& part : Msg.parts()) {
        // The last text part is the one shown, HTML included.
        if (part.isText()) {
            tab_.Memo4->setPlainText(part.lines.join(u'\n'));
        } else {
            tab_.ListBox9->addItem(part.fileName);
            tab_.SaveAttBtn->setEnabled(true);
        }
    }
    tab_.Edit15->setText(Msg.senderText());
    tab_.Edit18->setText(Msg.recipientsText());
    tab_.Edit17->setText(Msg.subject());
    tab_.Label24->setText(EMailLayout::dateText(Msg.date()));
    tab_.Label24->show();
    if (tab_.Memo4->document()->isEmpty()) tab_.Memo4->setPlainText(Msg.bodyLines().join(u'\n'));
}

void EMailReceive::DellMsgBtnClick() {
    if (loopRunning_) return;
    const int row = tab_.StringGrid4->currentRow();
    if (row < 0) return;
    try {
        POP.dele(row + 1);
    } catch (const MailError& e) {
        showError(QStringLiteral("Could not mark message %1 for deletion").arg(row + 1), e);
    }
}

void EMailReceive::ViewBtnClick() {
    if (loopRunning_) return;
    const QString path = main_.ROOTPATH + main_.FILE_DELIM + QStringLiteral("a.htm");
    if (MakeHTML2(path)) RunBrowser(path);
}

bool EMailReceive::MakeHTML2(const QString& path) {
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        const QString text = tab_.Memo4->toPlainText();
        if (!text.isEmpty()) {
            for (const QString& line : text.split(u'\n')) file.write(line.toUtf8() + '\n');
        }
        if (file.commit()) return true;
    }
    main_.dialogs().error(&main_, QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    return false;
}

void EMailReceive::RunBrowser(const QString& path) {
    const BusyCursor wait;
    if (!openDocument(QUrl::fromLocalFile(path)))
        main_.dialogs().error(&main_, QStringLiteral("No application could open %1").arg(path));
}

bool EMailReceive::SaveAttBtnClick() {
    QListWidgetItem* item = tab_.ListBox9->currentItem();
    if (!item) return true;
    const QString line = item->text();
    const QList<MailPart>& parts = Msg.parts();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (!parts[i].isAttachment() || parts[i].fileName != line) continue;
        try {
            // Written under a temporary name and renamed: a failed save leaves no half file.
            Msg.saveAttachment(i, attachmentFolder(), Overwrite::Replace);
        } catch (const UnsafeNameError& e) {
            // The refusal names the reason, and the name without characters that garble it.
            showError(QStringLiteral("The attachment is not saved in %1").arg(attachmentFolder()), e);
            return false;
        } catch (const std::exception& e) {
            showError(QStringLiteral("Could not save the attachment \"%1\"").arg(line), e);
            return false;
        }
    }
    return true;
}

QString EMailReceive::linePath(const QString& line) const {
    return QDir::isAbsolutePath(line) ? line : attachmentFolder() + main_.FILE_DELIM + line;
}

void EMailReceive::ListBox9DblClick() {
    QListWidgetItem* item = tab_.ListBox9->currentItem();
    if (!item) return;
    const QString line = item->text();
    const QString extension = extensionOf(line);
    if (!SaveAttBtnClick()) return;
    const QString path = linePath(line);
    if (PictureExtensions.contains(extension)) {
        const QImage picture(path);
        if (picture.isNull()) {
            main_.dialogs().error(&main_, QStringLiteral("Could not show the picture %1: it is missing or not a picture").arg(path));
            return;
        }
        main_.chatTab->Image1->setPicture(picture);
        main_.TabControl1->setCurrentWidget(main_.TabChat);
    } else if (extension == QStringLiteral(".zip")) {
        extractArchive(path);
    }
}

void EMailReceive::extractArchive(const QString& archive) {
    const QString folder = attachmentFolder();
    ZipLimits limits;
    limits.maxTotalBytes = std::min(limits.maxTotalBytes, freeSpace(folder) - FreeSpaceMargin);
    try {
        if (limits.maxTotalBytes <= 0)
            throw FileWriteError(QStringLiteral("there is too little free space in %1").arg(folder));
        const ZipReader reader(archive);
        reader.extractAll(folder, Overwrite::Replace, limits);
        const QStringList names = reader.entryNames();
        tab_.ListBox9->clear();
        tab_.ListBox9->addItems(names);
    } catch (const std::exception& e) {
        showError(QStringLiteral("Could not extract %1").arg(archive), e);
    }
}
