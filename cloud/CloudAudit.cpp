#include "cloud/CloudAudit.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "app/TextRules.h"
#include "app/VestrelM.h"
#include "cloud/CloudRules.h"
#include "cloud/CloudTab.h"
#include "messaging/ChatTab.h"
#include "messaging/FavoritesHistory.h"
#include "platform/dataset/DataSet.h"
#include "platform/ui/Dialogs.h"

CloudAudit::CloudAudit(TVestrel1& main, CloudTab& tab, QVBoxLayout* panel) : m_(main), tab_(tab) {
    ListBox7 = addList(panel, QStringLiteral("Received"), QStringLiteral("ListBox7"));
    ListBox8 = addList(panel, QStringLiteral("Sent"), QStringLiteral("ListBox8"));
    connect(ListBox7, &QListWidget::itemClicked, this, &CloudAudit::ListBox7Click);
    connect(ListBox8, &QListWidget::itemClicked, this, &CloudAudit::ListBox8Click);
}

QListWidget* CloudAudit::addList(QVBoxLayout* panel, const QString& heading, const QString& name) {
    auto* label = new QLabel(heading);
    auto* list = new QListWidget;
    list->setObjectName(name);
    list->setUniformItemSizes(true);
    list->installEventFilter(this);
    panel->addWidget(label);
    panel->addWidget(list, 1);
    return list;
}

bool CloudAudit::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        if (watched == ListBox7) ListBox7KeyDown();
        if (watched == ListBox8) ListBox8KeyDown();
    }
    return QObject::eventFilter(watched, event);
}

void CloudAudit::AddtoDrvHistoryFile(const QString& kind, const QString& fileName,
                                     const QString& fileDesc, const QString& filePath,
                                     const QString& extra) {
    const QString service = auditServiceName(m_.WKRDBTN);
    const QString sentRecv = kind == u"U" || kind == u"X" ? QStringLiteral("S")
                             : kind == u"D"               ? QStringLiteral("R")
                                                          : QString();
    DataSet& t = m_.ClientDataSet5;
    t.append();
    t.setValue(QStringLiteral("FileName"), fileName);
    t.setValue(QStringLiteral("FileDesc"), fileDesc);
    t.setValue(QStringLiteral("FilePath"), filePath);
    t.setValue(QStringLiteral("SentRecv"), sentRecv);
    t.setValue(QStringLiteral("SourceDst"), service);
    t.setValue(QStringLiteral("DateSentRecv"), FlopDate(QDateTime::currentDateTime()));
    t.setValue(QStringLiteral("Extra"), extra);
    t.setValue(QStringLiteral("UserID"), m_.LOCAL_USER);
    t.setValue(QStringLiteral("UserName"), m_.REMOTE_USER);
    t.setValue(QStringLiteral("DateCreated"), QDateTime::currentDateTime());
    t.post();
    t.saveToFile();
    LoadCloudHstListBoxes();
}

void CloudAudit::LoadCloudHstListBoxes() {
    ListBox7->clear();
    ListBox8->clear();
    DataSet& t = m_.ClientDataSet5;
    for (t.first(); !t.eof(); t.next()) {
        const QString text = cloudAuditText(
            t.asString(QStringLiteral("FileName")), t.asString(QStringLiteral("FileDesc")),
            t.asString(QStringLiteral("FilePath")), t.asString(QStringLiteral("SourceDst")));
        const QString id = QString::number(t.asLargeInt(QStringLiteral("ID")));
        const QString sentRecv = t.asString(QStringLiteral("SentRecv"));
        if (sentRecv == u"R") AddtoListBox7(text, id);
        if (sentRecv == u"S") AddtoListBox8(text, id);
    }
}

namespace {

void appendLine(QListWidget* list, const QString& text, const QString& id) {
    auto* item = new QListWidgetItem(text + QStringLiteral(" - ") + id, list);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
}

}  // namespace

void CloudAudit::AddtoListBox7(const QString& text, const QString& id) {
    appendLine(ListBox7, text, id);
}

void CloudAudit::AddtoListBox8(const QString& text, const QString& id) {
    appendLine(ListBox8, text, id);
}

void CloudAudit::ListBox7Click() { showRow(ListBox7, true); }

void CloudAudit::ListBox8Click() { showRow(ListBox8, false); }

void CloudAudit::showRow(QListWidget* list, bool received) {
    if (!hasHighlightedRow(list)) return;
    const AuditLineParts parts = splitAuditLine(list->currentItem()->text());
    if (!parts.hasName) return;
    tab_.FileName->setText(parts.name);
    if (!parts.hasCreated) return;
    tab_.Created->setText(parts.created);
    const QString path = received ? parts.path.trimmed() : parts.path;
    if (!QFileInfo(path).isFile()) return;
    QImage picture;
    if (picture.load(path)) {
        tab_.setImage3(picture);
    } else if (received) {
        m_.setWindowTitle(path);
    } else {
        m_.dialogs().warning(&m_, QStringLiteral("%1 cannot be shown as a picture.").arg(path));
    }
}

void CloudAudit::ListBox7KeyDown() {
    deleteTickedRecordLines(m_, ListBox7, m_.ClientDataSet5, [this] { LoadCloudHstListBoxes(); });
}

void CloudAudit::ListBox8KeyDown() {
    deleteTickedRecordLines(m_, ListBox8, m_.ClientDataSet5, [this] { LoadCloudHstListBoxes(); });
}
