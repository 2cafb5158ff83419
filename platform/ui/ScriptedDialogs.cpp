#include "platform/ui/ScriptedDialogs.h"

QStringList ScriptedDialogs::textsOf(const QString& kind) const {
    QStringList texts;
    for (const Shown& s : shown) {
        if (s.kind == kind) texts.append(s.text);
    }
    return texts;
}

QStringList ScriptedDialogs::proposedSavePaths() const {
    QStringList paths;
    for (const SaveAsked& s : saves) paths.append(s.setup.proposedPath);
    return paths;
}

bool ScriptedDialogs::nextAnswer() { return answers.isEmpty() ? false : answers.dequeue(); }

bool ScriptedDialogs::askYesNo(QWidget*, const QString& text) {
    shown.append({QStringLiteral("askYesNo"), text});
    return nextAnswer();
}

void ScriptedDialogs::warning(QWidget*, const QString& text) { shown.append({QStringLiteral("warning"), text}); }

void ScriptedDialogs::message(QWidget*, const QString& text) { shown.append({QStringLiteral("message"), text}); }

void ScriptedDialogs::error(QWidget*, const QString& text) { shown.append({QStringLiteral("error"), text}); }

bool ScriptedDialogs::confirm(QWidget*, const QString& text) {
    shown.append({QStringLiteral("confirm"), text});
    return nextAnswer();
}

QStringList ScriptedDialogs::pickFiles(QWidget*, const QString& title, const QString& filter, QString&,
                                       const QString& start) {
    shown.append({QStringLiteral("openFiles"), title});
    openFilters.append(filter);
    openStarts.append(start);
    return openFileResults.isEmpty() ? QStringList() : openFileResults.dequeue();
}

QString ScriptedDialogs::saveFile(QWidget*, const QString& title, const QString& filter,
                                  const SaveDialogSetup& setup) {
    shown.append({QStringLiteral("saveFile"), title});
    saves.append({filter, setup});
    return pathResults.isEmpty() ? QString() : pathResults.dequeue();
}

QString ScriptedDialogs::chooseFolder(QWidget*, const QString& title, const QString&) {
    shown.append({QStringLiteral("chooseFolder"), title});
    return pathResults.isEmpty() ? QString() : pathResults.dequeue();
}

QColor ScriptedDialogs::chooseColor(QWidget*, const QString& title, const QColor&) {
    shown.append({QStringLiteral("chooseColor"), title});
    return colorResults.isEmpty() ? QColor() : colorResults.dequeue();
}

bool ScriptedDialogs::inputQuery(QWidget*, const QString& caption, const QString&, QString& value) {
    shown.append({QStringLiteral("inputQuery"), caption});
    if (inputResults.isEmpty()) return false;
    const QString next = inputResults.dequeue();
    if (next.isNull()) return false;
    value = next;
    return true;
}
