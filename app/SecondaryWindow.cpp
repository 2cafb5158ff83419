#include "app/SecondaryWindow.h"

#include "app/Styles.h"
#include "app/TabPage.h"

SecondaryWindow::SecondaryWindow(const QString& caption, int width, int height, QWidget* parent) : QDialog(parent) {
    setWindowTitle(caption);
    resize(width, height);
}

void SecondaryWindow::showEvent(QShowEvent* event) {
    if (styleSource_) Styles::show(this, styleSource_());
    QDialog::showEvent(event);
}

QWidget* SecondaryWindow::layOutWithToolBar(QWidget* body) { return layOutToolBarAbove(this, body); }
