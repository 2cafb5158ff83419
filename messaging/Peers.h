#pragma once

#include <QList>
#include <QObject>
#include <optional>

#include "platform/lan/LanTypes.h"

class LanAppProfile;
class LanManager;
class QComboBox;
class QPushButton;
class QSettings;
class TVestrel1;

// Finds the other copies on the LAN, pairs with them, lists them in the peer combo and
// the options window's peer list, and keeps the target: the selected peer.
class Peers : public QObject {
    Q_OBJECT
public:
    // The manager text and profile group every copy uses.
    static const QString ManagerText;
    static const QString ProfileGroup;
    // The prefix of every copy's identity.
    static const QString IdentityPrefix;
    // Shown on the status bar when an address keeps proving a wrong pairing code.
    static const QString WrongCodeStatus;

    Peers(TVestrel1& main, const QSettings& settings);
    ~Peers() override;

    // Takes the identity as the profile's text and joins the LAN: profile, then manager.
    void enable(const QString& identity);

    void FindList();
    void RefreshList();
    void CMBUSERSChange();
    void StartBtnClick();

    void TethMangr1EndManagersDiscovery(const QList<LanRemoteManager>& managers);
    void TethMangr1EndProfilesDiscovery();
    void TethMangr1RemoteManagerShutdown();
    void TethMangr1RequestManagerPassword(QString& password) const;

    // A remote profile is a peer when its text begins with the identity prefix.
    static bool isPeer(const LanRemoteProfile& profile);
    // The remote profile of the selected entry, if any.
    std::optional<LanRemoteProfile> target() const;
    // Connects the target unless WKConnected says it is connected already.
    void connectFirst();
    // The send buttons are off while a send runs, and while no peer is listed.
    void setSending(bool sending);

    LanManager* TethMangr1;
    LanAppProfile* TetheringAppProfile1;
    QComboBox* CMBUSERS;
    QPushButton* StartBtn;

private:
    void setSendButtonsEnabled(bool enabled);
    void updateSendButtons();

    TVestrel1& main_;
    QString pairingCode_;
    QString spoolFolder_;
    QList<LanRemoteProfile> entries_;  // the target of each CMBUSERS entry, in order
    bool listed_ = false;              // the send buttons may be used: peers are listed
    bool sending_ = false;
};
