#include "platform/ui/WidgetDialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace {

QString title() { return QApplication::applicationDisplayName(); }

}  // namespace

bool WidgetDialogs::askYesNo(QWidget* parent, const QString& text) {
    return QMessageBox::warning(parent, title(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

void WidgetDialogs::warning(QWidget* parent, const QString& text) { QMessageBox::warning(parent, title(), text); }

void WidgetDialogs::message(QWidget* parent, const QString& text) { QMessageBox::information(parent, title(), text); }

void WidgetDialogs::error(QWidget* parent, const QString& text) { QMessageBox::critical(parent, title(), text); }

bool WidgetDialogs::confirm(QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, title(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

QStringList WidgetDialogs::openFiles(QWidget* parent, const QString& caption, const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, caption, QString(), filter);
}

QString WidgetDialogs::saveFile(QWidget* parent, const QString& caption, const QString& filter,
                                const QString& suggestedPath) {
    return QFileDialog::getSaveFileName(parent, caption, suggestedPath, filter);
}

QString WidgetDialogs::chooseFolder(QWidget* parent, const QString& caption, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, caption, start);
}

bool WidgetDialogs::inputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& value) {
    bool ok = false;
    const QString text = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, value, &ok);
    if (ok) value = text;
    return ok;
}

QColor WidgetDialogs::chooseColor(QWidget* parent, const QString& caption, const QColor& initial) {
    return QColorDialog::getColor(initial, parent, caption);
}
