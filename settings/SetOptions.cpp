#include "settings/SetOptions.h"

TSetOptn1::TSetOptn1(QWidget* parent) : SecondaryWindow(QStringLiteral("Vestrel"), 357, 563, parent) {}
