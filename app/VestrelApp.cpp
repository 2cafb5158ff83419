#include "app/VestrelApp.h"

#include <initializer_list>

#include "app/PhotoFm.h"
#include "app/VestrelM.h"
#include "mail/EMailAddr.h"
#include "mail/EMailSetup.h"
#include "platform/settings/IniSettings.h"
#include "app/HelpWin.h"
#include "app/SetOptions.h"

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
    SetOptn1 = std::make_unique<TSetOptn1>(*Vestrel1);
    EMailSet1 = std::make_unique<TEMailSet1>();
    EMailAddr1 = std::make_unique<TEMailAddr1>();
    PhotoFm1 = std::make_unique<TPhotoFm1>();

    // The secondary windows show in the main window's current style; the photo
    // window always in the first.
    const auto mainStyle = [main = Vestrel1.get()] { return main->currentStyleBook(); };
    for (SecondaryWindow* window : std::initializer_list<SecondaryWindow*>{HelpWin1.get(), SetOptn1.get(), EMailSet1.get(), EMailAddr1.get()})
        window->setStyleSource(mainStyle);
    PhotoFm1->setStyleSource([] { return 0; });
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
