#pragma once

#include "app/SecondaryWindow.h"

// The e-mail account setup window.
class TEMailSet1 : public SecondaryWindow {
    Q_OBJECT
public:
    explicit TEMailSet1(QWidget* parent = nullptr);
};
