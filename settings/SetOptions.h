#pragma once

#include "app/SecondaryWindow.h"

class QListWidget;

// The options window.
class TSetOptn1 : public SecondaryWindow {
    Q_OBJECT
public:
    explicit TSetOptn1(QWidget* parent = nullptr);

    QListWidget* ListBox5;  // the copies found on the LAN
};
