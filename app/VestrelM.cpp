#include "app/VestrelM.h"

#include <QAudioOutput>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <initializer_list>

#include "app/AppError.h"
#include "app/FileKinds.h"
#include "app/Identity.h"
#include "app/OptionsRow.h"
#include "app/StartupCheck.h"
#include "app/Styles.h"
#include "app/TabPage.h"
#include "app/TextRules.h"
#include "app/VestrelApp.h"
#include "mail/EMailCompose.h"
#include "mail/EMailReceive.h"
#include "mail/EMailTab.h"
#include "cloud/CloudAudit.h"
#include "cloud/CloudTab.h"
#include "mail/MailAccounts.h"
#include "mail/MailConnection.h"
#include "messaging/ChatTab.h"
#include "messaging/FavoritesHistory.h"
#include "messaging/FileOpening.h"
#include "messaging/Peers.h"
#include "messaging/Receiving.h"
#include "messaging/Sending.h"
#include "messaging/ThumbnailsTab.h"
#include "platform/ui/Dialogs.h"
#include "tables/OpenTable.h"
#include "tables/TableDefs.h"

TVestrel1::TVestrel1(VestrelApp& app, const QString& rootPath, Dialogs& dialogs)
    : ClientDataSet1(TableDefs::configUsers()),
      ClientDataSet2(TableDefs::options()),
      ClientDataSet3(TableDefs::favorites()),
      ClientDataSet4(TableDefs::history()),
      ClientDataSet5(TableDefs::driveAudit()),
      ClientDataSet6(TableDefs::emailConfig()),
      ClientDataSet7(TableDefs::emailAddr()),
      app_(app),
      dialogs_(dialogs),
      startRoot_(rootPath) {
    drawIdentityNumber = [] { return static_cast<int>(QRandomGenerator::global()->bounded(150)); };
    buildFrame();
}

TVestrel1::~TVestrel1() {
    // A normal run has written the tables already (and reported what failed); a start
    // that stopped writes none.
    if (tablesClosed_ || !created_) return;
    const QStringList errors = closeTables();
    if (!errors.isEmpty()) dialogs_.error(this, errors.join(QLatin1Char('\n')));
}

// --- The form description ---

TabPage* TVestrel1::addTab(const QString& caption, QPushButton*& help, QPushButton*& options) {
    auto* page = new TabPage(TabControl1);
    help = new QPushButton(QStringLiteral("Help"), page);
    options = new QPushButton(QStringLiteral("Options"), page);
    page->toolsRight()->addWidget(help);
    page->toolsRight()->addWidget(options);
    connect(help, &QPushButton::clicked, this, &TVestrel1::HelpBtnClick);
    connect(options, &QPushButton::clicked, this, &TVestrel1::TOptnBtnClick);
    TabControl1->addTab(page, caption);
    return page;
}

