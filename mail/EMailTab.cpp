#include "mail/EMailTab.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>

#include "app/TabPage.h"
#include "app/VestrelM.h"
#include "mail/EMailLayout.h"

EMailTab::EMailTab(TVestrel1& main) : QObject(&main), main_(main) {
    TabPage* tab = main.TabEMail;
    EMRecvBtn = toolButton(QStringLiteral("Receive"), QStringLiteral("Receive EMail"), 70);
    EMSendBtn = toolButton(QStringLiteral("New"), QStringLiteral("Send EMail"), 50);
    EMReplyBtn = toolButton(QStringLiteral("Reply"), QStringLiteral("Reply to EMail"), 60);
    EMFrwdBtn = toolButton(QStringLiteral("Forward"), QStringLiteral("Forward EMail"), 75);
    EMAddress = toolButton(QStringLiteral("Addresses"), QStringLiteral("EMail Address Book"), 85);
    tab->toolsLeft()->addStretch(1);

    auto* body = new QHBoxLayout(tab->body());
    body->setContentsMargins(0, 0, 0, 0);
    Splitter5 = new QSplitter(Qt::Horizontal, tab->body());
    Splitter5->setObjectName(QStringLiteral("Splitter5"));
    Splitter5->setHandleWidth(8);
    Splitter5->setChildrenCollapsible(false);
    body->addWidget(Splitter5);

    StringGrid4 = new QTableWidget(0, 3, Splitter5);
    StringGrid4->setObjectName(QStringLiteral("StringGrid4"));
    StringGrid4->setHorizontalHeaderLabels({QStringLiteral("Date"), QStringLiteral("From EMail"), QStringLiteral("Subject")});
    // The date takes what its text needs (measured once: fitting to contents would measure
    // every row again at each new row); sender and subject share the rest.
    StringGrid4->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    StringGrid4->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Interactive);
    StringGrid4->setColumnWidth(0, StringGrid4->fontMetrics().horizontalAdvance(QStringLiteral("00 May 0000 00:00:00")) + 16);
    StringGrid4->verticalHeader()->hide();
    StringGrid4->setWordWrap(false);
    StringGrid4->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StringGrid4->setSelectionBehavior(QAbstractItemView::SelectRows);
    StringGrid4->setSelectionMode(QAbstractItemView::SingleSelection);
    StringGrid4->setMinimumWidth(20);

    Panel7 = new QWidget(Splitter5);
    Panel7->setObjectName(QStringLiteral("Panel7"));
    Panel7->setMinimumWidth(20);
    Splitter5->addWidget(StringGrid4);
    Splitter5->addWidget(Panel7);
    Splitter5->setStretchFactor(1, 1);
    Splitter5->setSizes({350, 538});

    fieldLabel(QStringLiteral("From EMail Address:"), 0, 3, 110, 25);
    Edit15 = panelEdit(6);
    fieldLabel(QStringLiteral("To EMail Address:"), 0, 33, 110, 20);
    Edit18 = panelEdit(33);
    fieldLabel(QStringLiteral("Cc:"), 0, 60, 110, 20);
    Edit16 = panelEdit(59);
    fieldLabel(QStringLiteral("Subject:"), 0, 86, 110, 18);
    Edit17 = panelEdit(85);
    fieldLabel(QStringLiteral("Messages:"), 0, 112, 110, 18);
    Memo4 = new QPlainTextEdit(Panel7);
    Memo4->setObjectName(QStringLiteral("Memo4"));
    Memo4->setGeometry(112, 112, 202, 187);

    ViewBtn = panelButton(QStringLiteral("View"), QStringLiteral("View EMail Message in Web Browser"), 5, 136, 48);
    DellMsgBtn = panelButton(QStringLiteral("Delete"), QStringLiteral("Delete Selected EMail Message"), 58, 136, 50);
    AniIndicator1 = new QProgressBar(Panel7);
    AniIndicator1->setGeometry(34, 178, 50, 50);
    AniIndicator1->setTextVisible(false);
    AniIndicator1->hide();

    Label25 = fieldLabel(QStringLiteral(" - Receive Mode - "), 2, 242, 109, 39);
    Label25->setAlignment(Qt::AlignCenter);
    Label25->setWordWrap(true);
    Label20 = fieldLabel(QStringLiteral("Attachments:"), -2, 302, 110, EMailLayout::ListLabelHeight);
    ListBox9 = new QListWidget(Panel7);
    ListBox9->setObjectName(QStringLiteral("ListBox9"));
    ListBox9->setGeometry(112, 302, 200, EMailLayout::ListHeight);
    AttachBtn = panelButton(QStringLiteral("Add"), QString(), 36, 324, 60);
    SaveAttBtn = panelButton(QStringLiteral("Save"), QString(), 2, 350, 54);
    DellAttBtn = panelButton(QStringLiteral("Delete"), QString(), 56, 350, 56);
    for (QPushButton* button : {AttachBtn, SaveAttBtn, DellAttBtn}) button->setEnabled(false);

    Label24 = new QLabel(Panel7);
    Label24->setObjectName(QStringLiteral("Label24"));
    Label24->setGeometry(114, 398, 199, EMailLayout::DateHeight);
    Label24->setAlignment(Qt::AlignCenter);
    Label24->hide();
    Label8 = fieldLabel(QStringLiteral("Zip File Attachment:"), 2, 411, 109, 38);
    Edit20 = new QLineEdit(Panel7);
    Edit20->setObjectName(QStringLiteral("Edit20"));
    Edit20->setGeometry(112, 416, 335, EMailLayout::ZipFieldHeight);
    CHKZIP = new QCheckBox(QStringLiteral("Zip Files on List in Zip File Above:"), Panel7);
    CHKZIP->setObjectName(QStringLiteral("CHKZIP"));
    CHKZIP->setGeometry(112, 436, 255, 24);
}

