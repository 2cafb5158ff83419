#include "app/PhotoFm.h"

#include <QVBoxLayout>

#include "messaging/PictureBox.h"

TPhotoFm1::TPhotoFm1(QWidget* parent) : SecondaryWindow(QStringLiteral("Photo"), 677, 532, parent) {
    Image1 = new PictureBox(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Image1);
}

void TPhotoFm1::setPicture(const QImage& picture) { Image1->setPicture(picture); }

void TPhotoFm1::showPicture(const QImage& picture, const QString& caption) {
    setPicture(picture);
    setWindowTitle(caption);
    show();
    raise();
}
