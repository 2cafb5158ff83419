#pragma once

#include <QMainWindow>
#include <QRgb>
#include <array>
#include <functional>
#include <memory>

#include "mail/PasswordScrambler.h"
#include "platform/dataset/DataSet.h"

class ChatTab;
class CloudTab;
class Dialogs;
class FavoritesHistory;
class FileOpening;
class EMailCompose;
class EMailReceive;
class EMailTab;
class MailAccounts;
class Peers;
class Receiving;
class Sending;
class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTimer;
class TabPage;
class ThumbnailsTab;
class VestrelApp;

// The main window: the frame of the six tabs, the status bar, the shared state that
// every other window reads and writes, and the seven local tables.
class TVestrel1 : public QMainWindow {
    Q_OBJECT
public:
    TVestrel1(VestrelApp& app, const QString& rootPath, Dialogs& dialogs);
    ~TVestrel1() override;

    VestrelApp& app() const { return app_; }
    Dialogs& dialogs() const { return dialogs_; }

    // --- Life cycle ---
    // Runs once after construction; throws when start-up cannot go on (a folder that
    // cannot be created, a table file that cannot be read).
    void FormCreate();
    void FormShow();
    void FormResize();
    void TabControl1Change();
    void Timer1Timer();
    void HelpBtnClick();
    void TOptnBtnClick();
    void TCloseBtnClick();
    // Writes every open table under the close rule and closes it; returns the
    // messages of the tables that could not be written (nothing is thrown).
    QStringList closeTables();

    // --- Tables (open or create at start) ---
    void OpenDataFile();
    void OpenDataFile2();
    void OpenDataFile3();
    void OpenDataFile4();
    void OpenDataFile5();
    void OpenDataFile6();
    void OpenDataFile7();
    // Opens EMailCfg.cds into ClientDataSet6 (or creates it empty), ordered by account name.
    void openEMailConfigTable();
    void loadOptionsRow();

    // --- Visual styles ---
    // Gives the main window style Index (0..29); any other Index changes nothing.
    // STYLE_INDEX is not changed here.
    void SetStyle(int Index);
    // The style the main window shows now; -1 while it has the platform's own look.
    int currentStyleBook() const { return styleBook_; }
    // Sets the text colour of every cell of the e-mail message grid from STYLE_INDEX.
    void SetGridColor();
    // Shows the conversation, and the cloud folder tree's items already in the chat colour,
    // in FONT_COLOR, both on whichever of the style's two grounds reads better under it.
    void showUserColour();

    // --- File kinds ---
    void InitArrays();

    // --- Mail password scrambler ---
    void LoadpasswrdArr() { Scrambler.LoadpasswrdArr(); }
    QString ConvertPassword(const QString& WrkPass) const { return Scrambler.ConvertPassword(WrkPass); }
    QString UnConvertPassword(const QString& WrkPass) const { return Scrambler.UnConvertPassword(WrkPass); }
    PasswordScrambler Scrambler;

    // The random identity number drawn at show time; tests may replace it.
    std::function<int()> drawIdentityNumber;

    // --- Shared state ---
    bool MAC_FLG = false;
    QString ROOTPATH;
    QString FILE_DELIM;
    QChar FILE_DELIM2;
    QString FILES_PATH;
    QString SENDFILE_PATH;
    QString AUDFILE_PATH;
    QString LOCAL_USER;
    QString REMOTE_USER;
    QString WKFILENAME;
    QString WKFILENAME2;
    QString WKFILENAME3;
    QString WKREMOTE_USER;
    bool WKConnected = false;
    int STYLE_INDEX = 0;
    QString FONT_NAME;
    int FONT_SIZE = 0;
    QRgb FONT_COLOR = 0;
    bool FONTBOLD_FLG = false;
    bool FONTITALIC_FLG = false;
    bool BYPASSLIST_FLG = false;
    bool USETOEMAIL_FLG = false;
    QString FROM_EMAIL;
    QString EMAIL_MODE;
    QString REPLYFORWRD_FLG;
    QString SELECT_EMAILADDR;
    int WKRDBTN = 0;
    bool HELPWIN_FLG = false;
    bool FRMOPTIONS_FLG = false;
    bool IMAGEFILE_FLG = false;
    bool MEDIAFILE_FLG = false;
    bool TEXTFILE_FLG = false;

