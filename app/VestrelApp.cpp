#include "app/VestrelApp.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <initializer_list>

#include "app/AppError.h"
#include "app/HelpWin.h"
#include "app/PhotoFm.h"
#include "app/RootLock.h"
#include "app/SetOptions.h"
#include "app/VestrelM.h"
#include "platform/dataset/AtomicWrite.h"
#include "mail/EMailAddr.h"
#include "mail/EMailSetup.h"
#include "messaging/LanSettings.h"
#include "platform/settings/IniSettings.h"

VestrelApp::VestrelApp(const QString& rootPath, Dialogs& dialogs) : rootPath_(rootPath), dialogs_(dialogs) {}

VestrelApp::~VestrelApp() {
    // Secondary windows go first; the main window closes the tables when it goes.
    PhotoFm1.reset();
    EMailAddr1.reset();
    EMailSet1.reset();
    SetOptn1.reset();
    HelpWin1.reset();
    Vestrel1.reset();
    lock_.reset();  // last: the tables are written by now
}

QStringList VestrelApp::start() {
    lock_ = std::make_unique<RootLock>(rootPath_);
    QStringList notRemoved = cleanLeftoversOfEarlierRun();
    settings_ = loadIniSettings(rootPath_ + QStringLiteral("/Vestrel.ini"));
    Vestrel1 = std::make_unique<TVestrel1>(*this, rootPath_, dialogs_);
    Vestrel1->FormCreate();
    notRemoved += cleanUnfinishedReceivedFiles();  // nothing arrives before the window shows
    HelpWin1 = std::make_unique<THelpWin1>(*Vestrel1);
    SetOptn1 = std::make_unique<TSetOptn1>(*Vestrel1);
    EMailSet1 = std::make_unique<TEMailSet1>(*this);
    EMailAddr1 = std::make_unique<TEMailAddr1>(*Vestrel1);
    PhotoFm1 = std::make_unique<TPhotoFm1>();

    // The secondary windows show in the main window's current style; the photo
    // window always in the first.
    const auto mainStyle = [main = Vestrel1.get()] { return main->currentStyleBook(); };
    for (SecondaryWindow* window :
         std::initializer_list<SecondaryWindow*>{HelpWin1.get(), SetOptn1.get(), EMailSet1.get(), EMailAddr1.get()})
        window->setStyleSource(mainStyle);
    PhotoFm1->setStyleSource([] { return 0; });
    return notRemoved;
}

void VestrelApp::show() { Vestrel1->show(); }

void VestrelApp::showHelp(QWidget* modalOwner) {
    // Over a modal window a modeless one could not be used: it is modal there too.
    const Qt::WindowModality modality = modalOwner && modalOwner->isModal() ? Qt::ApplicationModal : Qt::NonModal;
    if (HelpWin1->windowModality() != modality) {
        HelpWin1->hide();
        HelpWin1->setWindowModality(modality);
    }
    HelpWin1->show();
    HelpWin1->raise();
    HelpWin1->activateWindow();
}

void VestrelApp::showOptions() { SetOptn1->exec(); }

void VestrelApp::mainWindowClosed() {
    for (QWidget* window : std::initializer_list<QWidget*>{HelpWin1.get(), SetOptn1.get(), EMailSet1.get(),
                                                          EMailAddr1.get(), PhotoFm1.get()}) {
        if (window) window->close();
    }
    if (ended) ended();
}

QStringList VestrelApp::closeTables() { return Vestrel1 ? Vestrel1->closeTables() : QStringList(); }

QStringList VestrelApp::cleanLeftoversOfEarlierRun() {
    // Payloads that were arriving when an earlier run ended; the LAN layer starts afresh.
    // The folder is the program's own: a link there would lead the sweep into a user's folder.
    const QString spoolFolder = lanSpoolFolder(rootPath_);
    const QFileInfo spoolInfo(spoolFolder);
    if (spoolInfo.isSymLink() || (spoolInfo.exists() && !spoolInfo.isDir())) {
        throw AppError(QStringLiteral("%1 is not a folder. Vestrel keeps the files arriving from other copies "
                                      "there; move it away and start Vestrel again.")
                           .arg(spoolFolder));
    }
    QStringList notRemoved;
    QDirIterator spool(spoolFolder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (spool.hasNext()) {
        const QFileInfo entry = spool.nextFileInfo();
        if (entry.isDir() && !entry.isSymLink()) {
            if (!QDir(entry.filePath()).removeRecursively()) notRemoved << entry.filePath();
        } else if (QFile file(entry.filePath()); !file.remove()) {
            notRemoved << QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
        }
    }
    // Temporary table files of a write that a crash cut short; the tables beside them are whole.
    return notRemoved + removeStaleTemporaries(rootPath_);
}

QStringList VestrelApp::cleanUnfinishedReceivedFiles() {
    // A received file is stored under a temporary hidden name (".<32 hex digits>.part") and
    // then renamed; a copy killed in between leaves it behind, named by nothing. The folder
    // may be the default one or the one the options name.
    static const QRegularExpression unfinished(QStringLiteral("^\\.[0-9a-f]{32}\\.part$"));
    const QString& files = Vestrel1->FILES_PATH;
    const QString& received = Vestrel1->SENDFILE_PATH;
    QStringList notRemoved = removeFilesNamed(files, unfinished);
    if (received != files) notRemoved += removeFilesNamed(received, unfinished);
    return notRemoved;
}
