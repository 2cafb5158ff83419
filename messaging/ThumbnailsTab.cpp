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
#include "messaging/PictureBox.h"
#include "messaging/ReportErrors.h"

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
    if (picture.isNull()) return;
    const QPixmap thumb = QPixmap::fromImage(
        picture.scaled(kThumbSize, kThumbSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto* item = new QListWidgetItem(QIcon(thumb), name, ListBox4);
    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
    item->setData(PictureRole, picture);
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
    const QString name = item->text();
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
        const QString path = m_.chatTab->savePictureAs(
            item->data(PictureRole).value<QImage>(),
            QStringLiteral("Save ThumbNail to Folder set in Options"), tag);
        if (!path.isEmpty()) m_.favHistory->addSavedPictureToHistory(tag);
    });
}
