#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTimer>
#include <list>
#include <memory>
#include <optional>

#include "platform/lan/internal/CipherWorkers.h"
#include "platform/lan/internal/CodeThrottle.h"
#include "platform/lan/internal/EngineTypes.h"
#include "platform/lan/internal/OutboundSession.h"

namespace lan {

class DiscoveryService;
class InboundSession;

// Everything of one manager that touches the network, living on the manager's own thread.
// The user-interface side calls its methods through queued calls and hears back through its
// signals. Every request is answered exactly once by requestFinished.
class LanEngine : public QObject {
    Q_OBJECT
public:
    LanEngine(const LanConfig& config, std::shared_ptr<SharedState> state);
    ~LanEngine() override;

    // Listens and joins discovery; received payloads go to spoolFolder. Returns an error
    // message, or nothing.
    QString start(const QString& spoolFolder);
    // Says goodbye, closes every connection and answers what is pending.
    void stop();

    void search();
    void pair(quint64 request, const LanRemoteManager& manager);
    // A pairing the program does not wait for, with the manager as discovery holds it now; it
    // fails at once when discovery holds none, and is cancelled when discovery lets it go.
    // With a manager never proven it waits its turn: at most MaxStrangerHandshakes such are
    // under way, the rest start in the order they were asked for, none with an address that
    // must wait for wrong codes.
    void pairInBackground(quint64 request, const QString& managerId);
    static constexpr int MaxStrangerHandshakes = 64;
    // The background pairing with this manager was given up: one more starts at its next
    // announcement (announcedAgain), while discovery holds it.
    void pairAtNextAnnouncement(const QString& managerId);
    // Forgets the pairing code that worked with this manager.
    void forget(const QString& managerId);

    // Opens a connection from a local to a remote profile; the request id names it from then on.
    void open(quint64 request, const QString& localProfileId, const LanRemoteManager& manager,
              const QString& remoteProfileId);
    void close(quint64 connection);
    void begin(quint64 connection, const QString& description, std::optional<qint64> size);
    void sendChunks(quint64 connection, wire::FrameBuffers chunks);
    void end(quint64 request, quint64 connection, qint64 size);
    void abortResource(quint64 connection);
    // The program's verdict on a received resource: kept when reason is empty, otherwise
    // refused for it. Goes to the sender when its connection is still there.
    void verdict(quint64 resource, const QString& reason);

    // The user-interface side's answer to passwordNeeded.
    void answerPassword(quint64 question, const QString& password);

signals:
    void requestFinished(quint64 request, const lan::EngineReply& reply);
    void passwordNeeded(quint64 question, const QString& managerId);
    void searchFinished(const QList<LanRemoteManager>& managers);
    void managerAppeared(const LanRemoteManager& manager);
    void managerGone(const QString& managerId);
    // A manager passed to pairAtNextAnnouncement announced itself again; once per call.
    void announcedAgain(const LanRemoteManager& manager);
    void connectionClosed(quint64 connection);
    void chunksAccepted(quint64 connection, int count);
    void resourceArrived(const lan::ReceivedResource& resource);
    void resourceRefused(const lan::ReceivedResource& resource, const QString& reason);
    // The receiver refused the resource being sent on this connection before its end.
    void sendRefused(quint64 connection);
    void codeRefused(const QHostAddress& address);
    // A manager proved itself at a new address (reply as for a pairing).
    void managerMoved(const lan::EngineReply& reply);

private:
    void acceptConnections();
    // Makes room for one more inbound handshake when all slots are taken.
    // False when no handshake may be made to give way.
    bool makeHandshakeRoom();
    OutboundSession* startSession(quint64 request, const LanRemoteManager& manager,
                                  OutboundSession::Purpose purpose, const QString& localProfileId,
                                  const QString& remoteProfileId);
    void established(quint64 request, OutboundSession* session, const EngineReply& reply,
                     const QString& code);
    void sessionEnded(quint64 request, OutboundSession* session, const QString& reason);
    void supplyCode(OutboundSession* session, const QString& managerId);
    // A proven manager fell silent at its address and was heard at another: a handshake there,
    // on the code that worked with it, moves it there; otherwise it is forgotten.
    void checkMove(const LanRemoteManager& candidate);
    // The open connection, or nothing after telling the user-interface side it is closed.
    OutboundSession* openSession(quint64 connection);
    // Starts what may start of the background pairings waiting their turn.
    void startQueued();
    // Takes the manager's background pairing out of those waiting: its request, if one waited.
    std::optional<quint64> unqueue(const QString& managerId);
    // The manager proved itself meanwhile: its background pairing starts at once.
    void promote(const QString& managerId);
    void startStranger(quint64 request, const LanRemoteManager& manager);
    // Discovery let the manager go: its background pairing waiting or under way ends.
    void cancelBackground(const QString& managerId);
    void strangerEnded(quint64 request);

    CipherWorkers m_workers;
    CodeThrottle m_throttle;
    CallThrottle m_calls;
    EngineContext m_context;
    QTcpServer m_server;
    DiscoveryService* m_discovery;
    QHash<quint64, OutboundSession*> m_handshakes;  // pairings and connections under way
    QHash<quint64, OutboundSession*> m_open;        // open connections by id
    QHash<QString, OutboundSession*> m_moves;       // handshakes checking a move, by manager
    QHash<QString, QString> m_codes;                // the code that worked, by remote manager
    QHash<quint64, QPointer<OutboundSession>> m_questions;
    quint64 m_nextQuestion = 0;
    QHash<quint64, QPointer<InboundSession>> m_verdicts;  // resources the program holds
    quint64 m_nextVerdict = 0;
    QList<InboundSession*> m_handshaking;  // inbound connections not yet proven, oldest first
    int m_authenticated = 0;

    struct Queued {
        quint64 request;
        QString managerId;
    };
    // Background pairings with managers never proven: those waiting, in arrival order and by
    // manager id, and those under way (manager id by request).
    std::list<Queued> m_queue;
    QHash<QString, std::list<Queued>::iterator> m_queued;
    QHash<quint64, QString> m_strangers;
    QSet<QString> m_givenUp;  // background pairings to start again at the next announcement
    QTimer m_queueTimer;  // the end of the first wait for wrong codes that holds one back
};

}  // namespace lan
