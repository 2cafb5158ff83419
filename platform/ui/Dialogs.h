#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

class QWidget;

// How a save dialog starts: the path it proposes, the filter entry chosen (counted from 1) and
// the extension added to a name typed without one.
struct SaveDialogSetup {
    QString proposedPath;
    int filterIndex = 1;
    QString defaultSuffix;
};

// Every question, warning, notice and file dialog of the program goes through this
// interface, so tests can answer them by script.
class Dialogs {
public:
    virtual ~Dialogs();

    // A modal warning with Yes and No; true for Yes.
    virtual bool askYesNo(QWidget* parent, const QString& text) = 0;
    // A modal warning with an OK button.
    virtual void warning(QWidget* parent, const QString& text) = 0;
    // A plain message box.
    virtual void message(QWidget* parent, const QString& text) = 0;
    // An error the program could not handle itself.
    virtual void error(QWidget* parent, const QString& text) = 0;
    // A confirmation with Yes and No (used where the program confirms rather than warns).
    virtual bool confirm(QWidget* parent, const QString& text) = 0;

    // File pickers; filters are Qt's ("Name (*.a *.b);;Other (*.c)"); an empty result means
    // the user cancelled. The open dialog is shared: a null filter keeps the filter, and the
    // entry chosen in it, of the last call that set one. The dialog opens in the folder
    // `start` names, with its file selected when it names one (empty: a folder of its own choice).
    QStringList openFiles(QWidget* parent, const QString& title, const QString& filter,
                          const QString& start = QString());
    virtual QString saveFile(QWidget* parent, const QString& title, const QString& filter,
                             const SaveDialogSetup& setup) = 0;
    virtual QString chooseFolder(QWidget* parent, const QString& title, const QString& start) = 0;

    // A colour picker; an invalid colour means the user cancelled.
    virtual QColor chooseColor(QWidget* parent, const QString& title, const QColor& initial) = 0;

    // A one-line input; false when the user cancelled.
    virtual bool inputQuery(QWidget* parent, const QString& caption, const QString& prompt, QString& value) = 0;

protected:
    // Runs the open dialog with the filter entry `chosenFilter` selected (none: the first) and
    // leaves in it the entry the user chose.
    virtual QStringList pickFiles(QWidget* parent, const QString& title, const QString& filter,
                                  QString& chosenFilter, const QString& start) = 0;

private:
    QString openFilter_;
    QString openChosenFilter_;
};
