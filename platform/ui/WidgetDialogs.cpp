#include "platform/ui/WidgetDialogs.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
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

QStringList WidgetDialogs::pickFiles(QWidget* parent, const QString& caption, const QString& filter,
                                     QString& chosenFilter, const QString& start) {
    return QFileDialog::getOpenFileNames(parent, caption, start, filter, &chosenFilter);
}

QString WidgetDialogs::saveFile(QWidget* parent, const QString& caption, const QString& filter,
                                const SaveDialogSetup& setup) {
    QFileDialog dialog(parent, caption);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(filter);
    const QStringList entries = dialog.nameFilters();
    if (setup.filterIndex >= 1 && setup.filterIndex <= entries.size())
        dialog.selectNameFilter(entries.at(setup.filterIndex - 1));
    dialog.setDefaultSuffix(setup.defaultSuffix);
    const QFileInfo proposed(setup.proposedPath);
    dialog.setDirectory(proposed.absolutePath());
    dialog.selectFile(proposed.fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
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
