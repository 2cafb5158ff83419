#include "app/SecondaryWindow.h"

SecondaryWindow::SecondaryWindow(const QString& caption, int width, int height, QWidget* parent) : QDialog(parent) {
    setWindowTitle(caption);
    resize(width, height);
}
