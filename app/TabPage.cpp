#include "app/TabPage.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

TabPage::TabPage(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* toolBar = new QWidget(this);
    toolBar->setObjectName(QStringLiteral("ToolBar"));
    toolBar->setFixedHeight(40);
    auto* tools = new QHBoxLayout(toolBar);
    tools->setContentsMargins(6, 4, 6, 4);
    toolsLeft_ = new QHBoxLayout;
    toolsRight_ = new QHBoxLayout;
    tools->addLayout(toolsLeft_);
    tools->addStretch(1);
    tools->addLayout(toolsRight_);
    layout->addWidget(toolBar);

    body_ = new QWidget(this);
    layout->addWidget(body_, 1);
}
