#include "app/TabPage.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

QWidget* layOutToolBarAbove(QWidget* owner, QWidget* body) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* toolBar = new QWidget(owner);
    toolBar->setObjectName(QStringLiteral("ToolBar"));
    toolBar->setFixedHeight(40);
    layout->addWidget(toolBar);
    layout->addWidget(body, 1);
    return toolBar;
}

TabPage::TabPage(QWidget* parent) : QWidget(parent) {
    body_ = new QWidget(this);
    QWidget* toolBar = layOutToolBarAbove(this, body_);
    auto* tools = new QHBoxLayout(toolBar);
    tools->setContentsMargins(6, 4, 6, 4);
    toolsLeft_ = new QHBoxLayout;
    toolsRight_ = new QHBoxLayout;
    tools->addLayout(toolsLeft_);
    tools->addStretch(1);
    tools->addLayout(toolsRight_);
}
