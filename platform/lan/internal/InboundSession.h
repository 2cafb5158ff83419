#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>

#include "platform/lan/internal/EngineTypes.h"
#include "platform/lan/internal/Wire.h"

class QTcpSocket;

namespace lan {

class FramedSocket;
class ResourceSpool;

// The answering side of one connection: checks the other manager's proof of the pairing code,
// then either hands over this manager's profiles (a pairing) or receives resources for one of
// them.
class InboundSession : public QObject {
    Q_OBJECT
public:
    InboundSession(QTcpSocket* socket, const EngineContext& context, QObject* parent);
    ~InboundSession() override;

signals:
    void resourceArrived(const lan::ReceivedResource& resource);
    // The connection is over; emitted once.
    void ended();

private:
    enum class State { AwaitHello, AwaitAuth, Open, Over };

    void onFrame(const wire::Frame& frame);
    void onHello(const wire::Fields& hello);
    void onAuth(const wire::Fields& auth);
    void completePairing();
    void openForProfile(const wire::Fields& auth);
    void onBegin(const wire::Fields& begin);
    void onChunk(const QByteArray& data);
    void onEnd(const wire::Fields& end);
    void onAbort(const wire::Fields& abort);
    void sendDone(bool ok, const QString& reason = {});
    // Tells the caller the current resource cannot be stored and discards the rest of it.
    void cannotStore();
    QCborMap withProof(QCborMap message) const;
    void refuse(const QString& reason);
    void end();

    const EngineContext& m_context;
    FramedSocket* m_socket;
    QTimer m_handshakeTimer;
    State m_state = State::AwaitHello;

    QString m_remoteId;
    QByteArray m_remoteNonce;
    QByteArray m_nonce;
    QString m_password;  // the code this side asked for; empty: none

    QString m_profileId;  // the local profile resources go to
    LanRemoteProfile m_sender;

    // The resource being received.
    std::optional<qint64> m_sequence;
    QString m_description;
    std::unique_ptr<ResourceSpool> m_spool;  // null while the resource is being discarded
};

}  // namespace lan
