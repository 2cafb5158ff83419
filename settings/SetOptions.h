#pragma once

#include "app/SecondaryWindow.h"

// The options window.
class TSetOptn1 : public SecondaryWindow {
    Q_OBJECT
public:
    explicit TSetOptn1(QWidget* parent = nullptr);
};
