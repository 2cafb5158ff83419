#include "app/SetOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/HelpWin.h"
#include "app/OptionsRow.h"
#include "app/OptionsRules.h"
#include "app/Styles.h"
#include "app/TextRules.h"
#include "app/VestrelApp.h"
#include "app/VestrelM.h"
#include "messaging/Peers.h"
#include "platform/lan/LanManager.h"
#include "platform/ui/Dialogs.h"

namespace {

constexpr int kSaveX = 6, kSaveUsersX = 62;

QLabel* labelAt(const QString& text, QWidget* parent, int x, int y, int width, int height = 22) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(x, y, width, height);
    return label;
}

QLabel* wrappedLabel(const QString& text, QWidget* parent, int x, int y) {
    QLabel* label = labelAt(text, parent, x, y, 160, 32);
    label->setWordWrap(true);
    return label;
}

template <typename W>
W* placed(W* widget, int x, int y, int width, int height = 22) {
    widget->setGeometry(x, y, width, height);
    return widget;
}

QPushButton* toolButton(const QString& caption, QWidget* parent, int x, int width) {
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(x, 9, width, 22);
    return button;
}

}  // namespace

TSetOptn1::TSetOptn1(TVestrel1& main, QWidget* parent)
    : SecondaryWindow(QStringLiteral("Vestrel"), 357, 563, parent), main_(main) {
    TabControl1 = new QTabWidget(this);
    TabControl1->setTabPosition(QTabWidget::South);
    TabControl1->setStyleSheet(QStringLiteral("QTabBar::tab { height: 25px; }"));
    toolBar_ = layOutWithToolBar(TabControl1);

    buildToolBar();
    buildGeneral();
    buildUsers();
    buildStyles();
    buildEMail();
    connect(TabControl1, &QTabWidget::currentChanged, this, &TSetOptn1::TabControl1Change);
    TabControl1Change();
}

void TSetOptn1::buildToolBar() {
    SaveBtn = toolButton(QStringLiteral("Save"), toolBar_, kSaveX, 52);
    SaveBtn->setToolTip(QStringLiteral("Save Options"));
    AddBtn = toolButton(QStringLiteral("Add"), toolBar_, 6, 50);
    DeleteBtn = toolButton(QStringLiteral("Delete"), toolBar_, 118, 64);
    HelpBtn = toolButton(QStringLiteral("Help"), toolBar_, 0, 50);
    HelpBtn->setToolTip(QStringLiteral("Help with Options"));
    connect(SaveBtn, &QPushButton::clicked, this, &TSetOptn1::SaveBtnClick);
    connect(AddBtn, &QPushButton::clicked, this, &TSetOptn1::AddBtnClick);
    connect(DeleteBtn, &QPushButton::clicked, this, &TSetOptn1::DeleteBtnClick);
    connect(HelpBtn, &QPushButton::clicked, this, &TSetOptn1::HelpBtnClick);
}