    // The instance identity: this copy's profile text, set by FormShow.
    QString ProfileText;

    // File-kind tables: upper-case extensions without the dot; entries 0..LAST* are used.
    static constexpr int ExtTableRoom = 71;
    std::array<QString, ExtTableRoom> EXT_PICT_ARR;
    std::array<QString, ExtTableRoom> EXT_MULT_ARR;
    std::array<QString, ExtTableRoom> EXT_TEXT_ARR;
    int LASTPICTURE = 0;
    int LASTMEDIA = 0;
    int LASTTEXT = 0;

    // --- Tables ---
    DataSet ClientDataSet1;  // ConfigUsers.cds
    DataSet ClientDataSet2;  // Options.cds
    DataSet ClientDataSet3;  // Favorites.cds
    DataSet ClientDataSet4;  // History.cds
    DataSet ClientDataSet5;  // DrvAudt.cds
    DataSet ClientDataSet6;  // EMailCfg.cds
    DataSet ClientDataSet7;  // EMailAddr.cds

    // --- Components ---
    QTabWidget* TabControl1;
    TabPage* TabChat;
    TabPage* TabThumbs;
    TabPage* TabFavorites;
    TabPage* TabHistory;
    TabPage* TabCloud;
    TabPage* TabEMail;
    QPushButton* HelpBtn;
    QPushButton* HelpBtn2;
    QPushButton* HelpBtn3;
    QPushButton* HelpBtn6;
    QPushButton* HelpBtn4;
    QPushButton* HelpBtn5;
    QPushButton* TOptnBtn;
    QPushButton* TOptnBtn2;
    QPushButton* TOptnBtn3;
    QPushButton* TOptnBtn6;
    QPushButton* TOptnBtn4;
    QPushButton* TOptnBtn5;
    QPushButton* TCloseBtn;
    QStatusBar* StatusBar1;
    QLabel* Label1;
    QLabel* Label2;
    QTimer* Timer1;
    QPlainTextEdit* Memo1;       // the conversation box
    QMediaPlayer* MediaPlayer2;  // the arrival sound
    QAudioOutput* MediaPlayer2Output;

    // --- Subsystems ---
    std::unique_ptr<MailAccounts> mailAccounts;  // account list of the e-mail tab
    EMailTab* emailTab = nullptr;                // the e-mail tab's controls and layout
    EMailReceive* emailReceive = nullptr;        // receiving and reading mail
    EMailCompose* emailCompose = nullptr;        // writing and sending mail
    std::unique_ptr<Peers> peers;                // the other copies on the LAN and the target
    std::unique_ptr<Sending> sending;            // text, pictures and files to the target
    std::unique_ptr<Receiving> receiving;        // what other copies send
    std::unique_ptr<ChatTab> chatTab;              // compose box, preview, picture log, file list
    std::unique_ptr<FileOpening> fileOpening;      // opening files by kind, media player
    std::unique_ptr<ThumbnailsTab> thumbnails;     // received pictures
    std::unique_ptr<FavoritesHistory> favHistory;  // the stored favorites and history lists
    std::unique_ptr<CloudTab> cloudTab;            // cloud services, transfers and their audit

protected:
    void showEvent(QShowEvent* event) override;
    // FormCloseQuery: closing is always allowed; it ends the program (VestrelApp::mainWindowClosed).
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildFrame();
    TabPage* addTab(const QString& caption, QPushButton*& help, QPushButton*& options);

    VestrelApp& app_;
    Dialogs& dialogs_;
    QString startRoot_;
    bool shown_ = false;
    int styleBook_ = -1;
    bool tablesClosed_ = false;
    bool created_ = false;  // FormCreate ran to its end
};
