#pragma once

#include <QQueue>

#include "platform/ui/Dialogs.h"

// Dialogs answered from queues set up by a test; every text shown is recorded.
// A question with no scripted answer is answered No; a file dialog with none, cancelled.
class ScriptedDialogs : public Dialogs {
public:
    struct Shown {
        QString kind;  // "askYesNo", "warning", "message", "error", "confirm", "openFiles", ...
        QString text;
    };

    QQueue<bool> answers;           // askYesNo and confirm
    QQueue<QStringList> openFileResults;
    QQueue<QString> pathResults;    // saveFile and chooseFolder
    QQueue<QColor> colorResults;    // chooseColor; an invalid colour means cancel
    QQueue<QString> inputResults;   // inputQuery; a null QString means cancel
    QList<Shown> shown;
    QStringList openFilters;        // the filter each open dialog showed, in order
    QStringList openStarts;         // where each open dialog started, in order
    struct SaveAsked {
        QString filter;
        SaveDialogSetup setup;
    };
    QList<SaveAsked> saves;         // how each save dialog started, in order

    QStringList textsOf(const QString& kind) const;
    QStringList proposedSavePaths() const;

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

private:
    bool nextAnswer();
};