QPushButton* EMailTab::toolButton(const QString& text, const QString& hint, int width) {
    auto* button = new QPushButton(text, main_.TabEMail);
    button->setToolTip(hint);
    button->setFixedSize(width, 22);
    main_.TabEMail->toolsLeft()->addWidget(button);
    return button;
}

QLabel* EMailTab::fieldLabel(const QString& text, int x, int y, int width, int height) {
    auto* label = new QLabel(text, Panel7);
    label->setGeometry(x, y, width, height);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The design's narrow label column: a smaller font, and a second line where the text needs it.
    QFont font = label->font();
    font.setPixelSize(11);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

QPushButton* EMailTab::panelButton(const QString& text, const QString& hint, int x, int y, int width) {
    auto* button = new QPushButton(text, Panel7);
    button->setToolTip(hint);
    button->setGeometry(x, y, width, 20);
    return button;
}

QLineEdit* EMailTab::panelEdit(int y) {
    auto* edit = new QLineEdit(Panel7);
    edit->setGeometry(112, y, 200, 22);
    return edit;
}

void EMailTab::ResizeEMail() {
    const EMailPanelLayout l = EMailLayout::forPanel(Panel7->width(), Panel7->height());
    for (QLineEdit* edit : {Edit15, Edit18, Edit16, Edit17, Edit20}) edit->resize(l.editWidth, edit->height());
    Memo4->setGeometry(Memo4->x(), l.memoTop, l.editWidth, l.memoHeight);
    ListBox9->setGeometry(ListBox9->x(), l.listTop, l.editWidth, ListBox9->height());
    Label20->move(Label20->x(), l.listTop);
    Label24->move(Label24->x(), l.dateTop);
    Edit20->move(Edit20->x(), l.zipFieldTop);
    Label8->move(Label8->x(), l.zipCaptionTop);
    CHKZIP->move(CHKZIP->x(), l.zipBoxTop);
    Label25->move(Label25->x(), l.modeTop);
    AttachBtn->move(AttachBtn->x(), l.addButtonTop);
    for (QPushButton* button : {SaveAttBtn, DellAttBtn})
        button->move(button->x(), l.addButtonTop + EMailLayout::SaveButtonsBelowAdd);
}

void EMailTab::startBusy() {
    Panel7->setCursor(Qt::WaitCursor);
    StringGrid4->setCursor(Qt::WaitCursor);
    AniIndicator1->setRange(0, 0);
    AniIndicator1->show();
}

void EMailTab::stopBusy() {
    Panel7->unsetCursor();
    StringGrid4->unsetCursor();
    AniIndicator1->hide();
}
