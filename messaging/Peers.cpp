/*
 * Builds the LAN manager and app profile from Vestrel.ini's LAN settings, adds the peer combo and
 * Start button to the chat tab, and keeps the chosen peer connected. A search runs in stages:
 * FindList clears the combo and unpairs every manager, the end of manager discovery pairs managers
 * carrying ManagerText, and the end of profile discovery or a remote shutdown runs RefreshList,
 * which rebuilds the combo, entries_ and the options list in step. entries_ and the combo's items
 * share indexes, which target and CMBUSERSChange rely on; the send buttons follow listed_ and
 * sending_ together.
 */
#include "messaging/Peers.h"

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <algorithm>

#include "app/AppError.h"
#include "app/TabPage.h"
#include "app/VestrelApp.h"
#include "app/VestrelM.h"
#include "messaging/ChatTab.h"
#include "messaging/LanSettings.h"
#include "platform/lan/LanAppProfile.h"
#include "platform/lan/LanManager.h"
#include "app/SetOptions.h"

const QString Peers::ManagerText = QStringLiteral("MediaReceiverManager1");
const QString Peers::ProfileGroup = QStringLiteral("a");
const QString Peers::IdentityPrefix = QStringLiteral("Vestrel 1:");
const QString Peers::WrongCodeStatus = QStringLiteral("Someone on the network tried to pair with a wrong code");

Peers::Peers(TVestrel1& main, const QSettings& settings) : main_(main) {
    const LanSettings lan = readLanSettings(settings, main.app().rootPath());
    pairingCode_ = lan.pairingCode;
    spoolFolder_ = lan.config.spoolFolder;
    TethMangr1 = new LanManager(lan.config, this);
    TethMangr1->setText(ManagerText);
    TethMangr1->setPassword(pairingCode_);
    TetheringAppProfile1 = new LanAppProfile(*TethMangr1, this);
    TetheringAppProfile1->setText(IdentityPrefix);
    TetheringAppProfile1->setGroup(ProfileGroup);

    connect(TethMangr1, &LanManager::endManagersDiscovery, this, &Peers::TethMangr1EndManagersDiscovery);
    connect(TethMangr1, &LanManager::endProfilesDiscovery, this, &Peers::TethMangr1EndProfilesDiscovery);
    connect(TethMangr1, &LanManager::remoteManagerShutdown, this, &Peers::TethMangr1RemoteManagerShutdown);
    // Pairing asks for the password through an out parameter, and this copy answers with the code
    // read from Vestrel.ini.
    connect(TethMangr1, &LanManager::requestManagerPassword, this,
            [this](const QString&, QString& password) { TethMangr1RequestManagerPassword(password); });
    connect(TethMangr1, &LanManager::pairingCodeRefused, this, [this] { main_.Label1->setText(WrongCodeStatus); });

    CMBUSERS = new QComboBox(main.TabChat);
    CMBUSERS->setObjectName(QStringLiteral("CMBUSERS"));
    CMBUSERS->setToolTip(QStringLiteral("Select Computer running Vestrel to Communicate"));
    CMBUSERS->setMinimumWidth(220);
    StartBtn = new QPushButton(QStringLiteral("Start"), main.TabChat);
    StartBtn->setToolTip(QStringLiteral("Refresh Computer or Device List"));
    main.TabChat->toolsLeft()->addWidget(CMBUSERS);
    main.TabChat->toolsLeft()->addWidget(StartBtn);
    connect(CMBUSERS, &QComboBox::currentIndexChanged, this, &Peers::CMBUSERSChange);
    connect(StartBtn, &QPushButton::clicked, this, &Peers::StartBtnClick);
}

Peers::~Peers() = default;

void Peers::enable(const QString& identity) {
    // The spool folder is created before anything is enabled, so a failure throws with the profile
    // and manager still off.
    if (!QDir().mkpath(spoolFolder_)) throw AppError(QStringLiteral("Cannot create the folder %1").arg(spoolFolder_));
    TetheringAppProfile1->setText(identity);
    TetheringAppProfile1->setEnabled(true);
    // Received files go there: one that would not fit on its disk is refused before it comes.
    TethMangr1->setStorageFolder(main_.SENDFILE_PATH);
    TethMangr1->setEnabled(true);
}

void Peers::FindList() {
    {
        // Blocked so that clearing the combo does not run CMBUSERSChange while entries_ is being
        // emptied alongside it.
        const QSignalBlocker quiet(CMBUSERS);
        CMBUSERS->clear();
        entries_.clear();
    }
    const QList<LanRemoteManager> paired = TethMangr1->pairedManagers();
    // paired is a copy taken before unpairing, so removing managers does not change the list being
    // walked.
    for (qsizetype i = paired.size() - 1; i >= 0; --i) TethMangr1->unpairManager(paired[i]);
    TethMangr1->discoverManagers();
}

