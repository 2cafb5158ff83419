#pragma once

#include <QDialog>
#include <functional>

// A window of its own beside the main window, with a fixed caption and client size.
class SecondaryWindow : public QDialog {
    Q_OBJECT
public:
    SecondaryWindow(const QString& caption, int width, int height, QWidget* parent = nullptr);

    // Each time the window is shown it takes the style number this gives (none: it
    // keeps its look).
    void setStyleSource(std::function<int()> styleNumber) { styleSource_ = std::move(styleNumber); }

protected:
    void showEvent(QShowEvent* event) override;
    // Lays the window out as a tool bar 40 high across the top (its buttons are placed
    // by hand) with body filling the rest; returns the tool bar.
    QWidget* layOutWithToolBar(QWidget* body);

private:
    std::function<int()> styleSource_;
};
