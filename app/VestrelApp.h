#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "mail/CurrentMailAccount.h"

class Dialogs;
class QWidget;
class RootLock;
class TEMailAddr1;
class TEMailSet1;
class THelpWin1;
class TPhotoFm1;
class TSetOptn1;
class TVestrel1;

// The application object: one complete copy of the program over one root folder. It
// owns the six windows, created in a fixed order, and the optional settings file.
// Several copies can live in one process (each with its own root folder).
class VestrelApp {
public:
    VestrelApp(const QString& rootPath, Dialogs& dialogs);
    ~VestrelApp();
    VestrelApp(const VestrelApp&) = delete;
    VestrelApp& operator=(const VestrelApp&) = delete;

    // Takes the root folder (a second copy in it is refused), cleans what an earlier
    // run left behind, then creates the windows: the main window first (its FormCreate
    // runs before any other window exists), then help, options, e-mail setup, address
    // book and photo. Throws when start-up cannot go on; the message says why. Returns
    // what an earlier run left that could not be removed, each with its cause.
    QStringList start();
    // Shows the main window (its FormShow runs then).
    void show();

    // Shows the help window modeless; over a modal window (modalOwner) it is modal too.
    void showHelp(QWidget* modalOwner = nullptr);
    void showOptions();

    // The main window has closed: every other window closes with it and the run ends
    // (`ended` is called), whatever else is open.
    void mainWindowClosed();
    // Called when the main window has closed; the program ends its event loop here.
    std::function<void()> ended;
    // Writes every table under the close rule; the messages of those that failed.
    QStringList closeTables();

    const QString& rootPath() const { return rootPath_; }
    Dialogs& dialogs() const { return dialogs_; }
    // Vestrel.ini of the root folder; empty when there is none.
    QSettings& settings() const { return *settings_; }

    std::unique_ptr<TVestrel1> Vestrel1;
    std::unique_ptr<THelpWin1> HelpWin1;
    std::unique_ptr<TSetOptn1> SetOptn1;
    std::unique_ptr<TEMailSet1> EMailSet1;
    std::unique_ptr<TEMailAddr1> EMailAddr1;
    std::unique_ptr<TPhotoFm1> PhotoFm1;

    // The mail account in use (receiving, sending and the setup window share it).
    CurrentMailAccount MailAccount;

private:
    // Removes what a crashed run may have left in the root folder. Runs only while this
    // copy holds the root folder, before anything else opens a file there. Throws, having
    // removed nothing, when the spool folder is not a real folder. Returns what it could
    // not remove.
    QStringList cleanLeftoversOfEarlierRun();
    // Removes received files that a crashed run left unfinished; the received-files folder
    // is known once the options are read. Returns what it could not remove.
    QStringList cleanUnfinishedReceivedFiles();

    std::unique_ptr<RootLock> lock_;
    QString rootPath_;
    Dialogs& dialogs_;
    std::unique_ptr<QSettings> settings_;
};
