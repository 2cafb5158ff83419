#include "settings/SetOptions.h"

#include <QListWidget>
#include <QVBoxLayout>

TSetOptn1::TSetOptn1(QWidget* parent) : SecondaryWindow(QStringLiteral("Vestrel"), 357, 563, parent) {
    ListBox5 = new QListWidget(this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ListBox5);
}
