#pragma once

#include "platform/ui/Dialogs.h"

// The dialogs a user sees: message boxes and the platform's file dialogs.
class WidgetDialogs : public Dialogs {
public:
    bool askYesNo(QWidget* parent, const QString& text) override;
    void warning(QWidget* parent, const QString& text) override;
    void message(QWidget* parent, const QString& text) override;
    void error(QWidget* parent, const QString& text) override;
    bool confirm(QWidget* parent, const QString& text) override;
    QString saveFile(QWidget* parent, const QString& title, const QString& filter,
                     const SaveDialogSetup& setup) override;
    QString chooseFolder(QWidget* parent, const QString& title, const QString& start) override;
    QColor chooseColor(QWidget* parent, const QString& title, const QColor& initial) override;
    bool inputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& value) override;

protected:
    QStringList pickFiles(QWidget* parent, const QString& title, const QString& filter,
                          QString& chosenFilter, const QString& start) override;
};