void TSetOptn1::buildGeneral() {
    TabGeneral = new QWidget;
    QWidget* p = TabGeneral;
    // Labels wrap beside their fields, which keep the widths the window gives them.
    wrappedLabel(QStringLiteral("Save Received  Files in Folder: "), p, 8, 6);
    Edit1 = placed(new QLineEdit(p), 172, 10, 177);
    wrappedLabel(QStringLiteral("Use This Audio File to Notify:"), p, 8, 42);
    Edit2 = placed(new QLineEdit(p), 172, 46, 177);
    for (QLineEdit* e : {Edit1, Edit2}) e->installEventFilter(this);
    labelAt(QStringLiteral("Double Click on Fields to Locate."), p, 8, 74, 341, 18)->setAlignment(Qt::AlignRight);

    labelAt(QStringLiteral("Select Font:"), p, 8, 96, 162);
    CMBFONT = placed(new QComboBox(p), 172, 96, 177);
    CMBFONT->setEditable(true);
    CMBFONT->addItems({QStringLiteral("Arial"), QStringLiteral("Arial Black"), QStringLiteral("Botang"),
                       QStringLiteral("Book Antiqua"), QStringLiteral("Calibri"), QStringLiteral("Comic Sans MS"),
                       QStringLiteral("Courier"), QStringLiteral("Courier New"), QStringLiteral("Impact"),
                       QStringLiteral("Modern"), QStringLiteral("MS Serif"), QStringLiteral("MS San Serif"),
                       QStringLiteral("Papyrus"), QStringLiteral("Times New Roman"), QStringLiteral("Script"),
                       QStringLiteral("Segove UI"), QStringLiteral("Small Fonts"), QStringLiteral("System"),
                       QStringLiteral("Tahoma"), QStringLiteral("Verdana")});
    labelAt(QStringLiteral("Font Size:"), p, 8, 124, 162);
    CMBSIZE = placed(new QComboBox(p), 172, 124, 64);
    CMBSIZE->setEditable(true);
    for (int size : {8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 28, 36, 48, 72}) CMBSIZE->addItem(QString::number(size));
    CHKBOLD = placed(new QCheckBox(QStringLiteral("Bold"), p), 242, 124, 52);
    CHKITALIC = placed(new QCheckBox(QStringLiteral("Italic"), p), 294, 124, 58);
    labelAt(QStringLiteral("Font Color:"), p, 8, 152, 162);
    CMBCOLOR = placed(new QPushButton(p), 172, 152, 177);
    CMBCOLOR->setObjectName(QStringLiteral("CMBCOLOR"));
    connect(CMBCOLOR, &QPushButton::clicked, this, &TSetOptn1::CMBCOLORClick);

    labelAt(QStringLiteral("Click on IP/User for Program StartUp"), p, 40, 182, 277, 18);
    ListBox3 = placed(new QListWidget(p), 40, 202, 277, 90);
    connect(ListBox3, &QListWidget::itemClicked, this, &TSetOptn1::ListBox3Click);
    labelAt(QStringLiteral("Select Startup Remote User"), p, 50, 296, 257, 18);
    Edit4 = placed(new QLineEdit(p), 50, 316, 257);
    labelAt(QStringLiteral("Local User"), p, 50, 344, 257, 18);
    Edit6 = placed(new QLineEdit(p), 50, 364, 257);

    auto* group = placed(new QGroupBox(QStringLiteral(" Select Receive Permissions "), p), 8, 396, 341, 58);
    RDUSER1 = placed(new QRadioButton(QStringLiteral("Receive from Users Above"), group), 10, 24, 180);
    RDUSER2 = placed(new QRadioButton(QStringLiteral("Allow All Users"), group), 200, 24, 130);
    connect(RDUSER1, &QRadioButton::clicked, this, &TSetOptn1::RDUSER1Click);
    connect(RDUSER2, &QRadioButton::clicked, this, &TSetOptn1::RDUSER2Click);
    TabControl1->addTab(TabGeneral, QStringLiteral("General"));
}

void TSetOptn1::buildUsers() {
    TabUsers = new QWidget;
    auto* layout = new QVBoxLayout(TabUsers);
    layout->setContentsMargins(6, 6, 6, 6);
    ListBox2 = new QListWidget;
    ListBox2->setFixedHeight(243);
    ListBox2->installEventFilter(this);
    layout->addWidget(ListBox2);
    Label4 = new QLabel(QStringLiteral(
        "Click Add to add a new User to your List. Select the Name of the User from the List below. Check Block "
        "User from Sending Files if only Text allowed. Click the Save button above to Finalize."));
    Label4->setWordWrap(true);
    layout->addWidget(Label4);
    // The peer list keeps the width the window gives it (window width - 50), centred.
    auto* peers = new QWidget;
    ListBox5 = new QListWidget(peers);
    peers->setFixedHeight(80);
    layout->addWidget(peers);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(QStringLiteral("Enter User Name:")));
    Edit3 = new QLineEdit;
    nameRow->addWidget(Edit3, 1);
    layout->addLayout(nameRow);
    CHKUSER = new QCheckBox(QStringLiteral("Block User from Sending Files to Local User"));
    layout->addWidget(CHKUSER);
    layout->addStretch(1);
    connect(ListBox2, &QListWidget::itemClicked, this, &TSetOptn1::ListBox2Click);
    connect(ListBox5, &QListWidget::itemClicked, this, &TSetOptn1::ListBox5Click);
    TabControl1->addTab(TabUsers, QStringLiteral("Users"));
}

