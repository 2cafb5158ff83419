#include "app/HelpWin.h"

#include <QEvent>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <array>
#include <cmath>
#include <stdexcept>

#include "app/TabPage.h"
#include "app/VestrelM.h"

namespace {

struct Topic {
    const char* entry;
    int first;
    int last;
};

constexpr std::array<Topic, THelpWin1::TopicCount> kTopics = {{{"Chat / Send Files", 0, 60},
                                                               {"ThumbNails", 61, 67},
                                                               {"Favorites", 68, 74},
                                                               {"History", 75, 82},
                                                               {"Cloud", 83, 93},
                                                               {"Email", 94, 120},
                                                               {"Options", 121, 149},
                                                               {"About", 150, 165}}};

int roundHalfEven(double v) { return static_cast<int>(std::nearbyint(v)); }

}  // namespace

const QStringList& helpLines() {
    static const QStringList lines = [] {
        QFile file(QStringLiteral(":/help/HelpText.txt"));
        if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("the help text is missing from the program");
        QStringList all = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        if (!all.isEmpty() && all.last().isEmpty()) all.removeLast();  // the file's final line break
        return all;
    }();
    return lines;
}

std::pair<int, int> helpTopicLines(int n) {
    const Topic& t = kTopics.at(static_cast<std::size_t>(n - 1));
    return {t.first, t.last};
}

THelpWin1::THelpWin1(TVestrel1& main, QWidget* parent)
    : SecondaryWindow(QStringLiteral("Vestrel Help"), 407, 467, parent), main_(main) {
    Memo1 = new QTextEdit(this);
    Memo1->setReadOnly(true);
    Memo1->viewport()->installEventFilter(this);
    QWidget* toolBar = layOutWithToolBar(Memo1);
    PreviousBtn = new QPushButton(QStringLiteral("Previous"), toolBar);
    PreviousBtn->setGeometry(14, 9, 80, 22);
    NextBtn = new QPushButton(QStringLiteral("Next"), toolBar);
    NextBtn->setGeometry(112, 9, 80, 22);
    ContentBtn = new QPushButton(QStringLiteral("Contents"), toolBar);
    ContentBtn->setGeometry(208, 9, 97, 22);
    ListBox1 = new QListWidget(Memo1);
    ListBox1->setGeometry(0, 0, 131, 161);
    for (const Topic& t : kTopics) ListBox1->addItem(QString::fromLatin1(t.entry));
    ListBox1->hide();

    connect(PreviousBtn, &QPushButton::clicked, this, &THelpWin1::PreviousBtnClick);
    connect(NextBtn, &QPushButton::clicked, this, &THelpWin1::NextBtnClick);
    connect(ContentBtn, &QPushButton::clicked, this, &THelpWin1::ContentBtnClick);
    connect(ListBox1, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { ListBox1ItemClick(ListBox1->row(item)); });

    // FormCreate
    main_.HELPWIN_FLG = true;
    move(main_.pos());
    ListBox1->setCurrentRow(0);
}

void THelpWin1::SetHelp(int n) {
    Memo1->clear();
    if (n < 1 || n > TopicCount) return;
    const auto [first, last] = helpTopicLines(n);
    const QStringList& lines = helpLines();
    Memo1->setPlainText(lines.mid(first, last - first + 1).join(QLatin1Char('\n')));
    // Centre every line.
    QTextCursor all(Memo1->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    all.mergeBlockFormat(centred);
}

void THelpWin1::SetHelpIndex() {
    const QList<QWidget*> tabs = {main_.TabChat, main_.TabThumbs, main_.TabFavorites,
                                  main_.TabHistory, main_.TabCloud, main_.TabEMail};
    int n = static_cast<int>(tabs.indexOf(main_.TabControl1->currentWidget())) + 1;
    if (main_.FRMOPTIONS_FLG) n = 7;
    main_.FRMOPTIONS_FLG = false;
    SetHelp(n);
}

void THelpWin1::showEvent(QShowEvent* event) {
    SecondaryWindow::showEvent(event);  // takes the main window's style
    FormShow();
}

void THelpWin1::FormShow() {
    leftSinceShown_ = false;
    SetHelpIndex();
    // The main window passes through its chat tab and back, so its tab handling runs.
    QWidget* active = main_.TabControl1->currentWidget();
    main_.TabControl1->setCurrentWidget(main_.TabChat);
    main_.TabControl1->setCurrentWidget(active);
}

void THelpWin1::changeEvent(QEvent* event) {
    SecondaryWindow::changeEvent(event);
    if (event->type() != QEvent::ActivationChange || !main_.MAC_FLG) return;
    if (!isActiveWindow()) {
        leftSinceShown_ = true;
    } else if (leftSinceShown_) {
        SetHelpIndex();
    }
}

void THelpWin1::ListBox1ItemClick(int index) {
    // About shows the version history; there is no page to open.
    if (index >= 0) SetHelp(index + 1);
}

void THelpWin1::NextBtnClick() {
    const int i = ListBox1->currentRow();
    if (i < 0 || i >= ListBox1->count() - 1) return;
    ListBox1->setCurrentRow(i + 1);
    SetHelp(i + 2);
}

void THelpWin1::PreviousBtnClick() {
    const int i = ListBox1->currentRow();
    if (i <= 0) return;
    ListBox1->setCurrentRow(i - 1);
    SetHelp(i);
}

void THelpWin1::ContentBtnClick() {
    const bool show = !ListBox1->isVisible();
    ListBox1->setVisible(show);
    if (show) ListBox1->raise();
    ContentBtn->setText(show ? QStringLiteral("No Contents") : QStringLiteral("Contents"));
}

void THelpWin1::Memo1DblClick() {
    QFont font = Memo1->font();
    font.setPointSizeF(font.pointSizeF() + 1);
    Memo1->setFont(font);
}

bool THelpWin1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Memo1->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        Memo1DblClick();
        return true;
    }
    return SecondaryWindow::eventFilter(watched, event);
}

void THelpWin1::resizeEvent(QResizeEvent* event) {
    SecondaryWindow::resizeEvent(event);
    FormResize();
}

void THelpWin1::FormResize() {
    const int w = width();
    ContentBtn->move(w - ContentBtn->width() - 30, ContentBtn->y());
    NextBtn->move(roundHalfEven(w / 2.15) - roundHalfEven(NextBtn->width() / 2.1), NextBtn->y());
}
