#pragma once

#include <QObject>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTableWidget;
class QWidget;
class TVestrel1;

// The e-mail tab's controls: the tool bar's mail buttons, the message grid, the splitter
// and the panel Panel7 with the fields of a shown or composed message, each at its
// design place; ResizeEMail fits the panel's fields to the panel's size. What the
// controls do is EMailReceive's and EMailCompose's.
class EMailTab : public QObject {
    Q_OBJECT
public:
    explicit EMailTab(TVestrel1& main);

    // Stretches the edits, memo and attachment list to the panel and stacks the
    // controls below the memo from its bottom. Run on every resize of the main window
    // and whenever the tab becomes active; moving the splitter does not run it.
    void ResizeEMail();

    // The busy state of a mail exchange: hourglass cursors on the panel and the grid,
    // the indicator running; and back.
    void startBusy();
    void stopBusy();

    QPushButton* EMRecvBtn;
    QPushButton* EMSendBtn;
    QPushButton* EMReplyBtn;
    QPushButton* EMFrwdBtn;
    QPushButton* EMAddress;
    QTableWidget* StringGrid4;
    QSplitter* Splitter5;
    QWidget* Panel7;
    QLineEdit* Edit15;  // From
    QLineEdit* Edit18;  // To
    QLineEdit* Edit16;  // Cc
    QLineEdit* Edit17;  // Subject
    QPlainTextEdit* Memo4;
    QPushButton* ViewBtn;
    QPushButton* DellMsgBtn;
    QProgressBar* AniIndicator1;
    QLabel* Label25;  // the mode text
    QLabel* Label20;  // "Attachments:"
    QListWidget* ListBox9;
    QPushButton* AttachBtn;
    QPushButton* SaveAttBtn;
    QPushButton* DellAttBtn;
    QLabel* Label24;  // the shown message's date
    QLabel* Label8;   // "Zip File Attachment:"
    QLineEdit* Edit20;
    QCheckBox* CHKZIP;

private:
    QLabel* fieldLabel(const QString& text, int x, int y, int width, int height);
    QPushButton* panelButton(const QString& text, const QString& hint, int x, int y, int width);
    QPushButton* toolButton(const QString& text, const QString& hint, int width);
    QLineEdit* panelEdit(int y);

    TVestrel1& main_;
};