void TSetOptn1::buildStyles() {
    TabStyles = new QWidget;
    auto* layout = new QVBoxLayout(TabStyles);
    layout->setContentsMargins(6, 6, 6, 6);
    ListBox1 = new QListWidget;
    ListBox1->addItems(Styles::names());
    layout->addWidget(ListBox1);
    connect(ListBox1, &QListWidget::itemClicked, this, &TSetOptn1::ListBox1Click);
    TabControl1->addTab(TabStyles, QStringLiteral("Styles"));
}

void TSetOptn1::buildEMail() {
    TabEMailOp = new QWidget;
    auto* layout = new QGridLayout(TabEMailOp);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(new QLabel(QStringLiteral("From EMail Address:")), 0, 0, 1, 2);
    Edit5 = new QLineEdit;
    layout->addWidget(Edit5, 1, 0, 1, 2);
    layout->addWidget(new QLabel(QStringLiteral("To EMail Addresses:")), 2, 0, 1, 2);
    for (int i = 0; i < 10; ++i) {
        ToEdits[static_cast<std::size_t>(i)] = new QLineEdit;
        layout->addWidget(ToEdits[static_cast<std::size_t>(i)], 3 + i / 2, i % 2);
    }
    CHKTOEMAIL = new QCheckBox(QStringLiteral("Automatically Fill To EMail Address with above Addresses"));
    layout->addWidget(CHKTOEMAIL, 8, 0, 1, 2);
    layout->setRowStretch(9, 1);
    connect(CHKTOEMAIL, &QCheckBox::toggled, this, &TSetOptn1::CHKTOEMAILChange);
    TabControl1->addTab(TabEMailOp, QStringLiteral("EMail"));
}

// --- Showing and layout ---

void TSetOptn1::showEvent(QShowEvent* event) {
    SecondaryWindow::showEvent(event);  // takes the main window's style
    FormShow();
}

void TSetOptn1::FormShow() {
    SaveBtn->move(kSaveX, SaveBtn->y());
    LoadListBox2();
    TabControl1->setCurrentWidget(TabGeneral);
    setColorBox(main_.FONT_COLOR);
    CHKBOLD->setChecked(main_.FONTBOLD_FLG);
    CHKITALIC->setChecked(main_.FONTITALIC_FLG);
    RDUSER1->setChecked(true);
    if (main_.BYPASSLIST_FLG) RDUSER2->setChecked(true);
    DataSet& options = main_.ClientDataSet2;
    if (!options.isEmpty()) {
        options.first();
        Edit5->setText(options.asString(QStringLiteral("FromEMail")));
        for (int i = 0; i < 10; ++i)
            ToEdits[static_cast<std::size_t>(i)]->setText(options.asString(QStringLiteral("ToEMail%1").arg(i + 1)));
        CHKTOEMAIL->setChecked(options.asBoolean(QStringLiteral("UseEMail")));
        CHKTOEMAILChange();
    }
    // Styles 26..29 are not offered; they keep their places so positions are numbers.
    for (int i = 26; i < ListBox1->count(); ++i) ListBox1->item(i)->setHidden(main_.MAC_FLG);
}

void TSetOptn1::resizeEvent(QResizeEvent* event) {
    SecondaryWindow::resizeEvent(event);
    FormResize();
}

