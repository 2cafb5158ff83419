#pragma once

#include "app/SecondaryWindow.h"

// The photo window: one picture, scaled to fit.
class TPhotoFm1 : public SecondaryWindow {
    Q_OBJECT
public:
    explicit TPhotoFm1(QWidget* parent = nullptr);
};
