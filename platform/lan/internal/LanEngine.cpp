#include "platform/lan/internal/LanEngine.h"

#include <QScopeGuard>
#include <QTcpSocket>
#include <algorithm>

#include "platform/lan/internal/DiscoveryService.h"
#include "platform/lan/internal/InboundSession.h"

namespace lan {

using namespace Qt::StringLiterals;

namespace {
// Inbound connections still in their handshake; proven ones have slots of their own, so
// strangers cannot take them away.
constexpr qsizetype MaxHandshakes = 64;
constexpr int MaxAuthenticated = 64;
// Connections the system completes before this thread takes them. Every manager that hears
// an announcement connects at once; past the system's queue a connection is dropped and
// retried only a second later (Qt's default queue holds 50). Those taken are held to the
// slots above at once, so a longer queue gives no one more of them.
constexpr int ListenBacklog = 1024;
}  // namespace

LanEngine::LanEngine(const LanConfig& config, std::shared_ptr<SharedState> state)
    : m_workers(*this),
      m_throttle(config.freeCodeTries, config.codeRetryWait),
      m_calls(config.freeCodeTries, config.codeRetryWait),
      m_context{config, std::move(state), 0, {}, &m_workers, &m_throttle, &m_calls},
      m_server(this),
      m_discovery(new DiscoveryService(m_context, this)),
      m_queueTimer(this) {  // a child, so that it moves to the engine's thread with it
    connect(&m_server, &QTcpServer::newConnection, this, &LanEngine::acceptConnections);
    connect(m_discovery, &DiscoveryService::searchFinished, this, &LanEngine::searchFinished);
    connect(m_discovery, &DiscoveryService::managerAppeared, this, &LanEngine::managerAppeared);
    connect(m_discovery, &DiscoveryService::managerGone, this, &LanEngine::managerGone);
    connect(m_discovery, &DiscoveryService::managerGone, this, &LanEngine::cancelBackground);
    connect(m_discovery, &DiscoveryService::pushedOut, this, &LanEngine::cancelBackground);
    m_queueTimer.setSingleShot(true);
    connect(&m_queueTimer, &QTimer::timeout, this, &LanEngine::startQueued);
    connect(m_discovery, &DiscoveryService::silentButHeardElsewhere, this, &LanEngine::checkMove);
    connect(m_discovery, &DiscoveryService::heardAgain, this, [this](const LanRemoteManager& manager) {
        if (m_givenUp.remove(manager.id)) emit announcedAgain(manager);
    });
}

LanEngine::~LanEngine() = default;

QString LanEngine::start(const QString& spoolFolder) {
    m_context.spoolFolder = spoolFolder;
    m_server.setListenBacklogSize(ListenBacklog);
    if (!m_server.listen(m_context.config.listenAddress, 0)) {
        return u"The LAN manager cannot accept connections: %1"_s.arg(m_server.errorString());
    }
    m_context.tcpPort = m_server.serverPort();
    const QString error = m_discovery->start();
    if (!error.isEmpty()) m_server.close();
    return error;
}

void LanEngine::stop() {
    m_discovery->stop();
    m_server.close();
    for (auto it = m_handshakes.cbegin(); it != m_handshakes.cend(); ++it) {
        emit requestFinished(it.key(), EngineReply::failure(u"the LAN manager was disabled"_s));
    }
    for (const Queued& queued : m_queue) {
        emit requestFinished(queued.request,
                             EngineReply::failure(u"the LAN manager was disabled"_s));
    }
    m_queue.clear();
    m_queued.clear();
    m_strangers.clear();
    m_givenUp.clear();
    m_queueTimer.stop();
    const auto sessions = m_handshakes.values() + m_open.values() + m_moves.values();
    m_handshakes.clear();
    m_open.clear();
    m_moves.clear();
    for (OutboundSession* session : sessions) {
        session->close();
        delete session;
    }
    // Ended first, so that their tries at the code end as tried and give their places back.
    for (InboundSession* session : findChildren<InboundSession*>(Qt::FindDirectChildrenOnly)) {
        session->drop();
        delete session;
    }
    m_verdicts.clear();  // their sessions are gone: a verdict still on its way has no one to reach
    m_handshaking.clear();
    m_authenticated = 0;
    m_codes.clear();
    m_questions.clear();
}

void LanEngine::search() { m_discovery->search(); }

void LanEngine::pair(quint64 request, const LanRemoteManager& manager) {
    startSession(request, manager, OutboundSession::Purpose::Pair, {}, {});
}

void LanEngine::pairInBackground(quint64 request, const QString& managerId) {
    // Only with a manager discovery holds, where it is heard now: one that is gone, or was
    // pushed out of the table by strangers, is not called.
    const std::optional<LanRemoteManager> heard = m_discovery->find(managerId);
    if (!heard) {
        emit requestFinished(request, EngineReply::failure(u"the remote manager is gone"_s));
        return;
    }
    if (m_discovery->proven(managerId)) {
        pair(request, *heard);  // a manager once proven is not slowed
        return;
    }
    m_queued.insert(managerId, m_queue.insert(m_queue.end(), {request, managerId}));
    startQueued();
}

std::optional<quint64> LanEngine::unqueue(const QString& managerId) {
    const auto queued = m_queued.constFind(managerId);
    if (queued == m_queued.constEnd()) return std::nullopt;
    const quint64 request = (*queued)->request;
    m_queue.erase(*queued);
    m_queued.erase(queued);
    return request;
}

void LanEngine::promote(const QString& managerId) {
    if (const auto request = unqueue(managerId)) pair(*request, *m_discovery->find(managerId));
}

void LanEngine::startQueued() {
    std::optional<std::chrono::milliseconds> firstWait;
    for (auto it = m_queue.begin();
         it != m_queue.end() && m_strangers.size() < MaxStrangerHandshakes;) {
        const std::optional<LanRemoteManager> heard = m_discovery->find(it->managerId);
        if (!heard) {  // cancelled when it went; this is only a safeguard
            emit requestFinished(it->request,
                                 EngineReply::failure(u"the remote manager is gone"_s));
        } else if (const auto wait = m_calls.waitFor(heard->address); wait.count() > 0) {
            firstWait = std::min(firstWait.value_or(wait), wait);
            ++it;
            continue;
        } else {
            startStranger(it->request, *heard);
        }
        m_queued.remove(it->managerId);
        it = m_queue.erase(it);
    }
    if (firstWait &&
        (!m_queueTimer.isActive() || m_queueTimer.remainingTimeAsDuration() > *firstWait)) {
        m_queueTimer.start(*firstWait);
    }
}

void LanEngine::startStranger(quint64 request, const LanRemoteManager& manager) {
    m_strangers.insert(request, manager.id);
    startSession(request, manager, OutboundSession::Purpose::Pair, {}, {})->holdToCodeWaits();
}

void LanEngine::strangerEnded(quint64 request) {
    if (m_strangers.remove(request)) startQueued();
}

void LanEngine::pairAtNextAnnouncement(const QString& managerId) {
    if (m_discovery->find(managerId)) m_givenUp.insert(managerId);
}

void LanEngine::cancelBackground(const QString& managerId) {
    m_givenUp.remove(managerId);
    if (const auto request = unqueue(managerId)) {
        emit requestFinished(*request, EngineReply::failure(u"the remote manager is gone"_s));
        return;
    }
    const auto stranger = std::find(m_strangers.cbegin(), m_strangers.cend(), managerId);
    if (stranger == m_strangers.cend()) return;
    const quint64 request = stranger.key();
    OutboundSession* session = m_handshakes.take(request);
    if (!session) return;
    session->close(true);  // let go unanswered: as silence, it counts against the address
    session->deleteLater();
    emit requestFinished(request, EngineReply::failure(u"the remote manager is gone"_s));
    strangerEnded(request);
}

void LanEngine::forget(const QString& managerId) { m_codes.remove(managerId); }

void LanEngine::open(quint64 request, const QString& localProfileId,
                     const LanRemoteManager& manager, const QString& remoteProfileId) {
    OutboundSession* session = startSession(request, manager, OutboundSession::Purpose::Open,
                                            localProfileId, remoteProfileId);
    connect(session, &OutboundSession::chunksAccepted, this,
            [this, request](int count) { emit chunksAccepted(request, count); });
    connect(session, &OutboundSession::refused, this, [this, request] { emit sendRefused(request); });
}

OutboundSession* LanEngine::startSession(quint64 request, const LanRemoteManager& manager,
                                         OutboundSession::Purpose purpose,
                                         const QString& localProfileId,
                                         const QString& remoteProfileId) {
    auto* session =
        new OutboundSession(m_context, manager, purpose, localProfileId, remoteProfileId, this);
    m_handshakes.insert(request, session);
    connect(session, &OutboundSession::codeNeeded, this,
            [this, session](const QString& managerId) { supplyCode(session, managerId); });
    connect(session, &OutboundSession::established, this,
            [=, this](const EngineReply& reply, const QString& code) {
                established(request, session, reply, code);
            });
    connect(session, &OutboundSession::ended, this,
            [=, this](const QString& reason) { sessionEnded(request, session, reason); });
    session->start();
    return session;
}

void LanEngine::established(quint64 request, OutboundSession* session, const EngineReply& reply,
                            const QString& code) {
    m_handshakes.remove(request);
    const auto slotFreed = qScopeGuard([&] { strangerEnded(request); });
    if (!code.isEmpty()) m_codes.insert(reply.manager.id, code);
    m_discovery->noteAlive(reply.manager);
    if (session->purpose() == OutboundSession::Purpose::Pair) {
        session->deleteLater();  // a pairing is over once established
    } else {
        m_open.insert(request, session);
    }
    emit requestFinished(request, reply);
}

void LanEngine::sessionEnded(quint64 request, OutboundSession* session, const QString& reason) {
    const auto slotFreed = qScopeGuard([&] { strangerEnded(request); });
    if (m_handshakes.remove(request)) {
        m_codes.remove(session->managerId());  // ask the program again next time
        EngineReply reply = EngineReply::failure(reason);
        reply.retryAfter = session->retryAfter();
        reply.lost = session->lost();
        emit requestFinished(request, reply);
    } else if (m_open.remove(request)) {
        emit connectionClosed(request);
    }
    session->deleteLater();
}

void LanEngine::supplyCode(OutboundSession* session, const QString& managerId) {
    if (const auto code = m_codes.constFind(managerId); code != m_codes.constEnd()) {
        session->provideCode(*code);
        return;
    }
    const quint64 question = ++m_nextQuestion;
    m_questions.insert(question, session);
    emit passwordNeeded(question, managerId);
}

void LanEngine::answerPassword(quint64 question, const QString& password) {
    if (const QPointer<OutboundSession> session = m_questions.take(question)) {
        session->provideCode(password);
    }
}

void LanEngine::checkMove(const LanRemoteManager& candidate) {
    if (m_moves.contains(candidate.id)) return;
    if (!m_codes.contains(candidate.id)) {
        m_discovery->notMoved(candidate.id);
        return;
    }
    auto* session =
        new OutboundSession(m_context, candidate, OutboundSession::Purpose::Pair, {}, {}, this);
    m_moves.insert(candidate.id, session);
    // Once only: the session is silent from here on.
    const auto finish = [this, session, id = candidate.id](const EngineReply* moved) {
        if (m_moves.value(id) != session) return;
        m_moves.remove(id);
        session->close();
        session->deleteLater();
        if (!moved) {
            m_discovery->notMoved(id);
        } else if (m_discovery->moved(moved->manager)) {
            emit managerMoved(*moved);
        }
    };
    connect(session, &OutboundSession::codeNeeded, this,
            [this, session, finish](const QString& id) {
                // Never asks the user: only the code that worked before proves a move.
                if (const auto code = m_codes.constFind(id); code != m_codes.constEnd()) {
                    session->provideCode(*code);
                } else {
                    finish(nullptr);
                }
            });
    connect(session, &OutboundSession::established, this,
            [finish](const EngineReply& reply) { finish(&reply); });
    // A failure there forgets the manager as silence does; the code that worked stays until
    // then.
    connect(session, &OutboundSession::ended, this, [finish] { finish(nullptr); });
    session->start();
}

OutboundSession* LanEngine::openSession(quint64 connection) {
    OutboundSession* session = m_open.value(connection);
    if (!session) emit connectionClosed(connection);
    return session;
}

void LanEngine::close(quint64 connection) {
    if (OutboundSession* session = m_open.take(connection)) {
        session->close();
        session->deleteLater();
    }
}

void LanEngine::begin(quint64 connection, const QString& description,
                      std::optional<qint64> size) {
    if (OutboundSession* session = openSession(connection)) session->begin(description, size);
}

void LanEngine::sendChunks(quint64 connection, wire::FrameBuffers chunks) {
    if (OutboundSession* session = openSession(connection)) session->sendChunks(std::move(chunks));
}

void LanEngine::end(quint64 request, quint64 connection, qint64 size) {
    OutboundSession* session = openSession(connection);
    if (!session) {
        emit requestFinished(request, EngineReply::failure(u"the connection was lost"_s));
        return;
    }
    session->end(
        size, [this, request](const EngineReply& reply) { emit requestFinished(request, reply); });
}

void LanEngine::verdict(quint64 resource, const QString& reason) {
    if (InboundSession* session = m_verdicts.take(resource)) session->verdict(reason);
}

void LanEngine::abortResource(quint64 connection) {
    if (OutboundSession* session = openSession(connection)) session->abortResource();
}

void LanEngine::acceptConnections() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        const bool room = makeHandshakeRoom();
        auto* session = new InboundSession(socket, m_context, this);
        m_handshaking.append(session);
        connect(session, &InboundSession::resourceArrived, this,
                [this, session](ReceivedResource resource) {
                    resource.verdict = ++m_nextVerdict;
                    m_verdicts.insert(resource.verdict, session);
                    emit resourceArrived(resource);
                });
        connect(session, &InboundSession::resourceRefused, this, &LanEngine::resourceRefused);
        connect(session, &InboundSession::codeRefused, this, &LanEngine::codeRefused);
        connect(session, &InboundSession::authenticated, this, [this, session] {
            if (m_discovery->noteCalledBy(session->remoteId(), session->peer())) {
                promote(session->remoteId());
            }
            m_handshaking.removeOne(session);
            ++m_authenticated;
            if (m_authenticated > MaxAuthenticated) session->drop();
        });
        connect(session, &InboundSession::ended, this, [this, session] {
            if (!m_handshaking.removeOne(session)) --m_authenticated;
            session->deleteLater();
        });
        if (!room) session->giveWay();  // every slot holds a try at the code: come back shortly
    }
}

bool LanEngine::makeHandshakeRoom() {
    if (m_handshaking.size() < MaxHandshakes) return true;
    // Full: the address holding the most handshakes gives up its oldest, so a flood from one
    // address cannot keep others out, while one busy host is not limited while there is room.
    // One whose caller has had its Answer is not made to give way: that caller holds a try at
    // the code, which must end as tried (confirmed, or failed). The tries under way per
    // address are few, and each ends within the connect timeout.
    QHash<QHostAddress, qsizetype> counts;
    for (InboundSession* session : std::as_const(m_handshaking)) {
        if (!session->confirming()) ++counts[session->peer()];
    }
    if (counts.isEmpty()) return false;
    const QHostAddress busiest = std::max_element(counts.cbegin(), counts.cend()).key();
    for (InboundSession* session : std::as_const(m_handshaking)) {
        if (session->peer() == busiest && !session->confirming()) {
            session->giveWay();
            break;
        }
    }
    return true;
}

}  // namespace lan