void TSetOptn1::FormResize() {
    const int w = width();
    for (QLineEdit* e : {Edit1, Edit2}) e->resize(w - 180, e->height());
    ListBox3->resize(w - 80, ListBox3->height());
    for (QLineEdit* e : {Edit4, Edit6}) e->resize(w - 100, e->height());
    ListBox5->setGeometry(19, 0, w - 50, 80);  // centred within the tab's margins
    HelpBtn->move(w - HelpBtn->width() - 6, HelpBtn->y());
}

void TSetOptn1::TabControl1Change() {
    const bool users = TabControl1->currentWidget() == TabUsers;
    AddBtn->setVisible(users);
    DeleteBtn->setVisible(users);
    SaveBtn->move(users ? kSaveUsersX : kSaveX, SaveBtn->y());
}

bool TSetOptn1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (watched == Edit1) Edit1DblClick();
        if (watched == Edit2) Edit2DblClick();
    }
    if (watched == ListBox2 && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        deleteSelectedUser();
        return true;
    }
    return SecondaryWindow::eventFilter(watched, event);
}

// --- Pickers and changes that apply at once ---

void TSetOptn1::Edit1DblClick() {
    const QString folder = main_.dialogs().chooseFolder(this, QStringLiteral("Received Files Folder"), main_.SENDFILE_PATH);
    if (!folder.isEmpty()) Edit1->setText(folder);
}

void TSetOptn1::Edit2DblClick() {
    const QStringList files = main_.dialogs().openFiles(this, QStringLiteral("Notification Sound"),
                                                        QStringLiteral("Audio Files (*.wav *.mp3 *.mp4 *.wma)"),
                                                        main_.AUDFILE_PATH);
    if (!files.isEmpty()) Edit2->setText(files.first());
}

void TSetOptn1::setColorBox(QRgb color) {
    cmbColor_ = color;
    QPixmap swatch(16, 16);
    swatch.fill(QColor::fromRgba(color));
    CMBCOLOR->setIcon(swatch);
    CMBCOLOR->setText(QColor::fromRgba(color).name(QColor::HexRgb));
}

void TSetOptn1::CMBCOLORClick() {
    const QColor chosen = main_.dialogs().chooseColor(this, QStringLiteral("Font Color"), QColor::fromRgba(cmbColor_));
    if (chosen.isValid()) CMBCOLORChange(chosen.rgba());
}

void TSetOptn1::CMBCOLORChange(QRgb color) {
    setColorBox(color);
    main_.FONT_COLOR = color;
    main_.showUserColour();
}

void TSetOptn1::RDUSER1Click() { main_.BYPASSLIST_FLG = false; }

void TSetOptn1::RDUSER2Click() { main_.BYPASSLIST_FLG = true; }

void TSetOptn1::CHKTOEMAILChange() { main_.USETOEMAIL_FLG = CHKTOEMAIL->isChecked(); }

void TSetOptn1::ListBox1Click() {
    if (TabControl1->currentWidget() != TabStyles) return;
    const int index = ListBox1->currentRow();
    if (index < 0 || index >= ListBox1->count()) return;
    try {
        main_.SetStyle(index);
        Styles::show(this, main_.currentStyleBook());
    } catch (const std::exception&) {
        // A style that cannot be shown leaves both windows as they were.
    }
}

void TSetOptn1::HelpBtnClick() {
    main_.FRMOPTIONS_FLG = true;
    main_.app().showHelp(this);
}

// --- Save ---

void TSetOptn1::SaveBtnClick() {
    QWidget* tab = TabControl1->currentWidget();
    if (tab == TabStyles) {
        if (const QList<QListWidgetItem*> selected = ListBox1->selectedItems(); !selected.isEmpty())
            main_.STYLE_INDEX = ListBox1->row(selected.first());
        SaveOptions();
    } else if (tab == TabUsers) {
        if (ValidateUser()) SaveUser();
    } else if (saveSettings()) {
        SaveOptions();
    }
}

