#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUdpSocket>
#include <optional>

#include "platform/lan/internal/Datagram.h"
#include "platform/lan/internal/EngineTypes.h"

namespace lan {

// Finds other managers by UDP broadcast on the shared discovery port, announces this one
// periodically and answers searches, and notices managers that say goodbye or fall silent.
class DiscoveryService : public QObject {
    Q_OBJECT
public:
    DiscoveryService(const EngineContext& context, QObject* parent);

    // Binds the sockets and announces the manager. Returns an error message, or nothing.
    QString start();
    // Says goodbye and closes the sockets.
    void stop();
    // Asks every manager to answer; searchFinished follows after the discovery time.
    void search();
    // A handshake with this manager just succeeded: it is alive (at the address it is known at;
    // one at another address never moves it, see moved).
    void noteAlive(const LanRemoteManager& manager);
    // A manager proved the code by calling this one from that address: when it is known there,
    // it is alive and proven (true).
    bool noteCalledBy(const QString& managerId, const QHostAddress& address);
    // The outcome of the handshake that silentButHeardElsewhere asked for: a success takes the
    // manager at its new address (true), unless its old address spoke again meanwhile; a failure
    // forgets it, as silence does.
    bool moved(const LanRemoteManager& manager);
    void notMoved(const QString& managerId);
    // The manager as last heard, while it is in the table.
    std::optional<LanRemoteManager> find(const QString& managerId) const;
    // A handshake with it succeeded while it is in the table.
    bool proven(const QString& managerId) const;

signals:
    // Every manager heard during the search, in the order they were heard.
    void searchFinished(const QList<LanRemoteManager>& managers);
    // A manager not known before was heard (it started, or woke up after falling silent).
    void managerAppeared(const LanRemoteManager& manager);
    // A manager known before announced itself again at its address.
    void heardAgain(const LanRemoteManager& manager);
    // A manager said goodbye or was not heard for the peer timeout.
    void managerGone(const QString& managerId);
    // A manager never proven gave way to another in the full table.
    void pushedOut(const QString& managerId);
    // A proven manager has been silent at its address for the peer timeout, and announced
    // itself at another address meanwhile: it is taken there only once a handshake there
    // succeeds (moved), and forgotten otherwise (notMoved).
    void silentButHeardElsewhere(const LanRemoteManager& candidate);

private:
    struct Known {
        LanRemoteManager manager;
        QElapsedTimer heard;
        bool proven = false;  // a handshake with it succeeded: strangers never push it out
        // Its id announced from another address, the latest, while this one was heard here.
        std::optional<LanRemoteManager> elsewhere;
        QElapsedTimer elsewhereHeard;
        bool moving = false;  // silent here: a handshake at the other address decides
    };

    void readPending(QUdpSocket& socket);
    void handle(const datagram::Datagram& datagram, const QHostAddress& from, quint16 fromPort);
    // False when there is no room for it, or it is known at another address.
    bool remember(const LanRemoteManager& manager, bool proven);
    bool heardWithin(const QElapsedTimer& timer) const;
    // Room for one more unproven manager heard from address (any address when null): false
    // when that address has used up its quota, or the table is full of proven managers.
    bool makeRoomFor(const QHostAddress& address);
    QByteArray ownDatagram(datagram::Kind kind) const;
    void broadcast(datagram::Kind kind);
    void announce();
    void endSearch();

    const EngineContext& m_context;
    QUdpSocket m_listener;  // bound to the shared discovery port
    QUdpSocket m_socket;    // sends, and takes the answers to this manager's searches
    QTimer m_announceTimer;
    QTimer m_searchTimer;
    QHash<QString, Known> m_known;
    QStringList m_found;  // heard during the running search; empty otherwise
};

}  // namespace lan
