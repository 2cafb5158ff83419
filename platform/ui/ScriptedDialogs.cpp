#include "platform/ui/ScriptedDialogs.h"

QStringList ScriptedDialogs::textsOf(const QString& kind) const {
    QStringList texts;
    for (const Shown& s : shown) {
        if (s.kind == kind) texts.append(s.text);
    }
    return texts;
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

QStringList ScriptedDialogs::openFiles(QWidget*, const QString& title, const QString&) {
    shown.append({QStringLiteral("openFiles"), title});
    return openFileResults.isEmpty() ? QStringList() : openFileResults.dequeue();
}

QString ScriptedDialogs::saveFile(QWidget*, const QString& title, const QString&, const QString& suggestedPath) {
    shown.append({QStringLiteral("saveFile"), title});
    proposedSavePaths.append(suggestedPath);
    return pathResults.isEmpty() ? QString() : pathResults.dequeue();
}

QString ScriptedDialogs::chooseFolder(QWidget*, const QString& title, const QString&) {
    shown.append({QStringLiteral("chooseFolder"), title});
    return pathResults.isEmpty() ? QString() : pathResults.dequeue();
}

bool ScriptedDialogs::inputQuery(QWidget*, const QString& caption, const QString&, QString& value) {
    shown.append({QStringLiteral("inputQuery"), caption});
    if (inputResults.isEmpty()) return false;
    const QString next = inputResults.dequeue();
    if (next.isNull()) return false;
    value = next;
    return true;
}
