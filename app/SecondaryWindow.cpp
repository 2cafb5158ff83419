#include "app/SecondaryWindow.h"

#include <QVBoxLayout>

#include "app/Styles.h"

SecondaryWindow::SecondaryWindow(const QString& caption, int width, int height, QWidget* parent) : QDialog(parent) {
    setWindowTitle(caption);
    resize(width, height);
}

void SecondaryWindow::showEvent(QShowEvent* event) {
    if (styleSource_) Styles::show(this, styleSource_());
    QDialog::showEvent(event);
}

QWidget* SecondaryWindow::layOutWithToolBar(QWidget* body) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* toolBar = new QWidget(this);
    toolBar->setObjectName(QStringLiteral("ToolBar"));
    toolBar->setFixedHeight(40);
    layout->addWidget(toolBar);
    layout->addWidget(body, 1);
    return toolBar;
}
