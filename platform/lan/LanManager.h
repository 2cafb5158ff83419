#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <memory>

#include "platform/lan/LanTypes.h"

namespace lan {
class ManagerCore;
}

// A manager on the LAN: finds other managers by broadcast discovery, pairs with them when both
// know the same pairing code, and lists their profiles. Several managers may live in one
// process, each with its own port. Operations are synchronous and belong to the thread that made
// the manager; the network work runs on the manager's own thread. Events are delivered on the
// manager's thread one at a time, never while one of the manager's operations is running,
// except requestManagerPassword, which an operation waits for.
class LanManager : public QObject {
    Q_OBJECT
public:
    explicit LanManager(const LanConfig& config = {}, QObject* parent = nullptr);
    ~LanManager() override;  // says goodbye to the other managers when enabled

    // Unique for this manager's run.
    QString identifier() const;

    QString text() const;
    // At most 256 bytes in UTF-8; throws LanError otherwise.
    void setText(const QString& text);

    static constexpr qsizetype MaxPasswordCharacters = 64;
    // Characters as Unicode counts them (code points): an emoji is one, as is a letter with its
    // accent written as one.
    static qsizetype passwordCharacters(const QString& password);
    // The code remote managers must prove to know before they pair or connect with this one:
    // any passphrase of at most MaxPasswordCharacters characters (throws LanError otherwise).
    // Empty: none is asked. Neither the code nor anything that lets it be tested offline travels.
    // Taken in Unicode's composed form (NFC), as is every code answered to requestManagerPassword.
    void setPassword(const QString& password);

    // Where the program keeps the resources it receives. A resource whose announced size does
    // not fit in the free space of this folder's disk, or of the spool's, less a margin, is
    // refused ("not enough free space") before any of it is written.
    void setStorageFolder(const QString& folder);

    bool isEnabled() const;
    // Enabling binds the ports and announces the manager (throws LanError when it cannot);
    // disabling says goodbye, closes every connection and forgets the paired managers.
    void setEnabled(bool enabled);

    // Searches the whole LAN and returns at once; endManagersDiscovery follows. Throws LanError
    // when the manager is not enabled.
    void discoverManagers();
    // Pairs with a manager found by discovery (again: its profile list is fetched anew), then
    // raises endProfilesDiscovery. False when it cannot be reached, the codes do not match or it
    // is this manager. Pairing is one-way: the other manager lists this one's profiles only when
    // it pairs in turn (as it does when it hears this manager for the first time).
    bool pairManager(const LanRemoteManager& manager);
    // The same, but returns at once: the pairing runs on the manager's thread, and only a
    // success is heard of, as endProfilesDiscovery. A pairing with that manager already under
    // way is not started twice. It is made with the manager as discovery holds it, and only
    // while discovery holds it; with a manager never proven it waits its turn among a bounded
    // number, and not while its address or this manager must wait for wrong codes (see
    // docs/lan-protocol.md). Throws LanError when the manager is not enabled.
    void pairManagerInBackground(const LanRemoteManager& manager);
    // Forgets a paired manager and closes the connections to its profiles.
    void unpairManager(const LanRemoteManager& manager);
    QList<LanRemoteManager> pairedManagers() const;
    // The profiles of the paired managers that share a group with an enabled local profile, in
    // pairing order.
    QList<LanRemoteProfile> remoteProfiles() const;

signals:
    // A search ended with the managers that answered; also raised at once for a single manager
    // heard for the first time (one that started, or woke up after falling silent).
    void endManagersDiscovery(const QList<LanRemoteManager>& managers);
    // A pairing completed; profiles is the whole remoteProfiles() list.
    void endProfilesDiscovery(const QList<LanRemoteProfile>& profiles);
    // A paired manager shut down or fell silent; its profiles are gone from remoteProfiles().
    void remoteManagerShutdown(const QString& managerId);
    // A remote manager asks for its pairing code: set password to it. Connect directly.
    void requestManagerPassword(const QString& managerId, QString& password);
    // Wrong pairing codes came from this address until it used up its free tries; it now has
    // to wait before each further try. Raised once per address until it gets the code right.
    void pairingCodeRefused(const QString& address);

private:
    friend class LanAppProfile;
    std::unique_ptr<lan::ManagerCore> m_core;
};
