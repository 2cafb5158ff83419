#include "messaging/FavoritesHistory.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/PhotoFm.h"
#include "app/TabPage.h"
#include "app/TextRules.h"
#include "app/VestrelApp.h"
#include "app/VestrelM.h"
#include "messaging/ChatTab.h"
#include "messaging/FileOpening.h"
#include "messaging/FileRules.h"
#include "messaging/PictureBox.h"
#include "messaging/ReportErrors.h"
#include "platform/dataset/DataSet.h"
#include "platform/ui/Dialogs.h"

namespace {

QString favoriteLineOf(const DataSet& t) {
    return favoriteLine(
        t.asString(QStringLiteral("FileName")), t.asString(QStringLiteral("FilePath")),
        t.asString(QStringLiteral("DateCreated")), t.asLargeInt(QStringLiteral("ID")));
}

QString historyLineOf(const DataSet& t) {
    return historyLine(
        t.asString(QStringLiteral("FileName")), t.asString(QStringLiteral("FilePath")),
        t.asString(QStringLiteral("SentRecvd")), t.asString(QStringLiteral("RemoteUser")),
        t.asString(QStringLiteral("DateCreated")), t.asLargeInt(QStringLiteral("ID")));
}

void appendLine(QListWidget* list, const QString& text, const QString& path) {
    auto* item = new QListWidgetItem(text, list);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    item->setData(FavoritesHistory::PathRole, path);
}

// Rebuilds a list from every row of its table, in the table's order, drawing once.
void rebuild(QListWidget* list, DataSet& table, QString (*lineOf)(const DataSet&)) {
    list->setUpdatesEnabled(false);
    list->clear();
    for (table.first(); !table.eof(); table.next()) {
        appendLine(list, lineOf(table), table.asString(QStringLiteral("FilePath")));
    }
    list->setUpdatesEnabled(true);
    list->update();
}

}  // namespace

FavoritesHistory::FavoritesHistory(TVestrel1& main) : m_(main) {
    ListBox5 = buildList(m_.TabFavorites->body(), QStringLiteral("ListBox5"));
    ListBox6 = buildList(m_.TabHistory->body(), QStringLiteral("ListBox6"));
    connect(ListBox5, &QListWidget::itemDoubleClicked, this, &FavoritesHistory::ListBox5DblClick);
    connect(ListBox6, &QListWidget::itemDoubleClicked, this, &FavoritesHistory::ListBox6DblClick);

    Button14 = new QPushButton(QStringLiteral("Delete All"), m_.TabFavorites);
    Button16 = new QPushButton(QStringLiteral("Delete All"), m_.TabHistory);
    m_.TabFavorites->toolsLeft()->addWidget(Button14);
    m_.TabHistory->toolsLeft()->addWidget(Button16);
    connect(Button14, &QPushButton::clicked, m_.chatTab.get(), &ChatTab::ClrAllBtnClick);
    connect(Button16, &QPushButton::clicked, m_.chatTab.get(), &ChatTab::ClrAllBtnClick);
}

QListWidget* FavoritesHistory::buildList(QWidget* body, const QString& name) {
    auto* list = new QListWidget(body);
    list->setObjectName(name);
    list->setUniformItemSizes(true);
    list->installEventFilter(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(6, 2, 6, 2);
    layout->addWidget(list);
    return list;
}

bool FavoritesHistory::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        if (watched == ListBox5) ListBox5KeyDown();
        if (watched == ListBox6) ListBox6KeyDown();
    }
    return QObject::eventFilter(watched, event);
}

// --- Writers ---

void FavoritesHistory::AddToFavoritesFile() {
    DataSet& t = m_.ClientDataSet3;
    t.append();
    t.setValue(QStringLiteral("FileName"), fileNamePart(m_.WKFILENAME3));
    t.setValue(QStringLiteral("FilePath"), m_.WKFILENAME3);
    t.setValue(QStringLiteral("DateCreated"), dateTimeText(QDateTime::currentDateTime()));
    t.post();
    t.saveToFile();
}

