#pragma once

#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

// Lays out `owner` as a tool bar across the top (returned, still empty) with `body` below it.
QWidget* layOutToolBarAbove(QWidget* owner, QWidget* body);

// One page of the main window's tab control: a tool bar across the top and the
// page's contents below it. Each subsystem adds its controls to the tool bar's
// left part and to the body.
class TabPage : public QWidget {
    Q_OBJECT
public:
    explicit TabPage(QWidget* parent = nullptr);

    QHBoxLayout* toolsLeft() const { return toolsLeft_; }
    QHBoxLayout* toolsRight() const { return toolsRight_; }
    QWidget* body() const { return body_; }

private:
    QHBoxLayout* toolsLeft_;
    QHBoxLayout* toolsRight_;
    QWidget* body_;
};