void TVestrel1::buildFrame() {
    setWindowTitle(QStringLiteral("Vestrel"));
    resize(896, 562);

    TabControl1 = new QTabWidget(this);
    TabControl1->setTabPosition(QTabWidget::South);
    TabControl1->setStyleSheet(QStringLiteral("QTabBar::tab { height: 28px; }"));
    setCentralWidget(TabControl1);

    TabChat = addTab(QStringLiteral("Chat / Share"), HelpBtn, TOptnBtn);
    TabThumbs = addTab(QStringLiteral("ThumbNails"), HelpBtn2, TOptnBtn2);
    TabFavorites = addTab(QStringLiteral("Favorites"), HelpBtn3, TOptnBtn3);
    TabHistory = addTab(QStringLiteral("History"), HelpBtn6, TOptnBtn6);
    TabCloud = addTab(QStringLiteral("Cloud"), HelpBtn4, TOptnBtn4);
    TabEMail = addTab(QStringLiteral("EMail"), HelpBtn5, TOptnBtn5);
    // On the e-mail tab Options stands left of Help.
    TabEMail->toolsRight()->removeWidget(HelpBtn5);
    TabEMail->toolsRight()->addWidget(HelpBtn5);

    TCloseBtn = new QPushButton(QStringLiteral("Quit"), TabChat);
    TabChat->toolsRight()->addWidget(TCloseBtn);
    connect(TCloseBtn, &QPushButton::clicked, this, &TVestrel1::TCloseBtnClick);

    mailAccounts = std::make_unique<MailAccounts>(*this, app_.MailAccount);
    emailTab = new EMailTab(*this);
    emailReceive = new EMailReceive(*this, *emailTab, app_.MailAccount);
    emailCompose = new EMailCompose(*this, *emailTab, *emailReceive, app_.MailAccount);
    connect(TabControl1, &QTabWidget::currentChanged, this, &TVestrel1::TabControl1Change);

    Memo1 = new QPlainTextEdit(TabChat->body());
    Memo1->setObjectName(QStringLiteral("Memo1"));
    QFont memoFont(QStringLiteral("Arial"));
    memoFont.setPixelSize(16);
    Memo1->setFont(memoFont);
    chatTab = std::make_unique<ChatTab>(*this);
    fileOpening = std::make_unique<FileOpening>(*this);
    thumbnails = std::make_unique<ThumbnailsTab>(*this);
    favHistory = std::make_unique<FavoritesHistory>(*this);
    cloudTab = std::make_unique<CloudTab>(*this);
    MailConnection::checkSettings(app_.settings());
    peers = std::make_unique<Peers>(*this, app_.settings());
    sending = std::make_unique<Sending>(*this);
    receiving = std::make_unique<Receiving>(*this);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setFixedHeight(28);
    StatusBar1->setSizeGripEnabled(false);
    Label1 = new QLabel(QStringLiteral("."), StatusBar1);
    Label1->setMinimumWidth(100);
    Label1->setMaximumWidth(635);
    Label2 = new QLabel(QStringLiteral("Label2"), StatusBar1);
    Label2->setFixedWidth(142);
    Label2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    StatusBar1->addWidget(Label1, 1);
    StatusBar1->addPermanentWidget(Label2);
    setStatusBar(StatusBar1);

    MediaPlayer2 = new QMediaPlayer(this);
    MediaPlayer2Output = new QAudioOutput(this);
    MediaPlayer2->setAudioOutput(MediaPlayer2Output);

    Timer1 = new QTimer(this);
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TVestrel1::Timer1Timer);
    Timer1->start();
}

// --- Life cycle ---

void TVestrel1::FormCreate() {
    MAC_FLG = true;
    ROOTPATH = startRoot_;
    FILE_DELIM = QStringLiteral("/");
    FILE_DELIM2 = u'/';

    LOCAL_USER.clear();
    REMOTE_USER.clear();
    WKFILENAME.clear();
    WKFILENAME2.clear();
    WKFILENAME3.clear();
    WKREMOTE_USER.clear();
    WKConnected = false;
    STYLE_INDEX = 0;
    FONT_NAME = QStringLiteral("Arial");
    FONT_SIZE = 25;
    FONT_COLOR = qRgba(0, 255, 255, 255);
    FONTBOLD_FLG = false;
    FONTITALIC_FLG = false;
    BYPASSLIST_FLG = true;
    USETOEMAIL_FLG = false;
    FROM_EMAIL.clear();
    EMAIL_MODE = QStringLiteral("R");
    REPLYFORWRD_FLG.clear();
    SELECT_EMAILADDR.clear();
    WKRDBTN = 2;
    FRMOPTIONS_FLG = false;
    AUDFILE_PATH = ROOTPATH + FILE_DELIM;
    showUserColour();

    for (const char* folder : {"/Bmps", "/Files", "/EMailAttm"}) ensureFolder(ROOTPATH + QLatin1String(folder));
    requireWritableFolder(ROOTPATH);

    FILES_PATH = ROOTPATH + FILE_DELIM + QStringLiteral("Files/");
    SENDFILE_PATH = FILES_PATH;

    InitArrays();
    LoadpasswrdArr();
    OpenDataFile();
    OpenDataFile2();
    OpenDataFile3();
    OpenDataFile4();
    favHistory->LoadHistory();
    OpenDataFile5();
    cloudTab->audit->LoadCloudHstListBoxes();
    OpenDataFile6();
    OpenDataFile7();
    cloudTab->configureClients(app_.settings());
    created_ = true;
}