void FavoritesHistory::appendFavoriteLine() {
    const DataSet& t = m_.ClientDataSet3;
    appendLine(ListBox5, favoriteLineOf(t), t.asString(QStringLiteral("FilePath")));
}

void FavoritesHistory::AddToHistoryFile(const QString& kind) {
    if (kind == QStringLiteral("R")) m_.WKFILENAME = m_.SENDFILE_PATH + fileNamePart(m_.WKFILENAME);
    DataSet& t = m_.ClientDataSet4;
    t.append();
    t.setValue(QStringLiteral("FileName"), fileNamePart(m_.WKFILENAME));
    t.setValue(QStringLiteral("FilePath"), m_.WKFILENAME);
    t.setValue(QStringLiteral("SentRecvd"), kind);
    t.setValue(QStringLiteral("RemoteUser"), m_.WKREMOTE_USER);
    t.setValue(QStringLiteral("DateCreated"), dateTimeText(QDateTime::currentDateTime()));
    t.post();
    t.saveToFile();
    appendLine(ListBox6, historyLineOf(t), t.asString(QStringLiteral("FilePath")));
}

void FavoritesHistory::addSavedPictureToHistory(const QString& tagText) {
    if (const auto tag = splitTagText(tagText)) {
        m_.WKFILENAME = tag->first;
        m_.WKREMOTE_USER = tag->second;
    }
    AddToHistoryFile(QStringLiteral("R"));
}

void FavoritesHistory::LoadFavorites() { rebuild(ListBox5, m_.ClientDataSet3, favoriteLineOf); }

void FavoritesHistory::LoadHistory() { rebuild(ListBox6, m_.ClientDataSet4, historyLineOf); }

void FavoritesHistory::deleteAllFavorites() {
    m_.ClientDataSet3.emptyDataSet();
    ListBox5->clear();
}

void FavoritesHistory::deleteAllHistory() {
    m_.ClientDataSet4.emptyDataSet();
    ListBox6->clear();
}

// --- Handlers ---

void FavoritesHistory::ListBox5DblClick() {
    if (!hasHighlightedRow(ListBox5)) return;
    runReporting(m_.dialogs(), &m_,
                 [&] { m_.fileOpening->open(ListBox5->currentItem()->data(PathRole).toString()); });
}

void FavoritesHistory::ListBox6DblClick() {
    if (!hasHighlightedRow(ListBox6)) return;
    runReporting(m_.dialogs(), &m_, [&] {
        const QString path = ListBox6->currentItem()->data(PathRole).toString();
        m_.fileOpening->open(path);
        if (m_.IMAGEFILE_FLG) m_.app().PhotoFm1->showPicture(m_.chatTab->Image1->picture(), path);
    });
}

void deleteTickedRecordLines(TVestrel1& m_, QListWidget* list, DataSet& table,
                             const std::function<void()>& rebuildList) {
    if (!hasHighlightedRow(list)) return;
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem* item = list->item(row);
        if (item->checkState() != Qt::Checked) continue;
        const QString line = item->text();
        // No ends the walk: rows deleted so far stay listed until the next rebuild.
        if (!m_.dialogs().askYesNo(
                &m_, QStringLiteral("Do You Want to Delete - ") + line + QStringLiteral(" ?")))
            return;
        const std::optional<qint64> id = recordLineId(line);
        if (id && table.locate(QStringLiteral("ID"), *id)) table.deleteRecord();
    }
    rebuildList();
}

void FavoritesHistory::ListBox5KeyDown() {
    deleteTickedRecordLines(m_, ListBox5, m_.ClientDataSet3, [this] { LoadFavorites(); });
}

void FavoritesHistory::ListBox6KeyDown() {
    deleteTickedRecordLines(m_, ListBox6, m_.ClientDataSet4, [this] { LoadHistory(); });
}
