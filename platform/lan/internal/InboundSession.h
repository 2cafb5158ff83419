#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>

#include "platform/lan/internal/EngineTypes.h"
#include "platform/lan/internal/FrameCipher.h"
#include "platform/lan/internal/Pake.h"
#include "platform/lan/internal/Wire.h"

class QTcpSocket;

namespace lan {

class FramedSocket;
class ResourceSpool;

// The answering side of one connection: runs the key exchange on the pairing code with the
// caller, then either hands over this manager's profiles (a pairing) or receives resources for
// one of them, every frame protected.
class InboundSession : public QObject {
    Q_OBJECT
public:
    InboundSession(QTcpSocket* socket, const EngineContext& context, QObject* parent);
    ~InboundSession() override;

    QHostAddress peer() const { return m_peer; }
    // The manager id its Hello gave.
    const QString& remoteId() const { return m_remoteId; }
    // Its caller has had the Answer: it holds a try at the code (and reads only protected
    // frames once it has sent its Confirm, so it could not read a refusal).
    bool confirming() const { return m_state == State::AwaitConfirm; }
    // Drops the connection at once; ended follows.
    void drop();
    // Makes room for another handshake: tells the caller to come back shortly, then ends.
    // Never for one that is confirming.
    void giveWay();
    // The program's verdict on the resource it was handed: kept (empty reason) or refused.
    void verdict(const QString& reason);

signals:
    void resourceArrived(const lan::ReceivedResource& resource);
    // A resource was refused before it reached the program (its file path is empty).
    void resourceRefused(const lan::ReceivedResource& resource, const QString& reason);
    // The caller's address has used up its free tries at the pairing code.
    void codeRefused(const QHostAddress& address);
    // The caller proved the pairing code.
    void authenticated();
    // The connection is over; emitted once.
    void ended();

private:
    enum class State { AwaitHello, AwaitShare, AwaitConfirm, AwaitOpen, Open, Over };

    void onFrame(const wire::Frame& frame);
    void onHello(const QByteArray& body);
    void onShare(const wire::Fields& share);
    void onConfirm(const wire::Fields& confirm);
    void onOpen(const wire::Fields& open);
    void onBegin(const wire::Fields& begin);
    void onChunk(const QByteArray& data);
    void onEnd(const wire::Fields& end);
    void onAbort(const wire::Fields& abort);
    // The announced size fits on the spool's disk and on the storage folder's, less the margin.
    bool fitsOnDisk(qint64 size) const;
    void sendDone(qint64 sequence, bool ok, const QString& reason = {});
    // Tells the caller the current resource cannot be stored and discards the rest of it.
    void cannotStore();
    void codeFailed();
    // Refuses the caller when its address must wait for its wrong codes.
    bool mustWait();
    void releasePlace();
    // retry: when the caller may try again, when it may.
    void refuse(const QString& reason, std::chrono::milliseconds retry = {});
    void end();

    const EngineContext& m_context;
    FramedSocket* m_socket;
    const QHostAddress m_peer;
    QTimer m_handshakeTimer;
    State m_state = State::AwaitHello;

    QString m_remoteId;
    bool m_pairing = false;  // the purpose: pair, or open a connection
    QString m_fromId;        // for a connection: the calling profile and the one it wants
    QString m_toId;
    CipherKind m_cipher = CipherKind::XChaCha20Poly1305;
    QByteArray m_channel;
    std::optional<pake::SessionKeys> m_keys;
    bool m_holdsPlace = false;  // one of the places for tries under way from the caller's address
    bool m_codeTried = false;   // an answer went out that the caller has not yet confirmed

    QString m_profileId;  // the local profile resources go to
    LanRemoteProfile m_sender;

    // The resource being received.
    std::optional<qint64> m_sequence;
    std::optional<qint64> m_awaitingVerdict;  // handed to the program, Done not yet sent
    QString m_description;
    std::unique_ptr<ResourceSpool> m_spool;  // null while the resource is being discarded
};

}  // namespace lan
