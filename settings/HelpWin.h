#pragma once

#include "app/SecondaryWindow.h"

class TVestrel1;

// The help window.
class THelpWin1 : public SecondaryWindow {
    Q_OBJECT
public:
    explicit THelpWin1(TVestrel1& main, QWidget* parent = nullptr);
};