void TVestrel1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown_) return;
    shown_ = true;
    FormShow();
}

void TVestrel1::FormShow() {
    const QString n = QString::number(drawIdentityNumber());
    const QString t = identitySuffix(LOCAL_USER, n);
    ProfileText = QStringLiteral("Vestrel 1:") + t;
    if (LOCAL_USER.isEmpty()) LOCAL_USER = ProfileText.mid(10);
    setWindowTitle(QStringLiteral("Vestrel Intranet - User: ") + t);
    peers->enable(ProfileText);
    peers->FindList();
    SetStyle(STYLE_INDEX);
    SetGridColor();
    TabControl1->setCurrentWidget(TabChat);
}

void TVestrel1::closeEvent(QCloseEvent* event) {
    cloudTab->releaseDropbox();
    QMainWindow::closeEvent(event);
    app_.mainWindowClosed();
}

void TVestrel1::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FormResize();
}

void TVestrel1::FormResize() {
    if (chatTab) chatTab->FormResize();
    if (emailTab) emailTab->ResizeEMail();
}

void TVestrel1::TabControl1Change() {
    if (TabControl1->currentWidget() != TabEMail) return;
    SetStyle(STYLE_INDEX);
    SetGridColor();
    emailTab->ResizeEMail();
}

void TVestrel1::Timer1Timer() { Label2->setText(dateTimeText(QDateTime::currentDateTime())); }

void TVestrel1::HelpBtnClick() { app_.showHelp(); }

void TVestrel1::TOptnBtnClick() { app_.showOptions(); }

void TVestrel1::TCloseBtnClick() { close(); }

QStringList TVestrel1::closeTables() {
    tablesClosed_ = true;
    QStringList errors;
    for (DataSet* table : {&ClientDataSet1, &ClientDataSet2, &ClientDataSet3, &ClientDataSet4, &ClientDataSet5,
                           &ClientDataSet6, &ClientDataSet7}) {
        try {
            table->close();
        } catch (const std::exception& e) {
            errors.append(QString::fromUtf8(e.what()));
        }
    }
    return errors;
}

// --- Tables ---

void TVestrel1::OpenDataFile() {
    openOrCreateTable(ClientDataSet1, ROOTPATH, FILE_DELIM, {QStringLiteral("ConfigUsers.cds"), QStringLiteral("UserName")});
    if (!ClientDataSet1.isEmpty()) ClientDataSet1.first();
}

void TVestrel1::OpenDataFile2() {
    openOrCreateTable(ClientDataSet2, ROOTPATH, FILE_DELIM, {QStringLiteral("Options.cds"), QStringLiteral("LocalUser")});
    if (!ClientDataSet2.isEmpty()) loadOptionsRow();
}

void TVestrel1::OpenDataFile3() {
    openOrCreateTable(ClientDataSet3, ROOTPATH, FILE_DELIM, {QStringLiteral("Favorites.cds"), QStringLiteral("ID")});
    if (!ClientDataSet3.isEmpty()) favHistory->LoadFavorites();
}

void TVestrel1::OpenDataFile4() {
    openOrCreateTable(ClientDataSet4, ROOTPATH, FILE_DELIM, {QStringLiteral("History.cds"), QStringLiteral("ID")});
}

void TVestrel1::OpenDataFile5() {
    openOrCreateTable(ClientDataSet5, ROOTPATH, FILE_DELIM, {QStringLiteral("DrvAudt.cds"), QStringLiteral("ID")});
}

