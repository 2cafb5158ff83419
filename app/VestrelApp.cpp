#include "app/VestrelApp.h"

#include "app/PhotoFm.h"
#include "app/VestrelM.h"
#include "mail/EMailAddr.h"
#include "mail/EMailSetup.h"
#include "platform/settings/IniSettings.h"
#include "settings/HelpWin.h"
#include "settings/SetOptions.h"

VestrelApp::VestrelApp(const QString& rootPath, Dialogs& dialogs) : rootPath_(rootPath), dialogs_(dialogs) {}

VestrelApp::~VestrelApp() {
    // Secondary windows go first; the main window closes the tables when it goes.
    PhotoFm1.reset();
    EMailAddr1.reset();
    EMailSet1.reset();
    SetOptn1.reset();
    HelpWin1.reset();
    Vestrel1.reset();
}

void VestrelApp::start() {
    settings_ = loadIniSettings(rootPath_ + QStringLiteral("/Vestrel.ini"));
    Vestrel1 = std::make_unique<TVestrel1>(*this, rootPath_, dialogs_);
    Vestrel1->FormCreate();
    HelpWin1 = std::make_unique<THelpWin1>(*Vestrel1);
    SetOptn1 = std::make_unique<TSetOptn1>();
    EMailSet1 = std::make_unique<TEMailSet1>(*this);
    EMailAddr1 = std::make_unique<TEMailAddr1>();
    PhotoFm1 = std::make_unique<TPhotoFm1>();
}

void VestrelApp::show() { Vestrel1->show(); }

void VestrelApp::showHelp() { HelpWin1->show(); }

void VestrelApp::showOptions() { SetOptn1->exec(); }