void Peers::StartBtnClick() { FindList(); }

void Peers::TethMangr1EndManagersDiscovery(const QList<LanRemoteManager>& managers) {
    for (const LanRemoteManager& manager : managers) {
        // In the background: a manager that never answers must not hold the window.
        if (manager.text == ManagerText) TethMangr1->pairManagerInBackground(manager);
    }
}

void Peers::TethMangr1EndProfilesDiscovery() { RefreshList(); }

void Peers::TethMangr1RemoteManagerShutdown() { RefreshList(); }

void Peers::TethMangr1RequestManagerPassword(QString& password) const { password = pairingCode_; }

// IdentityPrefix "Vestrel 1:" is ten characters, so the text's first ten are compared, and a
// shorter text never matches.
bool Peers::isPeer(const LanRemoteProfile& profile) { return profile.text.left(10) == IdentityPrefix; }

void Peers::setSendButtonsEnabled(bool enabled) {
    listed_ = enabled;
    updateSendButtons();
}

void Peers::setSending(bool sending) {
    sending_ = sending;
    updateSendButtons();
}

void Peers::updateSendButtons() {
    // Both must hold: a listed peer with a send running, or no send with nobody listed, leaves all
    // three send buttons off.
    const bool enabled = listed_ && !sending_;
    main_.chatTab->SendMsgBtn->setEnabled(enabled);
    main_.chatTab->SendFileBtn->setEnabled(enabled);
    main_.chatTab->SendImgBtn->setEnabled(enabled);
}

namespace {

// The same running copy's profile: texts may repeat, identifiers do not.
bool sameProfile(const LanRemoteProfile& a, const LanRemoteProfile& b) {
    return a.managerId == b.managerId && a.profileId == b.profileId;
}

}  // namespace

void Peers::RefreshList() {
    // The user's choice stays the target while its copy is listed; a copy that started
    // or left must not turn the next send to someone else.
    const std::optional<LanRemoteProfile> chosen = target();
    // The buttons go off first and stay off when no peer is listed, because the early return below
    // skips turning them back on.
    setSendButtonsEnabled(false);
    QListWidget* optionsList = main_.app().SetOptn1->ListBox5;
    {
        const QSignalBlocker quiet(CMBUSERS);
        CMBUSERS->clear();
        entries_.clear();
        optionsList->clear();
        for (const LanRemoteProfile& profile : TethMangr1->remoteProfiles()) {
            // Profiles without the prefix are left out of all three lists, so entry i of entries_
            // belongs to combo item i.
            if (!isPeer(profile)) continue;
            entries_.append(profile);
            CMBUSERS->addItem(profile.text);
            optionsList->addItem(profile.text);
        }
        // The combo selects its first item by itself; unselect it so the selection below is a change.
        CMBUSERS->setCurrentIndex(-1);
    }
    if (CMBUSERS->count() == 0) return;
    const auto kept = chosen ? std::find_if(entries_.cbegin(), entries_.cend(),
                                            [&](const LanRemoteProfile& p) { return sameProfile(p, *chosen); })
                             : entries_.cend();
    if (kept != entries_.cend()) {
        const QSignalBlocker quiet(CMBUSERS);  // the same target: REMOTE_USER and the connection stay
        CMBUSERS->setCurrentIndex(static_cast<int>(kept - entries_.cbegin()));
    } else {
        CMBUSERS->setCurrentIndex(0);  // runs CMBUSERSChange
    }
    // connectFirst acts only when WKConnected is false, so a kept target that is already connected
    // stays as it is.
    connectFirst();
    setSendButtonsEnabled(true);
}

void Peers::CMBUSERSChange() {
    const int index = CMBUSERS->currentIndex();
    // An index of -1, from an empty or unselected combo, or one beyond entries_, changes nothing.
    if (index < 0 || index >= entries_.size()) return;
    const LanRemoteProfile& selected = entries_[index];
    if (main_.WKConnected) TetheringAppProfile1->disconnectFrom(selected);
    // The prefix is cut from the item text, so "Vestrel 1:PC7" makes REMOTE_USER "PC7";
    // WKConnected then records whether connectTo succeeded.
    main_.REMOTE_USER = CMBUSERS->itemText(index).mid(IdentityPrefix.size());
    main_.WKConnected = TetheringAppProfile1->connectTo(selected);
}

std::optional<LanRemoteProfile> Peers::target() const {
    const int index = CMBUSERS->currentIndex();
    if (index < 0 || index >= entries_.size()) return std::nullopt;
    return entries_[index];
}

void Peers::connectFirst() {
    if (main_.WKConnected) return;
    const std::optional<LanRemoteProfile> selected = target();
    // With no target, WKConnected becomes false without any connection being tried.
    main_.WKConnected = selected && TetheringAppProfile1->connectTo(*selected);
}
