#include "app/PhotoFm.h"

TPhotoFm1::TPhotoFm1(QWidget* parent) : SecondaryWindow(QStringLiteral("Photo"), 677, 532, parent) {}
