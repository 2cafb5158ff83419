#include "platform/lan/internal/DiscoveryService.h"

#include <QNetworkDatagram>

#include "platform/lan/LanNetwork.h"

namespace lan {

using namespace Qt::StringLiterals;
using datagram::Kind;

namespace {
constexpr qsizetype MaxKnownManagers = 1024;
// Managers not yet proven by a handshake that one address may hold in the table.
constexpr int MaxUnprovenPerAddress = 64;
}

DiscoveryService::DiscoveryService(const EngineContext& context, QObject* parent)
    : QObject(parent),
      m_context(context),
      m_listener(this),
      m_socket(this),
      m_announceTimer(this),
      m_searchTimer(this) {
    connect(&m_listener, &QUdpSocket::readyRead, this, [this] { readPending(m_listener); });
    connect(&m_socket, &QUdpSocket::readyRead, this, [this] { readPending(m_socket); });
    connect(&m_announceTimer, &QTimer::timeout, this, &DiscoveryService::announce);
    m_searchTimer.setSingleShot(true);
    connect(&m_searchTimer, &QTimer::timeout, this, &DiscoveryService::endSearch);
}

QString DiscoveryService::start() {
    const quint16 port = m_context.config.discoveryPort;
    if (!m_listener.bind(QHostAddress::AnyIPv4, port,
                         QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
        return u"The discovery port %1 cannot be used: %2"_s.arg(port).arg(
            m_listener.errorString());
    }
    if (!m_socket.bind(QHostAddress::AnyIPv4, 0)) {
        m_listener.close();
        return u"No port for discovery answers: %1"_s.arg(m_socket.errorString());
    }
    broadcast(Kind::Announce);
    m_announceTimer.start(m_context.config.announceInterval);
    return {};
}

void DiscoveryService::stop() {
    if (m_socket.state() == QAbstractSocket::BoundState) broadcast(Kind::Bye);
    m_announceTimer.stop();
    m_searchTimer.stop();
    m_listener.close();
    m_socket.close();
    m_known.clear();
    m_found.clear();
}

void DiscoveryService::search() {
    broadcast(Kind::Query);
    m_searchTimer.start(m_context.config.discoveryTime);
}

void DiscoveryService::noteAlive(const LanRemoteManager& manager) { remember(manager, true); }

bool DiscoveryService::noteCalledBy(const QString& managerId, const QHostAddress& address) {
    const auto known = m_known.constFind(managerId);
    return known != m_known.constEnd() && known->manager.address == address &&
           remember(known->manager, true);
}

bool DiscoveryService::proven(const QString& managerId) const {
    const auto known = m_known.constFind(managerId);
    return known != m_known.constEnd() && known->proven;
}

bool DiscoveryService::moved(const LanRemoteManager& manager) {
    const auto known = m_known.find(manager.id);
    if (known == m_known.end() || !known->moving) return false;
    known->manager = manager;
    known->heard.start();
    known->moving = false;
    known->elsewhere.reset();
    return true;
}

void DiscoveryService::notMoved(const QString& managerId) {
    const auto known = m_known.find(managerId);
    if (known == m_known.end() || !known->moving) return;
    m_known.erase(known);
    m_found.removeAll(managerId);
    emit managerGone(managerId);
}

bool DiscoveryService::heardWithin(const QElapsedTimer& timer) const {
    return timer.isValid() &&
           std::chrono::milliseconds(timer.elapsed()) <= m_context.config.peerTimeout;
}

std::optional<LanRemoteManager> DiscoveryService::find(const QString& managerId) const {
    const auto known = m_known.constFind(managerId);
    if (known == m_known.constEnd()) return std::nullopt;
    return known->manager;
}

void DiscoveryService::readPending(QUdpSocket& socket) {
    while (socket.hasPendingDatagrams()) {
        // One byte more than allowed, so that an over-long datagram shows and is dropped.
        const QNetworkDatagram received = socket.receiveDatagram(datagram::MaxSize + 1);
        if (!received.isValid()) return;
        if (const auto decoded = datagram::decode(received.data())) {
            handle(*decoded, received.senderAddress(), static_cast<quint16>(received.senderPort()));
        }
    }
}

void DiscoveryService::handle(const datagram::Datagram& datagram, const QHostAddress& from,
                              quint16 fromPort) {
    if (datagram.managerId == m_context.state->managerId()) return;
    const auto known = m_known.find(datagram.managerId);
    // Only the address a manager was heard at speaks for it: a goodbye from elsewhere changes
    // nothing, and an announcement from elsewhere is only kept in mind, for when the manager
    // falls silent at its address.
    const bool fromElsewhere = known != m_known.end() && known->manager.address != from;
    if (datagram.kind == Kind::Bye) {
        if (known == m_known.end() || fromElsewhere) return;
        m_known.remove(datagram.managerId);
        m_found.removeAll(datagram.managerId);
        emit managerGone(datagram.managerId);
        return;
    }
    if (datagram.kind == Kind::Query) {
        // Answered without taking the asker in: it announces itself when it starts.
        m_socket.writeDatagram(ownDatagram(Kind::Announce), from, fromPort);
        return;
    }
    const bool isNew = known == m_known.end();
    const LanRemoteManager manager{datagram.managerId, datagram.text, from, datagram.port};
    if (fromElsewhere) {
        // Only managers proven before: a stranger's announcements cannot make this manager
        // connect out on their account.
        if (known->proven) {
            known->elsewhere = manager;
            known->elsewhereHeard.start();
        }
        return;
    }
    if (!remember(manager, false)) return;
    if (m_searchTimer.isActive() && !m_found.contains(manager.id)) m_found.append(manager.id);
    if (isNew) {
        emit managerAppeared(manager);
    } else {
        emit heardAgain(manager);
    }
}

bool DiscoveryService::remember(const LanRemoteManager& manager, bool proven) {
    auto known = m_known.find(manager.id);
    if (known == m_known.end()) {
        if (!proven && !makeRoomFor(manager.address)) return false;
        if (proven && m_known.size() >= MaxKnownManagers && !makeRoomFor({})) return false;
        known = m_known.insert(manager.id, {});
    } else if (known->manager.address != manager.address) {
        return false;
    }
    known->manager = manager;
    known->proven = known->proven || proven;
    known->heard.start();
    known->moving = false;  // its address speaks again: it stays there
    return true;
}

bool DiscoveryService::makeRoomFor(const QHostAddress& address) {
    int fromAddress = 0;
    auto oldest = m_known.end();
    for (auto it = m_known.begin(); it != m_known.end(); ++it) {
        if (it->proven) continue;
        if (!address.isNull() && it->manager.address == address) ++fromAddress;
        if (oldest == m_known.end() || it->heard.elapsed() > oldest->heard.elapsed()) oldest = it;
    }
    if (fromAddress >= MaxUnprovenPerAddress) return false;
    if (m_known.size() < MaxKnownManagers) return true;
    // Full: the unproven manager heard longest ago gives way; proven ones never do.
    if (oldest == m_known.end()) return false;
    const QString id = oldest.key();
    m_found.removeAll(id);
    m_known.erase(oldest);
    emit pushedOut(id);
    return true;
}

QByteArray DiscoveryService::ownDatagram(Kind kind) const {
    return datagram::encode(
        {kind, m_context.state->managerId(), m_context.state->text(), m_context.tcpPort});
}

void DiscoveryService::broadcast(Kind kind) {
    const QByteArray bytes = ownDatagram(kind);
    const QList<QHostAddress> targets = m_context.config.broadcastAddresses.isEmpty()
                                            ? lanBroadcastAddresses()
                                            : m_context.config.broadcastAddresses;
    for (const QHostAddress& target : targets) {
        m_socket.writeDatagram(bytes, target, m_context.config.discoveryPort);
    }
}

void DiscoveryService::announce() {
    broadcast(Kind::Announce);
    QList<LanRemoteManager> candidates;  // told once the table is no longer walked
    for (auto it = m_known.begin(); it != m_known.end();) {
        // Alive, or waiting for the handshake at the other address (it ends within the
        // connect timeout).
        if (heardWithin(it->heard) || it->moving) {
            ++it;
            continue;
        }
        if (it->proven && it->elsewhere && heardWithin(it->elsewhereHeard)) {
            it->moving = true;
            candidates.append(*it->elsewhere);
            ++it;
            continue;
        }
        const QString id = it.key();
        it = m_known.erase(it);
        emit managerGone(id);
    }
    for (const LanRemoteManager& candidate : std::as_const(candidates)) {
        emit silentButHeardElsewhere(candidate);
    }
}

void DiscoveryService::endSearch() {
    QList<LanRemoteManager> managers;
    for (const QString& id : std::as_const(m_found)) {
        if (const auto known = m_known.constFind(id); known != m_known.constEnd()) {
            managers.append(known->manager);
        }
    }
    m_found.clear();
    emit searchFinished(managers);
}

}  // namespace lan
