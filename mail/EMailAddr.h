#pragma once

#include "app/SecondaryWindow.h"

// The address book window.
class TEMailAddr1 : public SecondaryWindow {
    Q_OBJECT
public:
    explicit TEMailAddr1(QWidget* parent = nullptr);
};
