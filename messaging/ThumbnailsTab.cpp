#include "messaging/ThumbnailsTab.h"

#include <QEvent>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/PhotoFm.h"
#include "app/TabPage.h"
#include "app/VestrelApp.h"
#include "app/VestrelM.h"
#include "messaging/ChatTab.h"
#include "messaging/FavoritesHistory.h"
#include "messaging/FileLoading.h"
#include "messaging/FileRules.h"
#include "messaging/PictureBox.h"
#include "messaging/ReportErrors.h"
#include "platform/ui/Dialogs.h"

namespace {

constexpr int kColumns = 5;
constexpr int kThumbSize = 75;
constexpr int kItemHeight = 102;

}  // namespace

ThumbnailsTab::ThumbnailsTab(TVestrel1& main) : m_(main) {
    ListBox4 = new QListWidget(m_.TabThumbs->body());
    ListBox4->setObjectName(QStringLiteral("ListBox4"));
    ListBox4->setViewMode(QListView::IconMode);
    ListBox4->setMovement(QListView::Static);
    ListBox4->setResizeMode(QListView::Adjust);
    ListBox4->setIconSize(QSize(kThumbSize, kThumbSize));
    ListBox4->setWordWrap(true);
    ListBox4->viewport()->installEventFilter(this);
    auto* layout = new QVBoxLayout(m_.TabThumbs->body());
    layout->setContentsMargins(6, 2, 6, 2);
    layout->addWidget(ListBox4);
    connect(ListBox4, &QListWidget::itemDoubleClicked, this, &ThumbnailsTab::ListBox4DblClick);

    Button12 = new QPushButton(QStringLiteral("Delete All"), m_.TabThumbs);
    Button12->setToolTip(QStringLiteral("Delete all History"));
    Button13 = new QPushButton(QStringLiteral("Save"), m_.TabThumbs);
    Button13->setToolTip(QStringLiteral("Save ThumbNail to Folder set in Options"));
    m_.TabThumbs->toolsLeft()->addWidget(Button12);
    m_.TabThumbs->toolsLeft()->addWidget(Button13);
    connect(Button12, &QPushButton::clicked, m_.chatTab.get(), &ChatTab::ClrAllBtnClick);
    connect(Button13, &QPushButton::clicked, this, &ThumbnailsTab::SaveBtnClick);
}

bool ThumbnailsTab::eventFilter(QObject* watched, QEvent* event) {
    // Five thumbnails to a row, whatever the width.
    if (watched == ListBox4->viewport() && event->type() == QEvent::Resize) {
        const int width = ListBox4->viewport()->width();
        ListBox4->setGridSize(QSize(std::max(kThumbSize + 8, width / kColumns - 1), kItemHeight));
    }
    return QObject::eventFilter(watched, event);
}

void ThumbnailsTab::AddThumbNail(const QString& name) {
    const PictureBox& preview = *m_.chatTab->Image1;
    const QImage& picture = preview.picture();
    if (picture.width() == 0 || picture.height() == 0) return;
    const QPixmap thumb = QPixmap::fromImage(
        picture.scaled(kThumbSize, kThumbSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto* item = new QListWidgetItem(QIcon(thumb), name, ListBox4);
    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
    item->setData(PictureRole, picture);
    item->setData(NameRole, name);
    item->setData(TagRole, preview.tagText());
    item->setToolTip(name);
}

void ThumbnailsTab::clear() { ListBox4->clear(); }

void ThumbnailsTab::ListBox4DblClick() {
    if (!hasHighlightedRow(ListBox4)) return;
    const QListWidgetItem* item = ListBox4->currentItem();
    const QImage picture = item->data(PictureRole).value<QImage>();
    m_.chatTab->Image1->setPicture(picture);
    TPhotoFm1& photo = *m_.app().PhotoFm1;
    const QString name = item->data(NameRole).toString();
    if (name.isEmpty()) {
        photo.setPicture(picture);
    } else {
        photo.showPicture(picture, name);
    }
}

void ThumbnailsTab::SaveBtnClick() {
    if (!hasHighlightedRow(ListBox4)) return;
    runReporting(m_.dialogs(), &m_, [&] {
        const QListWidgetItem* item = ListBox4->currentItem();
        const QString tag = item->data(TagRole).toString();
        const QString chosen = m_.dialogs().saveFile(
            &m_, QStringLiteral("Save ThumbNail to Folder set in Options"),
            QStringLiteral("Jpg (*.jpg);;Jpeg (*.jpeg);;Png (*.png)"), m_.SENDFILE_PATH + tag);
        if (chosen.isEmpty()) return;
        savePicture(item->data(PictureRole).value<QImage>(),
                    withPictureExtension(chosen, QStringLiteral("jpg")));
        if (const auto parts = splitTagText(tag)) {
            m_.WKFILENAME = parts->first;
            m_.WKREMOTE_USER = parts->second;
        }
        m_.favHistory->AddToHistoryFile(QStringLiteral("R"));
    });
}