// Takes the General tab's entries into the state; false (and nothing changed) when
// the font size is not a whole number.
bool TSetOptn1::saveSettings() {
    const std::optional<int> size = fontSizeEntry(CMBSIZE->currentText());
    if (!size) {
        main_.dialogs().warning(this, QStringLiteral("Font Size must be a whole number greater than 0. "
                                                     "Nothing was saved."));
        CMBSIZE->setFocus();
        return false;
    }
    Edit1->setText(folderEntry(Edit1->text(), main_.FILE_DELIM));
    main_.SENDFILE_PATH = usableFolder(Edit1->text()) ? Edit1->text() : main_.FILES_PATH;
    main_.peers->TethMangr1->setStorageFolder(main_.SENDFILE_PATH);  // its free space decides what may come
    const QString sound = Edit2->text();
    main_.AUDFILE_PATH = QFileInfo(sound.trimmed()).isFile() ? sound : main_.ROOTPATH;
    main_.FONT_NAME = CMBFONT->currentText();
    main_.FONT_SIZE = *size;
    main_.FONTBOLD_FLG = CHKBOLD->isChecked();
    main_.FONTITALIC_FLG = CHKITALIC->isChecked();
    main_.FONT_COLOR = cmbColor_;
    main_.LOCAL_USER = Edit6->text();
    main_.REMOTE_USER = Edit4->text();
    return true;
}

bool TSetOptn1::SaveOptions() {
    DataSet& t = main_.ClientDataSet2;
    if (t.isEmpty()) {
        t.append();
    } else {
        t.first();
        t.edit();
    }
    t.setValue(QStringLiteral("LocalUser"), main_.LOCAL_USER);
    t.setValue(QStringLiteral("StrRemoteUser"), main_.REMOTE_USER);
    t.setValue(QStringLiteral("StyleIndx"), main_.STYLE_INDEX);
    t.setValue(QStringLiteral("SaveFileFldr"), main_.SENDFILE_PATH);
    t.setValue(QStringLiteral("SavAudioFile"), main_.AUDFILE_PATH);
    t.setValue(QStringLiteral("Font"), main_.FONT_NAME);
    t.setValue(QStringLiteral("FontSize"), main_.FONT_SIZE);
    t.setValue(QStringLiteral("FontBold"), main_.FONTBOLD_FLG);
    t.setValue(QStringLiteral("FontItalic"), main_.FONTITALIC_FLG);
    // Stored as a signed 32-bit value: opaque colours are negative.
    t.setValue(QStringLiteral("FontColor"), static_cast<qint64>(static_cast<qint32>(main_.FONT_COLOR)));
    t.setValue(QStringLiteral("LastUpdated"), dateTimeText(QDateTime::currentDateTime()));
    t.setValue(QStringLiteral("ByPassList"), main_.BYPASSLIST_FLG);
    t.setValue(QStringLiteral("FromEMail"), Edit5->text());
    for (int i = 0; i < 10; ++i)
        t.setValue(QStringLiteral("ToEMail%1").arg(i + 1), ToEdits[static_cast<std::size_t>(i)]->text());
    t.setValue(QStringLiteral("UseEMail"), CHKTOEMAIL->isChecked());
    t.post();
    bool written = true;
    try {
        t.saveToFile();
    } catch (const std::exception& e) {
        written = false;
        main_.dialogs().error(this, QStringLiteral("The options could not be saved; they stay in use until the "
                                                   "program ends and the next Save tries again.\n\n") +
                                        QString::fromUtf8(e.what()));
    }
    applyConversationFont();
    main_.SetGridColor();
    return written;
}

void TSetOptn1::applyConversationFont() {
    QFont font = main_.Memo1->font();
    font.setFamily(main_.FONT_NAME);
    if (main_.FONT_SIZE > 0) font.setPixelSize(main_.FONT_SIZE);
    font.setBold(main_.FONTBOLD_FLG);
    font.setItalic(main_.FONTITALIC_FLG);
    main_.Memo1->setFont(font);
    main_.showUserColour();
    main_.Memo1->viewport()->update();
}
