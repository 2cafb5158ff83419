#pragma once

#include <QDialog>

// A window of its own beside the main window, with a fixed caption and client size.
class SecondaryWindow : public QDialog {
    Q_OBJECT
public:
    SecondaryWindow(const QString& caption, int width, int height, QWidget* parent = nullptr);
};
