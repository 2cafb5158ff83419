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
    QQueue<QString> inputResults;   // inputQuery; a null QString means cancel
    QList<Shown> shown;
    QStringList proposedSavePaths;  // the path each saveFile proposed, in order

    QStringList textsOf(const QString& kind) const;

    bool askYesNo(QWidget* parent, const QString& text) override;
    void warning(QWidget* parent, const QString& text) override;
    void message(QWidget* parent, const QString& text) override;
    void error(QWidget* parent, const QString& text) override;
    bool confirm(QWidget* parent, const QString& text) override;
    QStringList openFiles(QWidget* parent, const QString& title, const QString& filter) override;
    QString saveFile(QWidget* parent, const QString& title, const QString& filter, const QString& suggestedPath) override;
    QString chooseFolder(QWidget* parent, const QString& title, const QString& start) override;
    bool inputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& value) override;

private:
    bool nextAnswer();
};