void TVestrel1::OpenDataFile6() {
    if (ClientDataSet6.active()) {
        ClientDataSet6.setIndexFieldNames(QStringLiteral("AccountName"));
    } else {
        openEMailConfigTable();
    }
    mailAccounts->afterOpen();
}

void TVestrel1::openEMailConfigTable() {
    openOrCreateTable(ClientDataSet6, ROOTPATH, FILE_DELIM, {QStringLiteral("EMailCfg.cds"), QStringLiteral("AccountName")});
}

void TVestrel1::OpenDataFile7() {
    openOrCreateTable(ClientDataSet7, ROOTPATH, FILE_DELIM,
                      {QStringLiteral("EMailAddr.cds"), QStringLiteral("ID"), /*indexOnlyWhenFileExisted=*/true});
}

void TVestrel1::loadOptionsRow() {
    const StoredOptions stored = readOptionsRow(ClientDataSet2);
    const AppliedOptions applied = applyOptionsRow(stored, FILES_PATH, ROOTPATH + FILE_DELIM);
    LOCAL_USER = stored.localUser;
    REMOTE_USER = stored.remoteUser;
    STYLE_INDEX = applied.styleIndex;
    SENDFILE_PATH = applied.sendFilePath;
    AUDFILE_PATH = applied.audioFilePath;
    if (applied.soundFileExists) MediaPlayer2->setSource(QUrl::fromLocalFile(AUDFILE_PATH));
    FONT_NAME = stored.fontName;
    FONT_SIZE = stored.fontSize;
    FONTBOLD_FLG = stored.fontBold;
    FONTITALIC_FLG = stored.fontItalic;
    FONT_COLOR = applied.fontColor;
    BYPASSLIST_FLG = stored.byPassList;

    QFont font = Memo1->font();
    font.setFamily(FONT_NAME);
    if (FONT_SIZE > 0) font.setPixelSize(FONT_SIZE);
    applyFontStyle(font, FONTBOLD_FLG, FONTITALIC_FLG);
    Memo1->setFont(font);
    showUserColour();

    USETOEMAIL_FLG = stored.useEMail;
    if (USETOEMAIL_FLG) emailCompose->SetEMailOption();
}

// --- File kinds and text rules ---

void TVestrel1::InitArrays() {
    LASTPICTURE = fillExtensionTable(EXT_PICT_ARR, FileKinds::pictures());
    LASTMEDIA = fillExtensionTable(EXT_MULT_ARR, FileKinds::media());
    LASTTEXT = fillExtensionTable(EXT_TEXT_ARR, FileKinds::text());
    IMAGEFILE_FLG = false;
    MEDIAFILE_FLG = false;
    TEXTFILE_FLG = false;
}

// --- Visual styles ---

void TVestrel1::SetStyle(int Index) {
    if (Index < 0 || Index >= Styles::Count) return;
    Styles::show(this, Index);
    styleBook_ = Index;
    // The conversation's colour is the user's, whatever the style.
    showUserColour();
}

void TVestrel1::showUserColour() {
    const bool light = styleBook_ >= 0 && Styles::lightGroundReadsBetter(styleBook_, QColor::fromRgba(FONT_COLOR));
    for (QWidget* widget : std::initializer_list<QWidget*>{Memo1, cloudTab->TreeView1}) {
        if (widget->property("lightGround").toBool() == light) continue;
        // The style's rules for these widgets follow the property once they are polished again.
        widget->setProperty("lightGround", light);
        widget->style()->unpolish(widget);
        widget->style()->polish(widget);
    }
    setTextColor(Memo1, FONT_COLOR);
    cloudTab->followChatColour();
}

void TVestrel1::SetGridColor() {
    Styles::colourAllCells(*emailTab->StringGrid4->model(), QColor::fromRgba(Styles::gridTextColor(STYLE_INDEX)));
}
