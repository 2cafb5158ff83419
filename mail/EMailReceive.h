#pragma once

#include <QObject>
#include <QUrl>
#include <functional>

#include "platform/mail/message/MailMessage.h"
#include "platform/mail/protocol/Pop3Client.h"

class EMailTab;
class QWidget;
class TVestrel1;
struct CurrentMailAccount;

// Receiving and reading mail on the e-mail tab: the header list of the current account's
// mailbox in the grid, the message of a clicked row in the panel, deletion marks, the
// "View" page, and the attachments of the shown message (saving, pictures, archives).
// The POP3 connection stays open between these steps; it runs on the user-interface
// thread, bounded by the mail layer's deadlines.
class EMailReceive : public QObject {
    Q_OBJECT
public:
    EMailReceive(TVestrel1& main, EMailTab& tab, CurrentMailAccount& account);

    void EMRecvBtnClick();
    // Opens a new POP3 connection for the current account and lists the mailbox; a
    // failure is shown and leaves the grid as it was.
    void StartReceive();
    // One row per message, each header read with its own TOP; the user interface runs
    // between two messages, with everything that would use the connection disabled.
    // True when the loop got through all count messages.
    bool RetrievePOPHeaders(int count);
    // Fetches the selected row's message whole and shows it.
    void StringGrid4Click();
    // Shows Msg in the panel: sender, recipients, subject, date, the last text part (or
    // the body) and the names of its files.
    void showMessage();
    void DellMsgBtnClick();
    void ViewBtnClick();
    // Writes the memo's lines to path as UTF-8; false (and shown) when it cannot.
    bool MakeHTML2(const QString& path);
    void RunBrowser(const QString& path);

    // Saves the shown message's attachments named like the selected line into the
    // attachment folder (replacing a file of that name); false when a save failed.
    bool SaveAttBtnClick();
    // Saves, then shows a picture on the chat tab or extracts an archive into the
    // attachment folder and lists its entries.
    void ListBox9DblClick();

    bool headerLoopRunning() const { return loopRunning_; }
    QString attachmentFolder() const;

    Pop3Client POP;
    MailMessage Msg;
    int FMsgCount = 0;
    // The most rows the grid takes, whatever count a server claims; tests lower it.
    qint64 rowLimit = 100000;
    // Hands a file to the system's default application; tests replace it.
    std::function<bool(const QUrl&)> openDocument;
    // Extraction never takes the disk below this much free space.
    static constexpr qint64 FreeSpaceMargin = qint64(64) << 20;
    // The free bytes of the disk that holds a folder; tests replace it.
    std::function<qint64(const QString&)> freeSpace;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The controls that would use or close the POP3 connection while the header loop
    // runs; each is disabled then and gets its own state back after.
    QList<QWidget*> connectionControls() const;
    void showError(const QString& what, const std::exception& error);
    // A line of the list as a path: absolute lines as they are, others in the
    // attachment folder.
    QString linePath(const QString& line) const;
    void extractArchive(const QString& archive);

    TVestrel1& main_;
    EMailTab& tab_;
    CurrentMailAccount& account_;
    bool loopRunning_ = false;
    bool quitRequested_ = false;
};
